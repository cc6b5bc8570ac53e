// A SIP phone's calls as a network capture shows them: the dialogue over UDP (INVITE with its SDP, 180
// or 183, 200, ACK, BYE; CANCEL; 486), the RTP of both directions (G.711 mu-law or A-law, G.722) and RFC
// 4733 key presses, written as a pcap file (Ethernet, IPv4, UDP) through libpcap. For tests, and for
// trying the recorder's SIP ports without a network.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::sim {

struct SipAddress {
  std::string ip;  // dotted IPv4
  std::uint16_t port = 0;
};

struct CapturedPacket {
  std::int64_t timeUs = 0;  // capture time
  SipAddress from, to;
  std::string payload;  // the UDP payload
};

// Writes the packets, in their order, as UDP over IPv4 over Ethernet. False with *error when the file
// cannot be written.
bool WritePcap(const std::filesystem::path &file, const std::vector<CapturedPacket> &packets,
               std::string *error);

// A packet as the Ethernet frame that carries it (IPv4, UDP).
std::string EthernetFrame(const CapturedPacket &packet);

// An RTP packet's bytes (version 2, no CSRC).
std::string RtpBytes(int payloadType, std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t ssrc,
                     std::string_view payload, bool marker = false);

enum class SipCallEnd { Bye, Cancel, Busy };

struct SipCallPlan {
  bool outgoing = true;
  std::string phoneUser = "1001";
  std::string number = "5551234";  // dialled (outgoing) or the caller's (incoming)
  SipAddress phoneSip{"192.0.2.10", 5060}, peerSip{"192.0.2.1", 5060};
  SipAddress phoneMedia{"192.0.2.10", 40000}, peerMedia{"192.0.2.1", 50000};
  int payloadType = 0;  // 0 PCMU, 8 PCMA, 9 G722; another is announced as "x-unknown"
  double startS = 0.5;  // the INVITE
  double ringS = 2;     // from the INVITE to the answer (or the CANCEL, the 486)
  double talkS = 5;     // from the answer to the BYE
  SipCallEnd end = SipCallEnd::Bye;
  bool earlyMedia = false;  // a 183 with SDP, and the far end's audio from it on
  bool srtp = false;        // RTP/SAVP with a crypto line (the payloads are then noise)
  std::uint32_t seed = 1;
  // What each side sends from the answer (or, with early media, the far end from the 183) on, 8 kHz
  // samples; empty: speech-like audio of that side for talkS seconds.
  std::vector<std::int16_t> phoneAudio, peerAudio;
  // Key presses the phone sends as telephone events (payload type 101): seconds after the answer, key.
  std::vector<std::pair<double, char>> phoneKeys;
};

// The call's packets in time order.
std::vector<CapturedPacket> RenderSipCall(const SipCallPlan &plan);

// The samples a side's audio carries once encoded and decoded again in the plan's codec (what a
// recorder can get back of it).
std::vector<std::int16_t> ThroughCodec(int payloadType, const std::vector<std::int16_t> &audio);

// A scenario of calls of one phone, one a line ("#" starts a comment):
//   phone 1001
//   at 1 outgoing dial=5551234 ring=3 talk=20 codec=pcma
//   at 40 incoming callerid=11987654321 ring=6 talk=15 end=bye
//   at 70 outgoing dial=5559999 ring=2 end=busy
// Keys: dial/callerid, ring and talk (seconds), codec (pcmu, pcma, g722), end (bye, cancel, busy),
// early (yes/no), seed. nullopt with "line N: ..." in *error.
std::optional<std::vector<SipCallPlan>> ParseSipScenario(std::string_view text, std::string *error);

}  // namespace quorvel::sim
