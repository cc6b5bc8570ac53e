// quorvel_simulate: renders a simulated line into a WAV capture (8 kHz, 16-bit, mono) and its ground truth.
//
//   quorvel_simulate [--seed N] [--seconds S] SCENARIO|demo OUT.wav [TRUTH.txt]
//
// SCENARIO is a scenario file (see Scenario.h); "demo" renders the demo traffic for --seconds (default
// 3600). --seconds also cuts a scenario short.
//
//   quorvel_simulate --sip SCENARIO OUT.pcap
//
// writes a SIP phone's calls (SipTraffic.h) as a network capture, for the board's SIP ports.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <sndfile.h>

#include "platform/diagnostics/Diagnostic.h"
#include "platform/quorvel/sim/LineSimulator.h"
#include "platform/quorvel/sim/SipTraffic.h"

namespace {

// Returns 2, the exit code for a bad command line; failures with files or the scenario give 1.
int Usage() {
  std::fprintf(stderr,
               "usage: quorvel_simulate [--seed N] [--seconds S] SCENARIO|demo OUT.wav [TRUTH.txt]\n"
               "       quorvel_simulate --sip SCENARIO OUT.pcap\n");
  return 2;
}

void Fault(const std::string &text) {
  diagnostics::Report(diagnostics::kBoard, text);
}

// Takes the text only as a whole: from_chars must stop at its very end, so "12x", an empty text
// and a leading blank are refused. For the unsigned seed, a minus sign or a value above 4294967295
// is refused too.
template <typename T>
bool Number(const char *text, T &value) {
  const char *end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  return ec == std::errc() && ptr == end;
}

// --sip SCENARIO OUT.pcap
int SipCapture(const char *scenarioFile, const char *out) {
  std::ifstream in(scenarioFile, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A file that would not open shows here, in the state of in. An empty file passes, because the
  // insertion that then finds nothing marks text and not in.
  if (!in) return Fault(std::string("cannot read the scenario ") + scenarioFile), 1;
  std::string error;
  const auto calls = quorvel::sim::ParseSipScenario(text.str(), &error);
  if (!calls) return Fault(scenarioFile + (": " + error)), 1;
  std::vector<quorvel::sim::CapturedPacket> packets;
  // The calls are joined without another sort: RenderSipCall returns each one sorted, and
  // ParseSipScenario refuses a start less than 1 s after the previous call's end, so the capture
  // stays in time order.
  for (const auto &call : *calls) {
    auto more = quorvel::sim::RenderSipCall(call);
    packets.insert(packets.end(), more.begin(), more.end());
  }
  if (!quorvel::sim::WritePcap(out, packets, &error)) return Fault(error), 1;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace quorvel;
  diagnostics::NameProgram("quorvel_simulate");
  if (argc >= 2 && std::string_view(argv[1]) == "--sip")
    return argc == 4 ? SipCapture(argv[2], argv[3]) : Usage();
  std::uint32_t seed = 1;
  double seconds = -1;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option given as the last word has no value to take and falls to the "--" branch, which
    // prints the usage.
    if ((arg == "--seed" || arg == "--seconds") && i + 1 < argc) {
      // The ++i steps onto the value, so in the message argv[i - 1] is the option and argv[i] its
      // value. Zero and negative seconds are refused, which leaves -1 free to mean "not given".
      const bool ok = arg == "--seed" ? Number(argv[++i], seed) : Number(argv[++i], seconds) && seconds > 0;
      if (!ok) return Fault(std::string("bad value for ") + argv[i - 1] + ": " + argv[i]), 2;
    } else if (arg.starts_with("--")) {
      return Usage();
    } else {
      args.emplace_back(arg);
    }
  }
  if (args.size() < 2 || args.size() > 3) return Usage();

  std::optional<sim::LineSimulator> line;
  if (args[0] == "demo") {
    if (seconds < 0) seconds = 3600;
    line = sim::LineSimulator::Demo(seed);
  } else {
    std::ifstream in(args[0], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) return Fault("cannot read the scenario " + args[0]), 1;
    std::string error;
    auto scenario = sim::ParseScenario(text.str(), &error);
    if (!scenario) return Fault(args[0] + ": " + error), 1;
    line.emplace(std::move(*scenario), seed);
  }

  std::ofstream truth;
  if (args.size() == 3) {
    truth.open(args[2], std::ios::binary | std::ios::trunc);
    if (!truth) return Fault("cannot write " + args[2]), 1;
    truth << "# start_ms end_ms kind details; " << args[0] << " seed " << seed << "\n";
    // The sink holds truth by reference, so truth has to stay open until the last segment is
    // handed over.
    line->SetGroundTruthSink([&](const sim::TruthSegment &s) { truth << sim::FormatTruthLine(s) << '\n'; });
  }
  line->SetKeepGroundTruth(false);

  SF_INFO info{};
  info.samplerate = kSampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE *out = sf_open(args[1].c_str(), SFM_WRITE, &info);
  if (!out) return Fault("cannot write " + args[1] + ": " + sf_strerror(nullptr)), 1;

  // 2.5 s becomes 2500 ms, and -1 means no limit. The limit is tested between frames, which are
  // written whole.
  const std::int64_t limitMs = seconds > 0 ? static_cast<std::int64_t>(seconds * 1000) : -1;
  Sample frame[kFrameSamples];
  bool ok = true;
  while (!line->Ended() && (limitMs < 0 || line->ElapsedMs() < limitMs)) {
    line->Render(frame);
    if (sf_writef_short(out, frame, kFrameSamples) != kFrameSamples) {
      Fault("writing " + args[1] + " failed: " + sf_strerror(out));
      ok = false;
      break;
    }
  }
  // Comes before truth.flush(), so that segments handed to the sink here are still covered by the
  // check below.
  line->FlushUnfinished();
  sf_close(out);
  if (truth.is_open()) {
    truth.flush();
    // Stream errors stick, so this one test also catches a truth line that failed during
    // rendering.
    if (!truth) Fault("writing " + args[2] + " failed"), ok = false;
  }
  return ok ? 0 : 1;
}
