// The recorder against a real SIP peer: sipp (Debian's sip-tester) places a call on loopback with the
// RTP of its g711a.pcap, the recorder's service captures lo live, and its log, its catalogue and its kept
// file must show the call: the dialled number, an outgoing row, and the audio sipp sent, sample for
// sample. Capturing needs root (CI runs as root); without it or without sipp the test is skipped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <pcap/pcap.h>
#include <spandsp.h>

#include "catalogue/Catalogue.h"
#include "platform/quorvel/sources/SipProtocol.h"
#include "tests/support/TempFolder.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr const char *kSippAudio = "/usr/share/sip-tester/g711a.pcap";

bool Have(const std::string &tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The audio of the RTP in a capture file, decoded from A-law, packet after packet.
std::vector<std::int16_t> AudioOfCapture(const fs::path &file) {
  char error[PCAP_ERRBUF_SIZE];
  pcap_t *p = pcap_open_offline(file.c_str(), error);
  std::vector<std::int16_t> audio;
  if (!p) return audio;
  pcap_pkthdr *header = nullptr;
  const u_char *bytes = nullptr;
  while (pcap_next_ex(p, &header, &bytes) == 1) {
    const auto d = quorvel::sip::ParseFrame(pcap_datalink(p), std::span(bytes, header->caplen));
    if (!d) continue;
    const auto rtp = quorvel::sip::ParseRtp(d->payload);
    if (!rtp || rtp->payloadType != 8) continue;
    for (std::uint8_t b : rtp->payload) audio.push_back(alaw_to_linear(b));
  }
  pcap_close(p);
  return audio;
}

std::vector<std::int16_t> Samples(const fs::path &file) {
  SF_INFO info{};
  SNDFILE *f = sf_open(file.c_str(), SFM_READ, &info);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(f ? info.frames : 0));
  if (f) {
    sf_read_short(f, samples.data(), info.frames);
    sf_close(f);
  }
  return samples;
}

TEST(SipPeer, ACallPlacedBySippIsLoggedCataloguedAndKeptSampleForSample) {
  if (geteuid() != 0) GTEST_SKIP() << "capturing on lo needs root (CAP_NET_RAW); skipped";
  if (!Have("sipp") || !fs::exists(kSippAudio))
    GTEST_SKIP() << "sipp (package sip-tester) is not installed; skipped";

  testsupport::TempFolder work;
  const fs::path app = work / "app";
  fs::create_directories(app);
  fs::copy_file(GRAVADOR_EXECUTABLE, app / "GravacaoAudio");
  fs::create_directories(work / "pcap");
  for (const auto &e : fs::directory_iterator("/usr/share/sip-tester"))
    if (e.path().extension() == ".pcap") fs::create_symlink(e.path(), work / "pcap" / e.path().filename());
  // Only this test's sipp (its signalling port) is followed, whatever else runs on lo.
  std::ofstream(work / "quorvel.conf")
      << "[board]\nports = 1\n[port 1]\nsource = sip\ncapture = lo\naddress = 127.0.0.1:5161\n";

  std::string command = "cd '" + app.string() + "' && exec env QUORVEL_CONFIG='" +
                        (work / "quorvel.conf").string() +
                        "' GRAVACAO_CONFIG=/dev/null QT_QPA_PLATFORM=offscreen ./GravacaoAudio --servico >'" +
                        (work / "out.log").string() + "' 2>'" + (work / "err.log").string() + "'";
  std::string sh = "/bin/sh", dashC = "-c";
  char *argv[] = {sh.data(), dashC.data(), command.data(), nullptr};
  pid_t recorder = -1;
  ASSERT_EQ(posix_spawn(&recorder, "/bin/sh", nullptr, nullptr, argv, environ), 0);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_EQ(waitpid(recorder, nullptr, WNOHANG), 0) << testsupport::ReadAll(work / "err.log");

  const std::string in = "cd '" + work.Path().string() + "' && ";
  ASSERT_EQ(
      std::system(
          (in + "(timeout 40 sipp -sn uas -i 127.0.0.1 -p 5170 -mp 16000 -m 1 -nostdin >uas.log 2>&1 &)")
              .c_str()),
      0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int placed = std::system((in + "timeout 40 sipp -sn uac_pcap -s 5551234 127.0.0.1:5170 -i 127.0.0.1 "
                                       "-p 5161 -mp 16100 -m 1 -nostdin >uac.log 2>&1")
                                     .c_str());
  // The call's audio, then the recorder's 8 s of silence that end the recording.
  std::this_thread::sleep_for(std::chrono::seconds(14));
  kill(recorder, SIGTERM);
  int status = -1;
  waitpid(recorder, &status, 0);
  ASSERT_EQ(placed, 0) << testsupport::ReadAll(work / "uac.log");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testsupport::ReadAll(work / "err.log");

  const std::string log = testsupport::ReadAll(work / "out.log");
  EXPECT_NE(log.find("DialToneDetected"), std::string::npos) << log;
  EXPECT_NE(log.find("Numero Discado: 5551234"), std::string::npos) << log;

  const fs::path recordings = app / "Gravacoes";
  auto store = catalogue::OpenCatalogue({recordings.string(), ""});
  ASSERT_NE(store, nullptr);
  catalogue::SearchQuery q;
  const auto rows = store->Search(q).rows;
  ASSERT_EQ(rows.size(), 1u) << log;
  EXPECT_EQ(rows[0].direction, catalogue::Direction::Outgoing);
  // The number is among the row's line events; its dialled number is the latest the recording logged
  // (sipp ends its call with a key press, "1", sent as a telephone event).
  std::string digits;
  for (const auto &e : rows[0].events)
    if (e.kind == catalogue::EventKind::Digit) digits += e.detail;
  EXPECT_EQ(digits, "55512341");
  // The call keeps every number dialled in it, in order.
  EXPECT_EQ(rows[0].dialledNumber, "5551234, 1");
  const auto recording =
      std::find_if(rows[0].recordings.begin(), rows[0].recordings.end(),
                   [](const auto &r) { return r.status == catalogue::RecordingStatus::Kept; });
  ASSERT_NE(recording, rows[0].recordings.end());

  const auto sent = AudioOfCapture(kSippAudio);
  const auto kept = Samples(recordings / recording->filePath);
  const auto first = std::find_if(sent.begin(), sent.end(), [](auto s) { return s != 0; });
  ASSERT_NE(first, sent.end());
  const auto at = std::search(kept.begin(), kept.end(), first, first + 160);
  ASSERT_NE(at, kept.end()) << "the audio sipp sent is not in the kept file";
  ASSERT_GE(kept.end() - at, sent.end() - first);
  EXPECT_TRUE(std::equal(first, sent.end(), at)) << "the kept audio differs from what sipp sent";
}

}  // namespace
