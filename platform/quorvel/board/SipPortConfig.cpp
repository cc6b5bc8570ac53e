#include "platform/quorvel/board/SipPortConfig.h"

#include "platform/quorvel/sources/SipProtocol.h"

namespace quorvel {

const std::vector<std::string> &SipPortKeys() {
  static const std::vector<std::string> keys{"pcap", "capture", "extension", "address"};
  return keys;
}

bool ReadSipPortKeys(const std::function<const std::string *(const std::string &)> &value,
                     const std::filesystem::path &baseFolder, SipSourceOptions &out, std::string *badKey,
                     std::string *what) {
  const std::string *pcap = value("pcap");
  const std::string *capture = value("capture");
  const std::string *extension = value("extension");
  const std::string *address = value("address");
  if (pcap && capture) {
    *badKey = "capture";
    *what = "'pcap' and 'capture' exclude each other: a port reads a capture file or an interface";
    return false;
  }
  if (!pcap && !capture) {
    badKey->clear();
    *what = "(sip) has no 'capture' (a network interface) or 'pcap' (a capture file)";
    return false;
  }
  if (!extension && !address) {
    badKey->clear();
    *what = "(sip) follows no phone: give its 'extension', its 'address' or both";
    return false;
  }
  if (capture) out.capture = *capture;
  if (pcap) {
    const std::filesystem::path file(*pcap);
    out.pcap = file.is_absolute() ? file : baseFolder / file;
  }
  if (extension) out.extension = *extension;
  if (address) {
    if (!sip::ParseEndpoint(*address)) {
      *badKey = "address";
      *what = "'address' must be an IP address, IP:port or [IPv6]:port, not '" + *address + "'";
      return false;
    }
    out.address = *address;
  }
  return true;
}

}  // namespace quorvel
