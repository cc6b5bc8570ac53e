/*
 * Turns a configuration text into a BoardConfig with one source for each port, or into one error
 * message. LoadBoardConfig asks LocateBoardConfig for a file, takes the built-in board when there
 * is none, and otherwise hands the text to ParseBoardConfig, which runs a Reader over it. The
 * Reader first collects sections and keys with their line numbers and only then builds the ports,
 * so sections may come in any order. The first fault ends the work; the error pointer must not be
 * null, since it is written directly.
 */
#include "platform/quorvel/board/BoardConfig.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "platform/settings/Settings.h"

namespace quorvel {

namespace {

constexpr std::uintmax_t kMaxConfigBytes = 1 << 20;

// Both casts to unsigned char are needed: isspace is undefined for a negative char, which a byte
// above 127 can be.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

template <class T>
bool ParseInt(std::string_view text, T &out) {
  const char *end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  // The whole text has to be the number: "7x" stops at the x, so p is not end, and a value too
  // large for T comes back as an error in ec. from_chars skips no blanks, so callers trim first
  // where blanks can occur.
  return ec == std::errc() && p == end && !text.empty();
}

struct Entry {
  std::string value;
  int line;
};

struct Section {
  // Line of the section's header, for faults that have no key of their own to point to, such as a
  // missing 'source'.
  int line = 0;
  std::map<std::string, Entry> entries;
};

class Reader {
 public:
  Reader(const std::string &fileName, const std::filesystem::path &base, std::string *error)
      : fileName_(fileName), base_(base), error_(error) {}

  // Always answers false, so that a caller can report a fault and leave in one return statement.
  bool Fail(int line, const std::string &what) {
    *error_ = fileName_ + " line " + std::to_string(line) + ": " + what;
    return false;
  }

  bool Read(std::string_view text, BoardConfig &config);

 private:
  bool Int(const Section &s, const std::string &key, long long lo, long long hi, long long &out);
  bool Path(const Section &s, const std::string &key, std::filesystem::path &out);
  bool Port(int number, const Section &s, PortSourceConfig &out);

  std::string fileName_;
  std::filesystem::path base_;
  // Not owned; it has to outlive the Reader.
  std::string *error_;
};

// An absent key is a success that leaves out untouched, so the caller puts the default in out
// beforehand. Both bounds are inclusive, and out changes only when the value is accepted.
bool Reader::Int(const Section &s, const std::string &key, long long lo, long long hi, long long &out) {
  auto it = s.entries.find(key);
  if (it == s.entries.end()) return true;
  long long v = 0;
  if (!ParseInt(it->second.value, v) || v < lo || v > hi) {
    return Fail(it->second.line, "'" + key + "' must be a whole number from " + std::to_string(lo) + " to " +
                                     std::to_string(hi) + ", not '" + it->second.value + "'");
  }
  out = v;
  return true;
}

bool Reader::Path(const Section &s, const std::string &key, std::filesystem::path &out) {
  auto it = s.entries.find(key);
  if (it == s.entries.end()) return true;
  std::filesystem::path p(it->second.value);
  // With base_ /etc/quorvel, "line1.wav" becomes /etc/quorvel/line1.wav, while "/srv/line1.wav" is
  // kept as it is.
  out = p.is_absolute() ? p : base_ / p;
  return true;
}

bool Reader::Port(int number, const Section &s, PortSourceConfig &out) {
  const std::string name = "[port " + std::to_string(number) + "]";
  // Keys are checked twice to give the better message: a misspelt "lop" is unknown here, while
  // "loop" under alsa passes here and is refused below as not applying. A new key therefore has to
  // go into this list and into the list of its source.
  static const std::vector<std::string> known{"source",  "scenario", "seed",   "truth", "file",  "loop",
                                              "channel", "channels", "device", "rate",  "config"};
  for (const auto &[key, entry] : s.entries) {
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      return Fail(entry.line, "unknown key '" + key + "' in " + name);
    }
  }
  auto source = s.entries.find("source");
  if (source == s.entries.end()) return Fail(s.line, name + " has no 'source' (simulator, wav or alsa)");
  const std::string &kind = source->second.value;

  std::vector<std::string> allowed{"source"};
  if (kind == "simulator") {
    allowed.insert(allowed.end(), {"scenario", "seed", "truth"});
  } else if (kind == "wav") {
    allowed.insert(allowed.end(), {"file", "loop", "channel"});
  } else if (kind == "alsa") {
    allowed.insert(allowed.end(), {"device", "channels", "channel", "rate", "config"});
  } else {
    return Fail(source->second.line, "unknown source '" + kind + "' (simulator, wav or alsa)");
  }
  for (const auto &[key, entry] : s.entries) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return Fail(entry.line, "'" + key + "' does not apply to source " + kind);
    }
  }

  if (kind == "simulator") {
    SimulatorOptions sim;
    // The port number is the default seed: [port 3] without 'seed' gets 3. It passes through a
    // long long because Int works in that type, and the upper bound keeps the cast back to 32 bits
    // lossless.
    sim.seed = static_cast<std::uint32_t>(number);
    long long seed = sim.seed;
    if (!Int(s, "seed", 0, 0xFFFFFFFFll, seed)) return false;
    sim.seed = static_cast<std::uint32_t>(seed);
    auto scenario = s.entries.find("scenario");
    // "demo" is a reserved word that leaves scenarioFile at its default, as does an absent key. A
    // file really called demo can still be given as "./demo".
    if (scenario != s.entries.end() && scenario->second.value != "demo") {
      if (!Path(s, "scenario", sim.scenarioFile)) return false;
    }
    if (!Path(s, "truth", sim.groundTruth)) return false;
    out.source = std::move(sim);
  } else if (kind == "wav") {
    WavSourceOptions wav;
    if (!s.entries.count("file")) return Fail(s.line, name + " (wav) has no 'file'");
    if (!Path(s, "file", wav.file)) return false;
    if (auto loop = s.entries.find("loop"); loop != s.entries.end()) {
      const std::string &v = loop->second.value;
      if (v == "yes" || v == "true" || v == "on" || v == "1") {
        wav.loop = true;
      } else if (v == "no" || v == "false" || v == "off" || v == "0") {
        wav.loop = false;
      } else {
        return Fail(loop->second.line, "'loop' must be yes or no, not '" + v + "'");
      }
    }
    // An absent 'channel' stores -1, and the same value may be written out in the file.
    long long channel = -1;
    if (!Int(s, "channel", -1, 255, channel)) return false;
    wav.channel = static_cast<int>(channel);
    out.source = std::move(wav);
  } else {
    AlsaSourceOptions alsa;
    if (auto device = s.entries.find("device"); device != s.entries.end()) alsa.device = device->second.value;
    // The defaults come from AlsaSourceOptions itself, so a change there takes effect here for
    // keys left out.
    long long channels = alsa.channels, channel = alsa.channel, rate = alsa.rate;
    if (!Int(s, "channels", 1, 64, channels) || !Int(s, "rate", 8000, 192000, rate)) return false;
    // Has to follow the reading of 'channels', whose result sets the bound: channels = 2 allows
    // channel 0 or 1.
    if (!Int(s, "channel", 0, channels - 1, channel)) return false;
    alsa.channels = static_cast<int>(channels);
    alsa.channel = static_cast<int>(channel);
    alsa.rate = static_cast<int>(rate);
    if (!Path(s, "config", alsa.config)) return false;
    out.source = std::move(alsa);
  }
  return true;
}

bool Reader::Read(std::string_view text, BoardConfig &config) {
  std::optional<Section> board;
  std::map<int, Section> ports;
  // Points into board or into a node of ports. Map nodes keep their address when other ports are
  // inserted; a vector in its place could leave this pointer dangling.
  Section *current = nullptr;
  bool inBoard = false;

  // Comments start at ';' or '#' at the start of a line or after a blank, so that "a#b.wav" stays a name.
  settings::Fault fault;
  const auto lines = settings::Read(text, settings::Syntax{";#", true, false}, &fault);
  if (!lines) return Fail(fault.line, fault.what);

  for (const settings::Line &line : *lines) {
    const int lineNo = line.number;
    if (line.isSection) {
      const std::string_view head = line.section;
      if (head == "board") {
        if (board)
          return Fail(lineNo,
                      "[board] appears a second time (first on line " + std::to_string(board->line) + ")");
        board.emplace().line = lineNo;
        current = &*board;
        inBoard = true;
      } else if (head.substr(0, 4) == "port" && head.size() > 4 &&
                 std::isspace(static_cast<unsigned char>(head[4]))) {
        int number = 0;
        if (!ParseInt(Trim(head.substr(4)), number) || number < 1 || number > kMaxPorts) {
          return Fail(lineNo, "the port of a [port N] section must be a number from 1 to " +
                                  std::to_string(kMaxPorts));
        }
        if (ports.count(number)) {
          return Fail(lineNo, "[port " + std::to_string(number) + "] appears a second time (first on line " +
                                  std::to_string(ports[number].line) + ")");
        }
        current = &ports[number];
        inBoard = false;
        current->line = lineNo;
      } else {
        return Fail(lineNo, "unknown section [" + std::string(head) + "] (expected [board] or [port N])");
      }
      continue;
    }

    const std::string &key = line.key;
    if (!current) return Fail(lineNo, "'" + key + "' comes before any [board] or [port N] section");
    if (inBoard && key != "ports") return Fail(lineNo, "unknown key '" + key + "' in [board] (only 'ports')");
    // emplace leaves an existing entry alone, so on a duplicate it refers to the first one and the
    // message can name its line.
    auto [it, inserted] = current->entries.emplace(key, Entry{line.value, lineNo});
    if (!inserted) {
      return Fail(lineNo, "'" + key + "' appears a second time in its section (first on line " +
                              std::to_string(it->second.line) + ")");
    }
  }

  // The map is sorted, so its last key is the highest port named. A lone [port 6] without a
  // 'ports' key makes a board of six ports, and a text without port sections gets
  // kDefaultPortCount.
  long long count = ports.empty() ? kDefaultPortCount : ports.rbegin()->first;
  if (board) {
    if (!Int(*board, "ports", 1, kMaxPorts, count)) return false;
    // An explicit count is never stretched: ports = 2 together with [port 3] is an error, reported
    // at the header of the highest port.
    if (!ports.empty() && ports.rbegin()->first > count) {
      const auto &last = *ports.rbegin();
      return Fail(last.second.line, "[port " + std::to_string(last.first) + "] is beyond the board's " +
                                        std::to_string(count) + " ports");
    }
  }

  config.ports.clear();
  for (int n = 1; n <= count; ++n) {
    PortSourceConfig port;
    auto it = ports.find(n);
    // A port without a section gets the same simulator, seeded with its number, as in
    // DefaultBoardConfig.
    if (it == ports.end()) {
      SimulatorOptions sim;
      sim.seed = static_cast<std::uint32_t>(n);
      port.source = std::move(sim);
    } else if (!Port(n, it->second, port)) {
      return false;
    }
    config.ports.push_back(std::move(port));
  }
  config.origin = fileName_;
  return true;
}

// A relative XDG_CONFIG_HOME is ignored, as if unset, and HOME is tried next. The result is empty
// when neither gives a folder.
std::filesystem::path HomeConfigFolder() {
  const char *xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / "quorvel";
  const char *home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".config" / "quorvel";
  return {};
}

bool IsFile(const std::filesystem::path &p) {
  std::error_code ec;
  // The error_code overload keeps a path that cannot be examined from throwing; it simply counts
  // as no file.
  return !p.empty() && std::filesystem::is_regular_file(p, ec);
}

}  // namespace

BoardConfig DefaultBoardConfig() {
  BoardConfig config;
  for (int n = 1; n <= kDefaultPortCount; ++n) {
    SimulatorOptions sim;
    sim.seed = static_cast<std::uint32_t>(n);
    config.ports.push_back(PortSourceConfig{std::move(sim)});
  }
  config.origin = "built-in default";
  return config;
}

std::optional<BoardConfig> ParseBoardConfig(std::string_view text, const std::string &fileName,
                                            const std::filesystem::path &baseFolder, std::string *error) {
  BoardConfig config;
  Reader reader(fileName, baseFolder, error);
  // A fault in a later port can leave config partly filled, so it is dropped here and never
  // reaches the caller.
  if (!reader.Read(text, config)) return std::nullopt;
  return config;
}

ConfigLocation LocateBoardConfig(const std::string &configPath) {
  ConfigLocation where;
  // A non-empty QUORVEL_CONFIG decides alone: if it names no file, the search stops with an error
  // instead of quietly using another configuration. An empty value counts as unset.
  if (const char *env = std::getenv("QUORVEL_CONFIG"); env && *env) {
    if (!IsFile(env)) {
      where.error = std::string("QUORVEL_CONFIG names ") + env + ", which is not an existing file";
    } else {
      where.file = std::filesystem::path(env);
    }
    return where;
  }
  std::error_code ec;
  if (!configPath.empty() && std::filesystem::is_directory(configPath, ec)) {
    const auto candidate = std::filesystem::path(configPath) / kConfigFileName;
    if (IsFile(candidate)) {
      where.file = candidate;
      return where;
    }
  }
  for (const auto &folder : {HomeConfigFolder(), std::filesystem::path("/etc/quorvel")}) {
    // Without this test an empty folder would turn the candidate into a bare file name, looked up
    // in the current directory.
    if (folder.empty()) continue;
    const auto candidate = folder / kConfigFileName;
    if (IsFile(candidate)) {
      where.file = candidate;
      return where;
    }
  }
  return where;
}

std::optional<BoardConfig> LoadBoardConfig(const std::string &configPath, std::string *error) {
  const ConfigLocation where = LocateBoardConfig(configPath);
  if (!where.error.empty()) {
    *error = where.error;
    return std::nullopt;
  }
  // Finding no file is not an error, unlike finding one that cannot be read or parsed.
  if (!where.file) return DefaultBoardConfig();

  const std::filesystem::path &file = *where.file;
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  // Test ec before size: on failure file_size returns the largest uintmax_t, which would be
  // reported as a file that is too large.
  if (ec) {
    *error = "cannot read " + file.string() + ": " + ec.message();
    return std::nullopt;
  }
  // Checked before the text is taken into memory. The limit is inclusive: 1,048,576 bytes pass,
  // one more does not.
  if (size > kMaxConfigBytes) {
    *error = file.string() + " is too large for a configuration file (" + std::to_string(size) + " bytes)";
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) {
    *error = "cannot read " + file.string();
    return std::nullopt;
  }
  // The file's own folder is the base, so relative paths in it do not depend on where the process
  // was started.
  return ParseBoardConfig(text.str(), file.string(), file.parent_path(), error);
}

}  // namespace quorvel
