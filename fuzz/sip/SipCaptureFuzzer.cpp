// Any bytes as a capture's frames: each read down to its datagram, then as SIP, SDP, RTP or a telephone
// event, and handed to a line that follows a phone; the line then plays. Nothing may crash or read out of
// bounds, and the line never plays more or less than a frame.
//
// The input is a sequence of frames, each a link type byte, a 16-bit length and that many bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/quorvel/sources/SipLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace quorvel;
  using namespace quorvel::sip;
  static constexpr int kLinks[] = {kLinkEthernet, kLinkLinuxSll, kLinkLinuxSll2, kLinkNull, kLinkRaw};
  SipPhone phone;
  phone.extension = "1001";
  SipLine line(phone, "fuzz");
  SipLines lines;
  lines.Add(&line);
  std::vector<Sample> frame(kFrameSamples);
  std::span<const std::uint8_t> rest(data, size);
  std::int64_t time = 0;
  while (rest.size() >= 3) {
    const int link = kLinks[rest[0] % std::size(kLinks)];
    const std::size_t length =
        std::min<std::size_t>(rest.size() - 3, static_cast<std::size_t>(rest[1] << 8 | rest[2]));
    const auto bytes = rest.subspan(3, length);
    rest = rest.subspan(3 + length);
    if (const auto datagram = ParseFrame(link, bytes)) lines.Take(time, *datagram);
    // The same bytes as a datagram's payload between two fixed parties, and its text read every way.
    Datagram d;
    d.from = *ParseEndpoint("192.0.2.10:5060");
    d.to = *ParseEndpoint("192.0.2.1:5060");
    d.payload = bytes;
    lines.Take(time, d);
    const std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    ParseSdpAudio(text);
    UriUser(text);
    TagOf(text);
    ParseEndpoint(text);
    if (const auto packet = ParseRtp(bytes)) ParseTelephoneEvent(packet->payload);
    time += 20'000;
    line.Render(time, frame);
    if (frame.size() != static_cast<std::size_t>(kFrameSamples)) __builtin_trap();
    line.TakeFault();
  }
  for (int i = 0; i < 50; ++i) line.Render(time += 10'000, frame);
  return 0;
}
