// Talk-off: speech must not be taken for digits, tones, fax or ring. Uses Portuguese speech synthesised by
// espeak-ng at test time (skipped where espeak-ng is missing) and the synthetic talker of Signals.h, both
// run through a listener with every detector on, and prints the false digits per hour of speech.
#include <gtest/gtest.h>
#include <samplerate.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "platform/quorvel/dsp/Recognition.h"
#include "tests/support/ListenerSignals.h"

// Feeds speech that contains no real tones to the detectors and counts what they wrongly report.
// One test has espeak-ng write each sentence to a WAV file, which is read back at 8 kHz and padded
// with silence and noise; the other builds its speech in memory. Both pass each finished signal to
// a Tally, which sums time, digits and other events over the whole test. The checks come only
// after the last signal, so the rate is printed even when digits were found.
extern char **environ;

namespace quorvel::test {
namespace {

// Totals for one test, added to by each call to Listen. Digits are only counted, while the other
// events are kept whole so that a failure can describe them.
struct Tally {
  double seconds = 0.0;
  int digits = 0;
  std::vector<LineEvent> others;  // anything but digits and the answer

  void Listen(const Signal &speech) {
    // A new harness for each signal, so that no detector state carries over from one utterance to
    // the next.
    Harness h(kCallProgressInCall, true);
    for (const auto &e : h.Run(speech)) {
      if (e.kind == LineEventKind::kDigit) {
        ++digits;
      } else if (e.kind != LineEventKind::kAnswer) {
        others.push_back(e);
      }
    }
    // Counts the whole signal, padding silence included, so the hourly rate is per hour of audio
    // heard.
    seconds += speech.Ms() / 1000.0;
  }
  // For example, 2 digits in 1800 s give 4 per hour; with nothing heard yet the result is 0 rather
  // than a division by zero.
  double DigitsPerHour() const { return seconds > 0 ? digits * 3600.0 / seconds : 0.0; }
};

// Runs a program with arguments, without a shell; true when it ran and exited 0.
bool RunProgram(const std::vector<std::string> &argv) {
  // These pointers borrow the strings in argv, which outlive the spawn call; the list must end
  // with a null pointer.
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Returns an error number instead of setting errno, and pid is only meaningful when that number
  // is 0.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // Waits for the child to end, so the WAV file is complete before the caller reads it, and no
  // zombie is left.
  if (waitpid(pid, &status, 0) != pid) return false;
  // The exit status means something only after a normal exit; a child killed by a signal counts as
  // failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool HaveEspeak() {
  for (const char *dir : {"/usr/bin", "/usr/local/bin", "/bin"})
    if (access((std::string(dir) + "/espeak-ng").c_str(), X_OK) == 0) return true;
  return false;
}

// A WAV file of any rate, mono, as 8 kHz samples scaled by `gain`.
std::vector<double> ReadAt8k(const std::filesystem::path &path, double gain) {
  // libsndfile wants the format field zero when opening a file to read, hence the braces.
  SF_INFO info{};
  SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  std::vector<float> in(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, in.data(), info.frames);
  sf_close(file);
  std::vector<float> mono(static_cast<std::size_t>(info.frames));
  // Samples are interleaved by channel, and only the first channel is kept: in a stereo file,
  // frame 3 is in[6].
  for (sf_count_t i = 0; i < info.frames; ++i)
    mono[static_cast<std::size_t>(i)] = in[static_cast<std::size_t>(i * info.channels)];
  const double ratio = static_cast<double>(kSampleRate) / info.samplerate;
  // The 16 spare samples leave room for rounding in the resampler: 22050 frames at 22050 Hz give
  // space for 8016.
  std::vector<float> out(static_cast<std::size_t>(static_cast<double>(mono.size()) * ratio) + 16);
  SRC_DATA data{};
  data.data_in = mono.data();
  data.input_frames = static_cast<long>(mono.size());
  data.data_out = out.data();
  data.output_frames = static_cast<long>(out.size());
  data.src_ratio = ratio;
  if (src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1) != 0) return {};
  // Takes only what the resampler produced, leaving out the unused end of the buffer.
  std::vector<double> samples(static_cast<std::size_t>(data.output_frames_gen));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = out[i] * 32767.0 * gain;
  return samples;
}

const char *const kPortuguese[] = {
    "Bom dia, aqui fala a central de atendimento. Por favor, aguarde um momento enquanto transferimos a "
    "sua ligação para o setor responsável.",
    "O número do protocolo é sete, oito, nove, quatro, dois, zero, um, três, cinco e seis. Anote, por favor.",
    "Alô? Quem fala? Ah, é você! Tudo bem? Estou ligando para confirmar a reunião de amanhã às nove horas.",
    "Senhoras e senhores, a música, a chuva e o silêncio da madrugada; assim começa a nossa história.",
    "Discar, rediscar, esperar, ouvir o sinal de ocupado e tentar de novo: a paciência é uma virtude.",
    "Asterisco, sustenido, jogo da velha; A, B, C, D. Os símbolos do teclado do telefone.",
};

TEST(TalkOff, PortugueseSpeechGivesNoFalseDigitsOrTones) {
  if (!HaveEspeak()) GTEST_SKIP() << "espeak-ng is not installed";
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("talkoff-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  struct Voice {
    const char *voice;
    const char *speed;
    const char *pitch;
  };
  Tally tally;
  // Numbers the WAV files and, already incremented, seeds the noise: s0.wav gets seed 1 at all
  // three gains.
  int n = 0;
  for (const auto v :
       {Voice{"pt-br", "160", "50"}, Voice{"pt-br+f3", "190", "70"}, Voice{"pt-br+m3", "130", "30"}}) {
    for (const char *text : kPortuguese) {
      const auto wav = dir / ("s" + std::to_string(n++) + ".wav");
      // Ends the test at the first failed synthesis, so a missing file is not mistaken for quiet
      // speech.
      ASSERT_TRUE(
          RunProgram({"espeak-ng", "-v", v.voice, "-s", v.speed, "-p", v.pitch, "-w", wav.string(), text}));
      for (const double gain : {0.3, 1.0, 2.0}) {  // about -30, -20 and -14 dBm0
        Signal s;
        s.Silence(200).Append(ReadAt8k(wav, gain)).Silence(500).AddNoise(-60, static_cast<unsigned>(n));
        tally.Listen(s);
      }
    }
  }
  std::filesystem::remove_all(dir);
  std::cout << "[ talk-off ] espeak-ng pt-br: " << tally.digits << " false digits in " << tally.seconds
            << " s of speech = " << tally.DigitsPerHour() << " per hour\n";
  RecordProperty("false_digits_per_hour", std::to_string(tally.DigitsPerHour()));
  // Guards against passing on silence: 6 sentences, 3 voices and 3 gains make 54 signals, whose
  // 700 ms of padding alone comes to 37.8 s, so real speech is needed to pass 60.
  EXPECT_GT(tally.seconds, 60.0);
  EXPECT_EQ(tally.digits, 0);
  EXPECT_TRUE(tally.others.empty()) << Describe(tally.others);
}

TEST(TalkOff, SyntheticSpeechGivesNoFalseDigitsOrTones) {
  Tally tally;
  // Seeds run from 100 to 111 over the twelve signals, and the noise seeds from 1100 to 1111, so
  // no two signals share either.
  unsigned seed = 100;
  for (const double level : {-30.0, -20.0, -10.0})
    for (int i = 0; i < 4; ++i) {
      Signal s;
      s.Speech(60000, level, seed).AddNoise(-60, seed + 1000);
      ++seed;
      tally.Listen(s);
    }
  std::cout << "[ talk-off ] synthetic speech: " << tally.digits << " false digits in " << tally.seconds
            << " s = " << tally.DigitsPerHour() << " per hour\n";
  RecordProperty("false_digits_per_hour", std::to_string(tally.DigitsPerHour()));
  EXPECT_EQ(tally.digits, 0);
  EXPECT_TRUE(tally.others.empty()) << Describe(tally.others);
}

}  // namespace
}  // namespace quorvel::test
