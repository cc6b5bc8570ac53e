// The keys of a port fed by a SIP phone's calls (source = sip): which capture, which phone.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/quorvel/sources/Sources.h"

namespace quorvel {

// The keys that belong to source = sip, besides "source".
const std::vector<std::string> &SipPortKeys();

// Reads a sip port's keys. `value` answers a key's value, or nullptr when the port does not give it;
// relative paths are taken from baseFolder. On a fault answers false with *badKey (empty: the section
// itself) and *what.
bool ReadSipPortKeys(const std::function<const std::string *(const std::string &)> &value,
                     const std::filesystem::path &baseFolder, SipSourceOptions &out, std::string *badKey,
                     std::string *what);

}  // namespace quorvel
