// The keys of a port that follows a SIP phone: read into the source's options, and every fault named by
// its line and key like the other sources' faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/quorvel/board/BoardConfig.h"

namespace quorvel {
namespace {

std::optional<BoardConfig> Parse(const std::string &text, std::string *error) {
  return ParseBoardConfig(text, "/cfg/quorvel.conf", "/cfg", error);
}

TEST(SipPortConfig, ReadsTheCaptureAndThePhone) {
  std::string error;
  const auto config = Parse(
      "[port 1]\nsource = sip\ncapture = eth1\nextension = 1001\n"
      "[port 2]\nsource = sip\npcap = calls.pcap\naddress = 192.0.2.7:5060\n"
      "[port 3]\nsource = sip\npcap = /data/c.pcap\nextension = 1003\naddress = 2001:db8::3\n",
      &error);
  ASSERT_TRUE(config) << error;
  ASSERT_EQ(config->ports.size(), 3u);
  const auto &a = std::get<SipSourceOptions>(config->ports[0].source);
  EXPECT_EQ(a.capture, "eth1");
  EXPECT_EQ(a.extension, "1001");
  EXPECT_TRUE(a.pcap.empty());
  const auto &b = std::get<SipSourceOptions>(config->ports[1].source);
  EXPECT_EQ(b.pcap, "/cfg/calls.pcap");
  EXPECT_EQ(b.address, "192.0.2.7:5060");
  const auto &c = std::get<SipSourceOptions>(config->ports[2].source);
  EXPECT_EQ(c.pcap, "/data/c.pcap");
  EXPECT_EQ(c.address, "2001:db8::3");
}

TEST(SipPortConfig, FaultsNameTheLineAndTheKey) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"[port 1]\nsource = sip\nextension = 1001\n",
       "/cfg/quorvel.conf line 1: [port 1] (sip) has no 'capture' (a network interface) or 'pcap'"},
      {"[port 1]\nsource = sip\ncapture = lo\n", "line 1: [port 1] (sip) follows no phone"},
      {"[port 1]\nsource = sip\ncapture = lo\npcap = a.pcap\nextension = 1\n",
       "line 3: 'pcap' and 'capture' exclude each other"},
      {"[port 1]\nsource = sip\ncapture = lo\naddress = phone.local\n",
       "line 4: 'address' must be an IP address, IP:port or [IPv6]:port, not 'phone.local'"},
      {"[port 1]\nsource = sip\ncapture = lo\nextension = 1\nfile = x.wav\n",
       "line 5: 'file' does not apply to source sip"},
      {"[port 1]\nsource = wav\nfile = x.wav\ncapture = lo\n",
       "line 4: 'capture' does not apply to source wav"},
      {"[port 1]\nsource = sipp\n", "line 2: unknown source 'sipp' (simulator, wav, alsa or sip)"},
  };
  for (const auto &[text, said] : cases) {
    std::string error;
    EXPECT_FALSE(Parse(text, &error)) << text;
    EXPECT_NE(error.find(said), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace quorvel
