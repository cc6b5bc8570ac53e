/*
 * Turns the text of a signature file into an immutable, shared SignatureSet, or into no set and
 * one message naming file and line. Load reads a file within a size limit and hands its bytes to
 * Parse; BuiltIn gives Parse the compiled-in text once and shares the result. Parsing runs in two
 * passes: the text is first split into sections of key and value, each with its line number, and
 * only then is each section checked and built according to its 'detector' key. The helpers at the
 * top return views into the caller's text, so that text must outlive the parse.
 */
#include "platform/quorvel/dsp/Signatures.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace quorvel {

// The array's size is not known here, so its length comes from the terminating zero when it is
// turned into a string_view.
extern const char kBuiltInSignatureText[];  // generated from resources/cp_default.cfg

namespace {

// Both ends are allowed. The limits hold for tone and guard frequencies; the ring band has its own
// in BuildRing.
constexpr int kMinToneHz = 100;
constexpr int kMaxToneHz = 3800;
constexpr std::size_t kMaxNameLength = 32;

// Taking '\r' off the end lets files with CRLF line ends read the same as those with LF. A blank
// text gives an empty view.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Text quoted for an error message: printable ASCII kept, anything else as \xNN, long texts cut.
std::string Quote(std::string_view s) {
  std::string out = "'";
  std::size_t n = 0;
  for (const char ch : s) {
    // Where char is signed, a byte such as 0xE9 would be negative and c >> 4 would index before
    // kHex; as unsigned it prints as \xe9.
    const auto c = static_cast<unsigned char>(ch);
    // Counts bytes of the input, not of the output: the first 40 are kept and the 41st becomes the
    // dots.
    if (++n > 40) {
      out += "...";
      break;
    }
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + "'";
}

// Empty parts are kept and there is always at least one, so callers may read parts[0] unchecked,
// and "425+" gives "425" and "", which the number parser then refuses.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = s.find(sep);
    parts.push_back(Trim(s.substr(0, at)));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return parts;
}

// A whole number with nothing after it. Minus signs pass, so callers check the range.
std::optional<int> ParseInt(std::string_view s) {
  s = Trim(s);
  int value = 0;
  if (s.empty() || s.front() == '+') return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars stops at the first character that is no digit without calling it an error: "425Hz"
  // gives 425 with end at the 'H', and only the comparison of end refuses it. A number too large
  // for int is refused through ec.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<double> ParseNumber(std::string_view s) {
  s = Trim(s);
  if (s.empty() || s.size() > 32) return std::nullopt;
  // strtod needs a terminating zero, which a view into the middle of the file does not have.
  const std::string text(s);
  char *end = nullptr;
  // strtod sets errno on overflow but never clears it, so a value left by an earlier call would
  // refuse a good number.
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  // strtod also takes hexadecimal and "inf"; a level is a plain decimal number.
  if (text.find_first_not_of("+-.0123456789") != std::string::npos) return std::nullopt;
  return value;
}

// The ranges are spelled out, so the answer does not depend on the locale as isalnum would.
bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The line is kept so that the second pass can still point at the setting when its value proves
// bad.
struct Setting {
  std::string value;
  int line = 0;
};

// Settings stay in file order and keys are unique, which ReadSections ensures through Find. A
// pointer from Find holds only until another setting is added.
struct Section {
  std::string name;
  int line = 0;
  std::vector<std::pair<std::string, Setting>> settings;

  const Setting *Find(std::string_view key) const {
    for (const auto &[k, s] : settings)
      if (k == key) return &s;
    return nullptr;
  }
};

}  // namespace

// Reads the sections of a signature file and turns each into its signature. Every failure stops the parse
// at the first fault found, with a message that names the file and the line.
class SignatureParser {
 public:
  SignatureParser(std::string_view fileName) : fileName_(fileName) {}

  // Good for one call per parser, since the finished set is moved out. A set left half built by a
  // failure is never handed out; error may be null.
  std::shared_ptr<const SignatureSet> Run(std::string_view text, std::string *error) {
    if (!ReadSections(text) || !BuildAll()) {
      if (error) *error = error_;
      return nullptr;
    }
    return std::make_shared<const SignatureSet>(std::move(set_));
  }

 private:
  // Always returns false, so a caller can write "return Fail(...)". A later call replaces the
  // message, so callers must stop at the first failure.
  bool Fail(int line, const std::string &what) {
    error_ = fileName_ + ":" + std::to_string(line) + ": " + what;
    return false;
  }

  // First pass: syntax only. It covers the whole text before BuildAll starts, so a malformed line
  // near the end is reported ahead of an unknown key near the top.
  bool ReadSections(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
      const auto before = text.substr(0, text.find('\0'));
      return Fail(1 + static_cast<int>(std::count(before.begin(), before.end(), '\n')),
                  "the file holds a zero byte: not a text file");
    }
    int lineNo = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
      const auto nl = text.find('\n', pos);
      std::string_view line =
          text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
      ++lineNo;
      // Must come before the first character is looked at: Trim leaves the mark in place, and a
      // '[' behind it would not be seen as a header.
      if (lineNo == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);  // UTF-8 mark
      line = Trim(line);
      if (line.empty() || line.front() == '#' || line.front() == ';') continue;
      if (line.front() == '[') {
        const auto close = line.find(']');
        if (close == std::string_view::npos) return Fail(lineNo, "section header without ']'");
        const auto rest = Trim(line.substr(close + 1));
        if (!rest.empty() && rest.front() != '#' && rest.front() != ';')
          return Fail(lineNo, "text after the section header: " + Quote(rest));
        const auto name = Trim(line.substr(1, close - 1));
        if (!ValidName(name))
          return Fail(lineNo,
                      "bad section name " + Quote(name) + " (letters, digits, '-' and '_', at most 32)");
        // Names differing only in case clash, as [Busy] and [busy] do, though the name is stored
        // as written. Keys, in contrast, are compared exactly.
        for (const auto &s : sections_)
          if (Lower(s.name) == Lower(name))
            return Fail(lineNo, "section [" + std::string(name) + "] already appears at line " +
                                    std::to_string(s.line));
        if (static_cast<int>(sections_.size()) >= SignatureSet::kMaxSections)
          return Fail(lineNo, "more than " + std::to_string(SignatureSet::kMaxSections) + " sections");
        sections_.push_back(Section{std::string(name), lineNo, {}});
        continue;
      }
      const auto eq = line.find('=');
      if (eq == std::string_view::npos) return Fail(lineNo, "expected 'key = value', found " + Quote(line));
      if (sections_.empty()) return Fail(lineNo, "setting outside a section; start one with [name]");
      const auto key = Trim(line.substr(0, eq));
      auto value = line.substr(eq + 1);
      // Only '#' starts a comment after a value: "425 # note" gives "425", while a ';' stays part
      // of the value.
      if (const auto hash = value.find('#'); hash != std::string_view::npos) value = value.substr(0, hash);
      value = Trim(value);
      if (key.empty()) return Fail(lineNo, "setting without a key");
      // Taken afresh for each line, because adding a section can move the vector's elements.
      auto &section = sections_.back();
      if (const auto *previous = section.Find(key))
        return Fail(lineNo, "key " + Quote(key) + " already set at line " + std::to_string(previous->line));
      section.settings.push_back({std::string(key), Setting{std::string(value), lineNo}});
    }
    if (sections_.empty()) return Fail(lineNo, "no signatures: the file has no [section]");
    return true;
  }

  // Second pass, in file order, so tones and guards enter the set in the order of their sections.
  bool BuildAll() {
    for (const auto &section : sections_) {
      const auto *detector = section.Find("detector");
      if (!detector) return Fail(section.line, "[" + section.name + "] has no 'detector' key");
      const auto &kind = detector->value;
      bool ok = false;
      if (kind == "tone") {
        ok = BuildTone(section);
      } else if (kind == "cng" || kind == "ced") {
        ok = BuildFax(section, kind == "cng");
      } else if (kind == "ring") {
        ok = BuildRing(section);
      } else if (kind == "guard") {
        ok = BuildGuard(section);
      } else {
        return Fail(detector->line, "unknown detector " + Quote(kind) + " (tone, cng, ced, ring or guard)");
      }
      if (!ok) return false;
    }
    return true;
  }

  // Each builder calls this before reading its keys. Otherwise a misspelt optional key, such as
  // the ring's 'band', would go unnoticed and the default would be used.
  bool OnlyKeys(const Section &section, std::initializer_list<std::string_view> allowed) {
    for (const auto &[key, setting] : section.settings) {
      if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
        std::string list;
        for (auto k : allowed) list += (list.empty() ? "" : ", ") + std::string(k);
        return Fail(setting.line, "unknown key " + Quote(key) + " in [" + section.name + "] (" + list + ")");
      }
    }
    return true;
  }

  // On null the message is already set, so the caller only has to return false.
  const Setting *Require(const Section &section, std::string_view key) {
    const auto *s = section.Find(key);
    if (!s) Fail(section.line, "[" + section.name + "] needs a '" + std::string(key) + "' key");
    return s;
  }

  bool AddFrequency(int hz, int line) {
    if (hz < kMinToneHz || hz > kMaxToneHz)
      return Fail(line, "frequency " + std::to_string(hz) + " Hz is outside " + std::to_string(kMinToneHz) +
                            " to " + std::to_string(kMaxToneHz) + " Hz");
    // A set, so repeats are free: 425 Hz used by three tones and a guard counts once towards the
    // limit.
    frequencies_.insert(hz);
    if (static_cast<int>(frequencies_.size()) > SignatureSet::kMaxFrequencies)
      return Fail(line, "more than " + std::to_string(SignatureSet::kMaxFrequencies) +
                            " distinct tone and guard frequencies in the file");
    return true;
  }

  bool ParseFrequency(const Setting &setting, int *hz) {
    const auto v = ParseInt(setting.value);
    if (!v) return Fail(setting.line, "bad frequency " + Quote(setting.value) + " (whole Hz, such as 425)");
    *hz = *v;
    return AddFrequency(*v, setting.line);
  }

  bool BuildTone(const Section &section) {
    if (!OnlyKeys(section, {"detector", "event", "frequency", "cadence"})) return false;
    // Each key is required only if the one before was found; otherwise a later Fail would replace
    // the message about the first missing key.
    const auto *event = Require(section, "event");
    const auto *frequency = event ? Require(section, "frequency") : nullptr;
    const auto *cadence = frequency ? Require(section, "cadence") : nullptr;
    if (!cadence) return false;

    ToneSignature tone;
    tone.name = section.name;
    if (event->value == "dialtone") {
      tone.event = SignatureEvent::kDialTone;
    } else if (event->value == "ringback") {
      tone.event = SignatureEvent::kRingback;
    } else if (event->value == "busy") {
      tone.event = SignatureEvent::kBusy;
    } else if (event->value == "fax") {
      tone.event = SignatureEvent::kFax;
    } else {
      return Fail(event->line, "unknown event " + Quote(event->value) + " (dialtone, ringback, busy or fax)");
    }

    const auto parts = Split(frequency->value, '+');
    if (parts.size() > 2)
      return Fail(frequency->line, "a tone has one or two frequencies, found " + Quote(frequency->value));
    // Each part is wrapped as a Setting with the line of the whole value, so that a message about
    // it names the right line.
    if (!ParseFrequency(Setting{std::string(parts[0]), frequency->line}, &tone.frequency1)) return false;
    if (parts.size() == 2) {
      if (!ParseFrequency(Setting{std::string(parts[1]), frequency->line}, &tone.frequency2)) return false;
      if (tone.frequency2 == tone.frequency1)
        return Fail(frequency->line, "the two frequencies of a dual tone are the same");
    }

    const auto steps = Split(cadence->value, ',');
    if (static_cast<int>(steps.size()) > SignatureSet::kMaxCadenceSteps)
      return Fail(cadence->line, "a cadence has at most " + std::to_string(SignatureSet::kMaxCadenceSteps) +
                                     " steps, found " + std::to_string(steps.size()));
    bool anyOn = false;
    for (const auto stepText : steps) {
      CadenceStep step;
      if (!ParseStep(stepText, cadence->line, &step)) return false;
      // Compares neighbours only: "on 200-300, on 400-500" is refused, while a cadence may begin
      // with either state.
      if (!tone.cadence.empty() && tone.cadence.back().on == step.on)
        return Fail(cadence->line, "cadence step " + Quote(stepText) +
                                       " repeats the state of the step before it;"
                                       " on and off must take turns");
      anyOn = anyOn || step.on;
      tone.cadence.push_back(step);
    }
    if (!anyOn) return Fail(cadence->line, "a cadence needs at least one 'on' step");
    set_.tones_.push_back(std::move(tone));
    return true;
  }

  // For "on 200-*" the state is "on", the range splits into "200" and "*", and the step gets minMs
  // 200 and maxMs 0, where 0 stands for no upper limit.
  bool ParseStep(std::string_view text, int line, CadenceStep *step) {
    const auto bad = [&] {
      return Fail(line,
                  "bad cadence step " + Quote(text) + " (on MIN-MAX or off MIN-MAX, in ms; MAX may be *)");
    };
    if (text.empty()) return bad();
    const auto space = text.find_first_of(" \t");
    if (space == std::string_view::npos) return bad();
    const auto state = text.substr(0, space);
    if (state == "on") {
      step->on = true;
    } else if (state == "off") {
      step->on = false;
    } else {
      return bad();
    }
    const auto range = Split(Trim(text.substr(space)), '-');
    // A minus sign is itself a separator, so "on -5-10" splits into three parts and is refused
    // here.
    if (range.size() != 2) return bad();
    const auto min = ParseInt(range[0]);
    if (!min) return bad();
    int max = 0;
    if (range[1] != "*") {
      const auto m = ParseInt(range[1]);
      if (!m) return bad();
      max = *m;
    }
    if (*min <= 0 || *min > SignatureSet::kMaxStepMs || max < 0 || max > SignatureSet::kMaxStepMs)
      return Fail(line, "cadence step " + Quote(text) + ": durations are 1 to " +
                            std::to_string(SignatureSet::kMaxStepMs) + " ms");
    // Skipped for 0, which would otherwise make an open-ended step look shorter than its minimum.
    if (max != 0 && max < *min)
      return Fail(line, "cadence step " + Quote(text) + ": the longest is shorter than the shortest");
    step->minMs = *min;
    step->maxMs = max;
    return true;
  }

  bool BuildFax(const Section &section, bool cng) {
    if (!OnlyKeys(section, {"detector"})) return false;
    // A reference to the flag for the kind asked for, so one check and one assignment serve both;
    // a file may hold one of each.
    bool &have = cng ? set_.faxCng_ : set_.faxCed_;
    if (have) return Fail(section.line, std::string("a second ") + (cng ? "cng" : "ced") + " detector");
    have = true;
    return true;
  }

  bool BuildRing(const Section &section) {
    if (!OnlyKeys(section, {"detector", "band", "level"})) return false;
    if (set_.hasRing_) return Fail(section.line, "a second ring detector");
    // Starts from the defaults of RingSignature; 'band' and 'level' are optional and replace them
    // only once checked. The ring goes into the set complete or not at all.
    RingSignature ring;
    ring.name = section.name;
    if (const auto *band = section.Find("band")) {
      const auto parts = Split(band->value, '-');
      const auto low = parts.size() == 2 ? ParseInt(parts[0]) : std::nullopt;
      const auto high = parts.size() == 2 ? ParseInt(parts[1]) : std::nullopt;
      if (!low || !high)
        return Fail(band->line, "bad band " + Quote(band->value) + " (LOW-HIGH in Hz, such as 16-60)");
      // The ends 10 and 100 are allowed, but not a band of zero width: 16-60 passes, 50-50 does
      // not.
      if (*low < 10 || *high > 100 || *low >= *high)
        return Fail(band->line,
                    "ring band " + Quote(band->value) + " must lie within 10-100 Hz, low below high");
      ring.minHz = *low;
      ring.maxHz = *high;
    }
    if (const auto *level = section.Find("level")) {
      const auto v = ParseNumber(level->value);
      if (!v) return Fail(level->line, "bad level " + Quote(level->value) + " (dBm0, such as -30)");
      if (*v < -50.0 || *v > 0.0)
        return Fail(level->line, "ring level " + Quote(level->value) + " must lie within -50 to 0 dBm0");
      ring.minDbm0 = *v;
    }
    set_.ring_ = ring;
    set_.hasRing_ = true;
    return true;
  }

  bool BuildGuard(const Section &section) {
    if (!OnlyKeys(section, {"detector", "frequency"})) return false;
    const auto *frequency = Require(section, "frequency");
    if (!frequency) return false;
    // Guards share the range check and the distinct-frequency limit with the tones. One bad entry
    // in the list fails the whole file.
    for (const auto part : Split(frequency->value, ',')) {
      int hz = 0;
      if (!ParseFrequency(Setting{std::string(part), frequency->line}, &hz)) return false;
      set_.guards_.push_back(hz);
    }
    return true;
  }

  std::string fileName_;
  std::string error_;
  std::vector<Section> sections_;
  std::set<int> frequencies_;
  SignatureSet set_;
};

std::shared_ptr<const SignatureSet> SignatureSet::Parse(std::string_view text, std::string_view fileName,
                                                        std::string *error) {
  return SignatureParser(fileName).Run(text, error);
}

std::shared_ptr<const SignatureSet> SignatureSet::Load(const std::filesystem::path &path,
                                                       std::string *error) {
  const auto fail = [&](const std::string &what) -> std::shared_ptr<const SignatureSet> {
    if (error) *error = path.string() + ": " + what;
    return nullptr;
  };
  std::error_code ec;
  // Asked first because on some platforms a folder opens as a stream and fails only when read. An
  // error in ec counts as "no folder", which leaves a missing path to the open below.
  if (std::filesystem::is_directory(path, ec)) return fail("is a folder, not a signature file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::string("cannot open: ") + std::strerror(errno));
  std::string text;
  char buffer[8192];
  // The last read usually comes up short and fails, yet has put bytes in the buffer; gcount() > 0
  // keeps that tail. The next read gives none and ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Checked per block, so an oversized file is given up at most one buffer past the limit
    // instead of being read whole.
    if (text.size() > kMaxFileBytes)
      return fail("larger than " + std::to_string(kMaxFileBytes) + " bytes: not a signature file");
  }
  // Reaching the end sets eof and fail as a matter of course; only bad means that reading itself
  // broke off.
  if (in.bad()) return fail("read error");
  return Parse(text, path.string(), error);
}

std::string_view SignatureSet::BuiltInText() {
  return kBuiltInSignatureText;
}

std::shared_ptr<const SignatureSet> SignatureSet::BuiltIn() {
  // A local static is initialised once even when several threads call at the same time, and every
  // caller shares that one set.
  static const std::shared_ptr<const SignatureSet> builtIn = [] {
    std::string error;
    auto set = Parse(kBuiltInSignatureText, "cp_default.cfg (built in)", &error);
    // The built-in text is checked by the tests; an empty set keeps a broken build from crashing.
    return set ? set : std::make_shared<const SignatureSet>();
  }();
  return builtIn;
}

const char *ToString(SignatureEvent event) {
  // The first four words are those BuildTone accepts for 'event', so keep the two in step; "ring"
  // is not accepted there. Without a default case, compilers can warn when a new event is not
  // handled.
  switch (event) {
    case SignatureEvent::kDialTone:
      return "dialtone";
    case SignatureEvent::kRingback:
      return "ringback";
    case SignatureEvent::kBusy:
      return "busy";
    case SignatureEvent::kFax:
      return "fax";
    case SignatureEvent::kRing:
      return "ring";
  }
  return "?";
}

}  // namespace quorvel
