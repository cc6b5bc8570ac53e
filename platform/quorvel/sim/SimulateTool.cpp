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

#include "platform/quorvel/sim/LineSimulator.h"
#include "platform/quorvel/sim/SipTraffic.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: quorvel_simulate [--seed N] [--seconds S] SCENARIO|demo OUT.wav [TRUTH.txt]\n"
               "       quorvel_simulate --sip SCENARIO OUT.pcap\n");
  return 2;
}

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
  if (!in) return std::fprintf(stderr, "quorvel_simulate: cannot read the scenario %s\n", scenarioFile), 1;
  std::string error;
  const auto calls = quorvel::sim::ParseSipScenario(text.str(), &error);
  if (!calls) return std::fprintf(stderr, "quorvel_simulate: %s: %s\n", scenarioFile, error.c_str()), 1;
  std::vector<quorvel::sim::CapturedPacket> packets;
  for (const auto &call : *calls) {
    auto more = quorvel::sim::RenderSipCall(call);
    packets.insert(packets.end(), more.begin(), more.end());
  }
  if (!quorvel::sim::WritePcap(out, packets, &error))
    return std::fprintf(stderr, "quorvel_simulate: %s\n", error.c_str()), 1;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace quorvel;
  if (argc >= 2 && std::string_view(argv[1]) == "--sip")
    return argc == 4 ? SipCapture(argv[2], argv[3]) : Usage();
  std::uint32_t seed = 1;
  double seconds = -1;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--seed" || arg == "--seconds") && i + 1 < argc) {
      const bool ok = arg == "--seed" ? Number(argv[++i], seed) : Number(argv[++i], seconds) && seconds > 0;
      if (!ok)
        return std::fprintf(stderr, "quorvel_simulate: bad value for %s: %s\n", argv[i - 1], argv[i]), 2;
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
    if (!in)
      return std::fprintf(stderr, "quorvel_simulate: cannot read the scenario %s\n", args[0].c_str()), 1;
    std::string error;
    auto scenario = sim::ParseScenario(text.str(), &error);
    if (!scenario)
      return std::fprintf(stderr, "quorvel_simulate: %s: %s\n", args[0].c_str(), error.c_str()), 1;
    line.emplace(std::move(*scenario), seed);
  }

  std::ofstream truth;
  if (args.size() == 3) {
    truth.open(args[2], std::ios::binary | std::ios::trunc);
    if (!truth) return std::fprintf(stderr, "quorvel_simulate: cannot write %s\n", args[2].c_str()), 1;
    truth << "# start_ms end_ms kind details; " << args[0] << " seed " << seed << "\n";
    line->SetGroundTruthSink([&](const sim::TruthSegment &s) { truth << sim::FormatTruthLine(s) << '\n'; });
  }
  line->SetKeepGroundTruth(false);

  SF_INFO info{};
  info.samplerate = kSampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE *out = sf_open(args[1].c_str(), SFM_WRITE, &info);
  if (!out)
    return std::fprintf(stderr, "quorvel_simulate: cannot write %s: %s\n", args[1].c_str(),
                        sf_strerror(nullptr)),
           1;

  const std::int64_t limitMs = seconds > 0 ? static_cast<std::int64_t>(seconds * 1000) : -1;
  Sample frame[kFrameSamples];
  bool ok = true;
  while (!line->Ended() && (limitMs < 0 || line->ElapsedMs() < limitMs)) {
    line->Render(frame);
    if (sf_writef_short(out, frame, kFrameSamples) != kFrameSamples) {
      std::fprintf(stderr, "quorvel_simulate: writing %s failed: %s\n", args[1].c_str(), sf_strerror(out));
      ok = false;
      break;
    }
  }
  line->FlushUnfinished();
  sf_close(out);
  if (truth.is_open()) {
    truth.flush();
    if (!truth) std::fprintf(stderr, "quorvel_simulate: writing %s failed\n", args[2].c_str()), ok = false;
  }
  return ok ? 0 : 1;
}
