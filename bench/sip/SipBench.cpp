// SIP calls on one core: every 20 ms each call's two RTP packets (G.711 A-law) are read from their
// Ethernet frames, given to the lines that share the capture, put in order, decoded and mixed into each
// line's 10 ms frames. `calls_per_core` is how many such calls one core keeps up with (the goal is at
// least 1,000, that is 0.1 % of a core a call).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/quorvel/sim/SipTraffic.h"
#include "platform/quorvel/sources/SipLine.h"

namespace quorvel {
namespace {

struct Direction {
  std::string frame;      // the Ethernet frame, its RTP header patched for each packet
  std::size_t rtpAt = 0;  // where the RTP header starts in it
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
};

void BM_ConcurrentCalls(benchmark::State &state) {
  const auto calls = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<sip::SipLine>> lines;
  sip::SipLines capture;
  std::vector<Direction> directions;
  std::mt19937 rng(1);
  std::int64_t now = 0;
  const auto take = [&](const std::string &frame) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t *>(frame.data()), frame.size());
    if (const auto d = sip::ParseFrame(sip::kLinkEthernet, bytes)) capture.Take(now, *d);
  };
  for (int i = 0; i < calls; ++i) {
    sim::SipCallPlan plan;
    plan.phoneUser = std::to_string(1000 + i);
    const std::string ip = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    plan.phoneSip = {ip, 5060};
    plan.phoneMedia = {ip, 40000};
    plan.peerMedia = {"10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), 50000};
    plan.payloadType = 8;
    plan.startS = 0;
    plan.ringS = 0.2;
    plan.talkS = 0.04;
    plan.seed = static_cast<std::uint32_t>(i + 1);
    sip::SipPhone phone;
    phone.extension = plan.phoneUser;
    lines.push_back(std::make_unique<sip::SipLine>(phone, "bench"));
    capture.Add(lines.back().get());
    // The call up to its answer (its BYE left out: the call goes on while measured).
    for (const auto &p : sim::RenderSipCall(plan)) {
      if (p.payload.starts_with("BYE") || p.payload.find("CSeq: 2 BYE") != std::string::npos) continue;
      take(sim::EthernetFrame(p));
    }
    for (const bool fromPhone : {true, false}) {
      std::string payload(160, '\0');
      for (char &c : payload) c = static_cast<char>(rng());
      const sim::CapturedPacket p{
          0, fromPhone ? plan.phoneMedia : plan.peerMedia, fromPhone ? plan.peerMedia : plan.phoneMedia,
          sim::RtpBytes(8, 0, 0, static_cast<std::uint32_t>(i * 2 + fromPhone), payload)};
      Direction d;
      d.frame = sim::EthernetFrame(p);
      d.rtpAt = d.frame.size() - p.payload.size();
      d.sequence = static_cast<std::uint16_t>(rng());
      d.timestamp = static_cast<std::uint32_t>(rng());
      directions.push_back(std::move(d));
    }
  }
  std::vector<Sample> frame(kFrameSamples);
  const auto put16 = [](std::string &f, std::size_t at, std::uint32_t v) {
    f[at] = static_cast<char>(v >> 8);
    f[at + 1] = static_cast<char>(v);
  };
  std::int64_t rendered = 0;
  for (auto _ : state) {
    now += 20'000;
    for (Direction &d : directions) {
      put16(d.frame, d.rtpAt + 2, ++d.sequence);
      d.timestamp += 160;
      put16(d.frame, d.rtpAt + 4, d.timestamp >> 16);
      put16(d.frame, d.rtpAt + 6, d.timestamp & 0xFFFF);
      take(d.frame);
    }
    for (int half = 1; half >= 0; --half)
      for (auto &line : lines) {
        line->Render(now - half * 10'000, frame);
        rendered += frame[0];
      }
  }
  benchmark::DoNotOptimize(rendered);
  state.counters["calls_per_core"] =
      benchmark::Counter(static_cast<double>(calls) * 0.020 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConcurrentCalls)->Arg(60)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
