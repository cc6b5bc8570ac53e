/*
 * Turns a short text of SIP calls into a packet capture. ParseSipScenario checks the text and
 * yields one plan per call, RenderSipCall lays out that call's signalling and RTP on a microsecond
 * clock, and WritePcap wraps each packet with EthernetFrame and writes it. A plan's seed drives
 * the drawn speech, the tags and the stream numbers, so the same text gives the same packets.
 * WritePcap keeps the order it is given: RenderSipCall sorts within a call and the parser keeps
 * the calls apart. ThroughCodec stands beside this path and gives audio as it is after a codec's
 * round trip.
 */
#include "platform/quorvel/sim/SipTraffic.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include <spandsp.h>

#include "platform/quorvel/dsp/Audio.h"
#include "platform/quorvel/sim/Signals.h"

namespace quorvel::sim {
namespace {

constexpr int kPacketSamples = 160;  // 20 ms at 8 kHz
constexpr std::int64_t kPacketUs = 20'000;

// Writes v in network order over two bytes that must already exist: 0x1234 becomes 0x12, 0x34.
void Put16(std::string &out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<char>(v >> 8);
  out[at + 1] = static_cast<char>(v & 0xFF);
}

}  // namespace

// Builds the frame in a zero-filled string, so fields not set here, such as the MAC addresses,
// stay zero. A packet with 160 bytes of audio has a 172-byte payload with its RTP header, a UDP
// length of 180, an IP length of 200 and a frame of 214 bytes.
std::string EthernetFrame(const CapturedPacket &p) {
  const std::size_t udpLength = 8 + p.payload.size();
  std::string f(14 + 20 + udpLength, '\0');
  f[12] = 0x08;  // IPv4
  const std::size_t ip = 14;
  f[ip] = 0x45;
  Put16(f, ip + 2, static_cast<std::uint16_t>(20 + udpLength));
  f[ip + 8] = 64;
  f[ip + 9] = 17;
  in_addr a{};
  inet_pton(AF_INET, p.from.ip.c_str(), &a);
  std::memcpy(&f[ip + 12], &a, 4);
  inet_pton(AF_INET, p.to.ip.c_str(), &a);
  std::memcpy(&f[ip + 16], &a, 4);
  // The IPv4 header checksum: the ones' complement of the sum of ten 16-bit words, with carries
  // folded back in. A sum of 0x2A3F1 folds to 0xA3F3 and is stored as 0x5C0C. It must come after
  // the lengths and addresses are set and while its own field is still zero.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 20; i += 2)
    sum += static_cast<std::uint32_t>(static_cast<std::uint8_t>(f[ip + i]) << 8 |
                                      static_cast<std::uint8_t>(f[ip + i + 1]));
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  Put16(f, ip + 10, static_cast<std::uint16_t>(~sum & 0xFFFF));
  const std::size_t udp = ip + 20;
  Put16(f, udp, p.from.port);
  Put16(f, udp + 2, p.to.port);
  // The UDP checksum after this field stays zero, which over IPv4 means that none was computed.
  Put16(f, udp + 4, static_cast<std::uint16_t>(udpLength));
  std::copy(p.payload.begin(), p.payload.end(), f.begin() + static_cast<std::ptrdiff_t>(udp + 8));
  return f;
}

namespace {

std::string Encoding(int pt) {
  switch (pt) {
    case 0:
      return "PCMU";
    case 8:
      return "PCMA";
    case 9:
      return "G722";
    default:
      return "x-unknown";
  }
}

// Encodes one stream's audio. G.722 is adaptive and its state runs on from packet to packet, so a
// stream needs a single Encoder for its whole length; the other payload types keep no state. The
// struct owns that state, and a copy would free it twice.
struct Encoder {
  int pt;
  g722_encode_state_t *g722 = nullptr;
  explicit Encoder(int payloadType) : pt(payloadType) {
    if (pt == 9) g722 = g722_encode_init(nullptr, 64000, G722_SAMPLE_RATE_8000);
  }
  ~Encoder() {
    if (g722) g722_encode_free(g722);
  }
  Encoder(const Encoder &) = delete;
  Encoder &operator=(const Encoder &) = delete;

  std::string Encode(std::span<const std::int16_t> samples) {
    std::string out;
    if (pt == 9) {
      // One byte per 8 kHz sample at 64 kbit/s, so 160 samples need 160 bytes.
      out.resize(samples.size());
      const int n = g722_encode(g722, reinterpret_cast<std::uint8_t *>(out.data()), samples.data(),
                                static_cast<int>(samples.size()));
      out.resize(static_cast<std::size_t>(std::max(n, 0)));
      return out;
    }
    for (std::int16_t s : samples)
      out += static_cast<char>(pt == 8   ? linear_to_alaw(s)
                               : pt == 0 ? linear_to_ulaw(s)
                                         : static_cast<std::uint8_t>(s & 0xFF));
    return out;
  }
};

// The phrase lasts half of the total and starts after silentBefore, cut at the end. For a 30 s
// talk the far voice gets 0-15 s and the near one, with silentBefore 15, gets 15-30 s, so that
// they take turns.
std::vector<std::int16_t> Speech(Voice voice, double seconds, double silentBefore, std::uint64_t seed) {
  const auto total = static_cast<std::size_t>(seconds * 8000);
  const auto before = std::min(total, static_cast<std::size_t>(silentBefore * 8000));
  std::vector<float> samples(total, 0.0f);
  Signal s;
  s.type = SignalType::Speech;
  s.voice = voice;
  s.frequency1 = voice == Voice::Near ? 120 : 210;
  s.level = -20;
  s.seed = seed;
  if (auto g = MakeGenerator(s, static_cast<std::int64_t>(total / 2)))
    g->AddTo(std::span<float>(samples).subspan(before, std::min(total - before, total / 2)));
  std::vector<std::int16_t> out;
  for (float f : samples) out.push_back(RoundToSample(static_cast<double>(f)));
  return out;
}

// Offers the audio codec and payload type 101, which the key events in RenderSipCall use. The rate
// is written as 8000 for G.722 too, as its RTP clock is defined that way.
std::string Sdp(const SipAddress &media, int pt, bool srtp) {
  std::string sdp = "v=0\r\no=- 1 1 IN IP4 " + media.ip + "\r\ns=-\r\nc=IN IP4 " + media.ip + "\r\nt=0 0\r\n";
  sdp += "m=audio " + std::to_string(media.port) + (srtp ? " RTP/SAVP " : " RTP/AVP ") + std::to_string(pt) +
         " 101\r\n";
  sdp += "a=rtpmap:" + std::to_string(pt) + " " + Encoding(pt) +
         "/8000\r\na=rtpmap:101 telephone-event/8000\r\n";
  if (srtp) sdp += "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n";
  return sdp;
}

}  // namespace

bool WritePcap(const std::filesystem::path &file, const std::vector<CapturedPacket> &packets,
               std::string *error) {
  // A handle without a device, needed for the link type and time precision in the file's header.
  pcap_t *dead = pcap_open_dead_with_tstamp_precision(DLT_EN10MB, 65535, PCAP_TSTAMP_PRECISION_MICRO);
  pcap_dumper_t *dumper = pcap_dump_open(dead, file.c_str());
  if (!dumper) {
    *error = "cannot write " + file.string() + ": " + pcap_geterr(dead);
    // Closed only after the message is built, since pcap_geterr points into the handle.
    pcap_close(dead);
    return false;
  }
  for (const CapturedPacket &p : packets) {
    const std::string f = EthernetFrame(p);
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<time_t>(p.timeUs / 1'000'000);
    header.ts.tv_usec = static_cast<suseconds_t>(p.timeUs % 1'000'000);
    header.caplen = header.len = static_cast<bpf_u_int32>(f.size());
    pcap_dump(reinterpret_cast<u_char *>(dumper), &header, reinterpret_cast<const u_char *>(f.data()));
  }
  // pcap_dump returns nothing, so a failed write can only show here.
  const bool ok = pcap_dump_flush(dumper) == 0;
  pcap_dump_close(dumper);
  pcap_close(dead);
  if (!ok) *error = "cannot write " + file.string();
  return ok;
}

// The fixed 12-byte RTP header, version 2 without extensions, and then the payload. The marker is
// the top bit of the second byte: type 101 gives 0x65 without it and 0xE5 with it.
std::string RtpBytes(int payloadType, std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t ssrc,
                     std::string_view payload, bool marker) {
  std::string out(12, '\0');
  out[0] = static_cast<char>(0x80);
  out[1] = static_cast<char>((marker ? 0x80 : 0) | (payloadType & 0x7F));
  Put16(out, 2, sequence);
  Put16(out, 4, static_cast<std::uint16_t>(timestamp >> 16));
  Put16(out, 6, static_cast<std::uint16_t>(timestamp & 0xFFFF));
  Put16(out, 8, static_cast<std::uint16_t>(ssrc >> 16));
  Put16(out, 10, static_cast<std::uint16_t>(ssrc & 0xFFFF));
  out.append(payload);
  return out;
}

std::vector<std::int16_t> ThroughCodec(int payloadType, const std::vector<std::int16_t> &audio) {
  std::vector<std::int16_t> out;
  if (payloadType == 9) {
    Encoder e(9);
    g722_decode_state_t *d = g722_decode_init(nullptr, 64000, G722_SAMPLE_RATE_8000);
    for (std::size_t at = 0; at < audio.size(); at += kPacketSamples) {
      const std::string bytes =
          e.Encode(std::span(audio).subspan(at, std::min<std::size_t>(kPacketSamples, audio.size() - at)));
      std::vector<std::int16_t> pcm(bytes.size() * 2);
      const int n = g722_decode(d, pcm.data(), reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                static_cast<int>(bytes.size()));
      out.insert(out.end(), pcm.begin(), pcm.begin() + std::max(n, 0));
    }
    g722_decode_free(d);
    return out;
  }
  for (std::int16_t s : audio)
    out.push_back(payloadType == 8 ? alaw_to_linear(linear_to_alaw(s)) : ulaw_to_linear(linear_to_ulaw(s)));
  return out;
}

// Three times carry the call: a start of 2 s, a ring of 3 s and a talk of 10 s put the INVITE at
// 2,000,000 us, the answer at 5,000,000 and the BYE at 15,000,000. Signalling is added first, then
// the media, and a sort merges them.
std::vector<CapturedPacket> RenderSipCall(const SipCallPlan &plan) {
  std::vector<CapturedPacket> out;
  const std::int64_t invite = static_cast<std::int64_t>(plan.startS * 1e6);
  const std::int64_t answer = invite + static_cast<std::int64_t>(plan.ringS * 1e6);
  const std::int64_t bye = answer + static_cast<std::int64_t>(plan.talkS * 1e6);
  const std::string callId = "call" + std::to_string(plan.seed) + "-" + std::to_string(invite) + "@sim";
  const SipAddress &caller = plan.outgoing ? plan.phoneSip : plan.peerSip;
  const SipAddress &callee = plan.outgoing ? plan.peerSip : plan.phoneSip;
  const SipAddress &callerMedia = plan.outgoing ? plan.phoneMedia : plan.peerMedia;
  const SipAddress &calleeMedia = plan.outgoing ? plan.peerMedia : plan.phoneMedia;
  const std::string callerUser = plan.outgoing ? plan.phoneUser : plan.number;
  const std::string calleeUser = plan.outgoing ? plan.number : plan.phoneUser;
  const std::string from = "<sip:" + callerUser + "@" + caller.ip + ">;tag=c" + std::to_string(plan.seed);
  // The callee's tag is not known until it has replied, so the INVITE, the 100 and the CANCEL
  // carry the bare form; from the 180 or 183 on, To has the tag.
  const std::string toBare = "<sip:" + calleeUser + "@" + callee.ip + ">";
  const std::string to = toBare + ";tag=e" + std::to_string(plan.seed);

  const auto sip = [&](std::int64_t t, bool fromCaller, const std::string &start, const std::string &toValue,
                       const std::string &cseq, const std::string &body = {}) {
    std::string m = start + "\r\nVia: SIP/2.0/UDP " + caller.ip + ":" + std::to_string(caller.port) +
                    ";branch=z9hG4bK" + std::to_string(t) + "\r\nFrom: " + from + "\r\nTo: " + toValue +
                    "\r\nCall-ID: " + callId + "\r\nCSeq: " + cseq + "\r\n";
    if (!body.empty()) m += "Content-Type: application/sdp\r\n";
    m += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    out.push_back({t, fromCaller ? caller : callee, fromCaller ? callee : caller, m});
  };
  const std::string uri = "sip:" + calleeUser + "@" + callee.ip;
  sip(invite, true, "INVITE " + uri + " SIP/2.0", toBare, "1 INVITE",
      Sdp(callerMedia, plan.payloadType, plan.srtp));
  sip(invite + 20'000, false, "SIP/2.0 100 Trying", toBare, "1 INVITE");
  const std::int64_t early = invite + 100'000;
  if (plan.earlyMedia) {
    sip(early, false, "SIP/2.0 183 Session Progress", to, "1 INVITE",
        Sdp(calleeMedia, plan.payloadType, plan.srtp));
  } else {
    sip(early, false, "SIP/2.0 180 Ringing", to, "1 INVITE");
  }
  // In a call that is not answered, ringS is the time until the CANCEL or the 486, and answer
  // marks that moment.
  if (plan.end == SipCallEnd::Cancel) {
    sip(answer, true, "CANCEL " + uri + " SIP/2.0", toBare, "1 CANCEL");
    sip(answer + 10'000, false, "SIP/2.0 200 OK", to, "1 CANCEL");
    sip(answer + 20'000, false, "SIP/2.0 487 Request Terminated", to, "1 INVITE");
  } else if (plan.end == SipCallEnd::Busy) {
    sip(answer, false, "SIP/2.0 486 Busy Here", to, "1 INVITE");
    sip(answer + 10'000, true, "ACK " + uri + " SIP/2.0", to, "1 ACK");
  } else {
    sip(answer, false, "SIP/2.0 200 OK", to, "1 INVITE", Sdp(calleeMedia, plan.payloadType, plan.srtp));
    sip(answer + 10'000, true, "ACK " + uri + " SIP/2.0", to, "1 ACK");
    // The phone hangs up in both directions: it is the caller when plan.outgoing is true and the
    // callee otherwise, and the peer sends the 200.
    sip(bye, plan.outgoing, "BYE " + uri + " SIP/2.0", to, "2 BYE");
    sip(bye + 10'000, !plan.outgoing, "SIP/2.0 200 OK", to, "2 BYE");
  }

  // The media: the far end's from the 183 (early media) or the answer, the phone's from the answer.
  const bool talks = plan.end == SipCallEnd::Bye;
  // Sends one packet each 20 ms from begin up to but not including until, so 1 s gives 50 packets.
  // Audio that is too short is followed by silence, and audio that is too long is cut. With srtp
  // the payload is a filler byte per sample instead of encoded audio.
  const auto stream = [&](bool phoneSide, std::int64_t begin, std::int64_t until,
                          std::vector<std::int16_t> audio, std::uint32_t ssrc) {
    if (begin >= until) return;
    const SipAddress &src = phoneSide ? plan.phoneMedia : plan.peerMedia;
    const SipAddress &dst = phoneSide ? plan.peerMedia : plan.phoneMedia;
    Encoder encoder(plan.payloadType);
    std::uint16_t seq = static_cast<std::uint16_t>(ssrc * 7);
    std::uint32_t ts = ssrc * 13;
    std::size_t at = 0;
    std::vector<std::int16_t> silence(kPacketSamples, 0);
    for (std::int64_t t = begin; t < until; t += kPacketUs, ts += kPacketSamples, ++seq) {
      std::span<const std::int16_t> samples(silence);
      if (at < audio.size())
        samples = std::span(audio).subspan(at, std::min<std::size_t>(kPacketSamples, audio.size() - at));
      at += kPacketSamples;
      std::string payload = plan.srtp ? std::string(samples.size(), '\x5A') : encoder.Encode(samples);
      out.push_back({t, src, dst, RtpBytes(plan.payloadType, seq, ts, ssrc, payload, t == begin)});
    }
    if (phoneSide) {
      for (const auto &[second, key] : plan.phoneKeys) {
        const std::int64_t t0 = begin + static_cast<std::int64_t>(second * 1e6);
        // A sample lasts 125 us, so a key 1 s into the stream is 8000 past the stream's first
        // timestamp.
        const std::uint32_t eventTs = ssrc * 13 + static_cast<std::uint32_t>((t0 - begin) / 125);
        static constexpr std::string_view kKeys = "0123456789*#ABCD";
        // The place in kKeys is the telephone-event code: '*' is 10, '#' is 11, 'A' is 12.
        const auto event = static_cast<char>(kKeys.find(key));
        // Six packets share one timestamp: three at 0, 20 and 40 ms with durations 160, 320 and
        // 480, then the end packet at 60, 61 and 62 ms, each time with 640. The repeats let a
        // receiver lose one and still see the key end.
        for (int i = 0; i < 6; ++i) {
          const bool endBit = i >= 3;
          std::string payload{event, static_cast<char>(endBit ? 0x8A : 0x0A), 0, 0};
          Put16(payload, 2, static_cast<std::uint16_t>(std::min(i + 1, 4) * kPacketSamples));
          out.push_back(
              {t0 + std::min(i, 3) * kPacketUs + (i >= 3 ? (i - 3) * 1000 : 0), src, dst,
               RtpBytes(101, static_cast<std::uint16_t>(seq + 1000 + i), eventTs, ssrc, payload, i == 0)});
        }
      }
    }
  };
  const std::int64_t farFrom = plan.earlyMedia ? early + 20'000 : answer;
  // Without an answer, early media stops at the CANCEL or 486; without early media either, the
  // range is empty and stream adds nothing.
  const std::int64_t farUntil = talks ? bye : (plan.earlyMedia ? answer : farFrom);
  auto peerAudio = plan.peerAudio.empty()
                       ? Speech(Voice::Far, static_cast<double>(farUntil - farFrom) / 1e6, 0, plan.seed)
                       : plan.peerAudio;
  auto phoneAudio = plan.phoneAudio.empty() ? Speech(Voice::Near, plan.talkS, plan.talkS / 2, plan.seed + 1)
                                            : plan.phoneAudio;
  stream(false, farFrom, farUntil, std::move(peerAudio), 0x1000 + plan.seed);
  if (talks) stream(true, answer + 10'000, bye, std::move(phoneAudio), 0x2000 + plan.seed);
  // Stable, so that packets of the same time keep the order they were added in: the 200 OK stays
  // ahead of the far end's first RTP packet, and the ACK ahead of the phone's.
  std::stable_sort(out.begin(), out.end(),
                   [](const CapturedPacket &a, const CapturedPacket &b) { return a.timeUs < b.timeUs; });
  return out;
}

// Returns an empty list, not nullopt, for a text without calls. A "phone" line holds for the calls
// after it, and error must not be null.
std::optional<std::vector<SipCallPlan>> ParseSipScenario(std::string_view text, std::string *error) {
  std::vector<SipCallPlan> calls;
  std::string phone = "1001";
  int lineNo = 0;
  const auto fail = [&](const std::string &what) {
    *error = "line " + std::to_string(lineNo) + ": " + what;
    return std::nullopt;
  };
  // Accepts a whole number text from 0 to 21600 and refuses "inf" and "nan", which from_chars
  // would take.
  const auto number = [](std::string_view v, double &out) {
    const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    return ec == std::errc() && p == v.data() + v.size() && std::isfinite(out) && out >= 0 && out <= 21600;
  };
  while (!text.empty()) {
    ++lineNo;
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Here '#' starts a comment even within a word, so dial=*21# is read as dial=*21.
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < line.size();) {
      const std::size_t start = line.find_first_not_of(" \t\r", at);
      if (start == std::string_view::npos) break;
      const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
      words.push_back(line.substr(start, end - start));
      at = end;
    }
    if (words.empty()) continue;
    if (words[0] == "phone" && words.size() == 2) {
      phone = std::string(words[1]);
      continue;
    }
    if (words[0] != "at" || words.size() < 3)
      return fail("expected 'phone USER' or 'at SECONDS outgoing|incoming ...'");
    SipCallPlan call;
    call.phoneUser = phone;
    // Numbered from 1 in the order of the text, which gives each call its own tags and stream
    // numbers.
    call.seed = static_cast<std::uint32_t>(calls.size() + 1);
    if (!number(words[1], call.startS)) return fail("bad time '" + std::string(words[1]) + "'");
    // After a call at 0 with ring=2 and talk=5, the next may start at 8 at the earliest.
    // RenderSipCall's last packets fall within that second.
    if (!calls.empty() && call.startS < calls.back().startS + calls.back().ringS + calls.back().talkS + 1)
      return fail("the call starts before the one before has ended");
    if (words[2] != "outgoing" && words[2] != "incoming")
      return fail("unknown call kind '" + std::string(words[2]) + "'");
    call.outgoing = words[2] == "outgoing";
    for (std::size_t i = 3; i < words.size(); ++i) {
      const std::size_t eq = words[i].find('=');
      if (eq == std::string_view::npos)
        return fail("expected key=value, not '" + std::string(words[i]) + "'");
      const std::string_view key = words[i].substr(0, eq), value = words[i].substr(eq + 1);
      if (key == "dial" || key == "callerid") {
        call.number = std::string(value);
      } else if (key == "ring" || key == "talk") {
        if (!number(value, key == "ring" ? call.ringS : call.talkS)) return fail("bad " + std::string(key));
      } else if (key == "codec") {
        if (value == "pcmu")
          call.payloadType = 0;
        else if (value == "pcma")
          call.payloadType = 8;
        else if (value == "g722")
          call.payloadType = 9;
        else
          return fail("unknown codec '" + std::string(value) + "' (pcmu, pcma, g722)");
      } else if (key == "end") {
        if (value == "bye")
          call.end = SipCallEnd::Bye;
        else if (value == "cancel")
          call.end = SipCallEnd::Cancel;
        else if (value == "busy")
          call.end = SipCallEnd::Busy;
        else
          return fail("unknown end '" + std::string(value) + "' (bye, cancel, busy)");
      } else if (key == "early") {
        call.earlyMedia = value == "yes";
      } else {
        return fail("unknown key '" + std::string(key) + "'");
      }
    }
    // Done after the options are read, so that a talk= anywhere on the line has no effect and the
    // next call's start is checked against the ring time alone.
    if (call.end != SipCallEnd::Bye) call.talkS = 0;
    calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace quorvel::sim
