/*
 * Reads a scenario's text into a list of calls, and writes a single call back as text with the
 * same option keys. ParseScenario cuts the text into lines and words and hands each "at" line to a
 * LineParser, which settles the kind first because the kind decides which options are accepted.
 * Rules between options are checked at the end of the call's line, and rules between calls in
 * ParseScenario. The first failure ends the reading with a message that names its line, and no
 * partial scenario is returned.
 */
#include "platform/quorvel/sim/Scenario.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "platform/settings/Settings.h"

namespace quorvel::sim {
namespace {

// In milliseconds this is 864,000,000, far within the whole numbers that a double holds exactly,
// so the rounding in Seconds loses nothing.
constexpr double kMaxSeconds = 10.0 * 24 * 3600;  // ten days of line audio
constexpr double kMaxCallSeconds = 6.0 * 3600;    // a talk, a tone or a fax: a call's plan stays small
constexpr int kMaxCount = 30;                     // rings or ringback cycles
// Holds for callers' numbers and dialled strings alike. The messages in Option spell out this 20,
// and likewise 30 and 21600, so a changed limit needs its message changed too.
constexpr std::size_t kMaxDigits = 20;
// Further numbers in one call: each one is planned with the call, so that a line of many of them would
// make one call's plan (and the board's start) take hundreds of megabytes.
constexpr std::size_t kMaxSecondNumbers = 10;
// A scenario is held whole by its line for as long as the line plays: its calls, and their further numbers
// in all, are bounded so that sixty lines of the largest scenarios stay within some tens of megabytes.
constexpr std::size_t kMaxCalls = 2000;
// The limit per call alone would allow 2000 * 10 = 20,000 further numbers.
constexpr std::size_t kMaxSecondNumbersInAll = 2000;

// The name must view a string literal: CallKindName returns its data() as a C string, which needs
// the terminating null.
struct KindName {
  CallKind kind;
  std::string_view name;
};
constexpr KindName kKinds[] = {
    {CallKind::Incoming, "incoming"},     {CallKind::Outgoing, "outgoing"},
    {CallKind::Unanswered, "unanswered"}, {CallKind::Busy, "busy"},
    {CallKind::Congestion, "congestion"}, {CallKind::Fax, "fax"},
};

// The options each kind accepts.
bool Accepts(const ScenarioCall &call, std::string_view key) {
  auto in = [&](std::initializer_list<std::string_view> keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  switch (call.kind) {
    case CallKind::Incoming:
      return in({"callerid", "cid", "rings", "answer", "talk", "second", "hangup"});
    case CallKind::Outgoing:
      return in({"dial", "ringback", "talk", "second", "hangup"});
    case CallKind::Unanswered:
      return in({"dial", "ringback"});
    case CallKind::Busy:
    case CallKind::Congestion:
      return in({"dial", "tone"});
    case CallKind::Fax:
      // The direction must be known before this is asked: ringback belongs to an outgoing fax and
      // rings to an incoming one.
      return call.outgoing ? in({"dial", "ringback", "duration"}) : in({"rings", "duration"});
  }
  return false;
}

// The words are views into the line's characters and must not outlive them. A carriage return
// counts as a blank, so text with CRLF line ends gives the same words.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    // i and j are equal only when trailing blanks ran to the end of the line, so no empty word is
    // ever added.
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

// Seconds to the millisecond, as the line plays them and DescribeCall writes them: finer decimals are
// rounded here, so that a described call compares its times the same way when it is read back.
std::optional<double> Seconds(std::string_view text) {
  // The fixed format takes no exponent, so "1e3" stops at the 'e' and fails on ptr != end.
  // from_chars does read "inf" and "nan", which is why isfinite is asked. "12.3456" becomes 12346
  // ms and returns as 12.346.
  double value = 0;
  const char *end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (ec != std::errc() || ptr != end || !std::isfinite(value) || value < 0 || value > kMaxSeconds)
    return std::nullopt;
  return std::round(value * 1000) / 1000;
}

// The whole text must be a number from lo to kMaxCount; an empty text, "3x" and a value too large
// for an int all give nullopt.
std::optional<int> Count(std::string_view text, int lo) {
  int value = 0;
  const char *end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < lo || value > kMaxCount) return std::nullopt;
  return value;
}

bool IsDialString(std::string_view text) {
  return !text.empty() && text.size() <= kMaxDigits && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '*' || c == '#';
  });
}

// Unlike in a dialled string, '*' and '#' are refused here.
bool IsNumber(std::string_view text) {
  return !text.empty() && text.size() <= kMaxDigits &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Seconds as the scenario writes them: to the millisecond, without trailing zeros ("12", "12.5").
std::string Fmt(double seconds) {
  // The decimal point stops the trimming of zeros, so 10 goes from "10.000" to "10." and then to
  // "10", keeping its own zero.
  char text[48];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

// Reads the words of one call line. After a failure the call may be partly filled, and the caller
// must drop it.
class LineParser {
 public:
  LineParser(int number, std::string *error) : number_(number), error_(error) {}

  // Returns false so that Option and Call can fail with "return Fail(...)"; a null error only
  // drops the message.
  bool Fail(const std::string &what) {
    if (error_) *error_ = "line " + std::to_string(number_) + ": " + what;
    return false;
  }

  // Sets one field from one option. Call has already checked that the kind takes the key, so only
  // the value is judged here. A repeated key overwrites the earlier value, except "second", which
  // adds another number.
  bool Option(ScenarioCall &call, std::string_view key, std::string_view value) {
    const std::string v(value);
    if (key == "callerid") {
      if (value == "private" || value == "unavailable" || IsNumber(value)) {
        call.callerId = v;
        return true;
      }
      return Fail("callerid must be up to 20 digits, 'private' or 'unavailable', not '" + v + "'");
    }
    if (key == "cid") {
      if (value == "between" || value == "before") {
        call.callerIdTime = value == "before" ? CallerIdTime::Before : CallerIdTime::Between;
        return true;
      }
      return Fail("cid must be 'between' or 'before', not '" + v + "'");
    }
    if (key == "answer") {
      if (value == "yes" || value == "no") {
        call.answer = value == "yes";
        return true;
      }
      return Fail("answer must be 'yes' or 'no', not '" + v + "'");
    }
    if (key == "hangup") {
      if (value == "far" || value == "near") {
        call.hangup = value == "far" ? Hangup::Far : Hangup::Near;
        return true;
      }
      return Fail("hangup must be 'far' or 'near', not '" + v + "'");
    }
    if (key == "dial") {
      if (IsDialString(value)) {
        call.dial = v;
        return true;
      }
      return Fail("dial must be 1 to 20 of 0-9, * and #, not '" + v + "'");
    }
    if (key == "rings" || key == "ringback") {
      // An outgoing call may be answered before the first ringback; a ring comes at least once.
      const auto count = Count(value, key == "rings" || call.kind == CallKind::Unanswered ? 1 : 0);
      if (!count) return Fail(std::string(key) + " must be a whole number up to 30, not '" + v + "'");
      (key == "rings" ? call.rings : call.ringback) = *count;
      return true;
    }
    if (key == "talk" || key == "tone" || key == "duration") {
      const auto seconds = Seconds(value);
      // A talk may last 0 s, but a tone or a fax needs at least 1 s. The rounded value is
      // compared, so 0.9996 passes as 1.
      if (!seconds || (key != "talk" && *seconds < 1) || *seconds > kMaxCallSeconds)
        return Fail(std::string(key) + " must be a number of seconds up to 21600, not '" + v + "'");
      (key == "talk" ? call.talkSeconds : key == "tone" ? call.toneSeconds : call.durationSeconds) = *seconds;
      return true;
    }
    if (key == "second") {
      const auto at = value.find('@');
      const auto digits = value.substr(0, at);
      const auto seconds = at == std::string_view::npos ? std::nullopt : Seconds(value.substr(at + 1));
      if (!IsDialString(digits) || !seconds)
        return Fail(
            "second must be DIGITS@SECONDS (1 to 20 of 0-9, * and # that the line's side dials that "
            "many seconds after the answer), not '" +
            v + "'");
      if (call.second.size() == kMaxSecondNumbers)
        return Fail("a call has at most " + std::to_string(kMaxSecondNumbers) + " second numbers");
      call.second.push_back({std::string(digits), *seconds});
      return true;
    }
    // Reached only if Accepts lets through a key that no branch above handles, so a new option
    // needs an entry in both places.
    return Fail("unknown option '" + std::string(key) + "'");
  }

  // Fills call from a line whose first word the caller has already found to be "at". Time, kind
  // and a fax's direction have fixed places; the options may follow in any order.
  bool Call(const std::vector<std::string_view> &words, ScenarioCall &call) {
    if (words.size() < 3) return Fail("expected 'at SECONDS KIND [OPTIONS]'");
    const auto at = Seconds(words[1]);
    if (!at) return Fail("'" + std::string(words[1]) + "' is not a time in seconds");
    call.line = number_;
    call.atSeconds = *at;
    const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                   [&](const KindName &k) { return k.name == words[2]; });
    if (kind == std::end(kKinds))
      return Fail("unknown call kind '" + std::string(words[2]) +
                  "' (expected incoming, outgoing, unanswered, busy, congestion or fax)");
    call.kind = kind->kind;
    // Set before the options are read, so that a "ringback=" among them replaces it.
    if (call.kind == CallKind::Unanswered) call.ringback = 6;
    std::size_t first = 3;
    // The direction is a bare word, recognised only straight after "fax"; anywhere else it fails
    // as an option without '='. When it is left out, call.outgoing keeps its default.
    if (call.kind == CallKind::Fax && words.size() > 3 &&
        (words[3] == "incoming" || words[3] == "outgoing")) {
      call.outgoing = words[3] == "outgoing";
      first = 4;
    }
    for (std::size_t i = first; i < words.size(); ++i) {
      const auto eq = words[i].find('=');
      if (eq == std::string_view::npos || eq == 0)
        return Fail("expected an option KEY=VALUE, not '" + std::string(words[i]) + "'");
      const auto key = words[i].substr(0, eq);
      if (!Accepts(call, key))
        return Fail("a " + std::string(kind->name) +
                    (call.kind == CallKind::Fax ? call.outgoing ? " outgoing" : " incoming" : "") +
                    " call takes no option '" + std::string(key) + "'");
      if (!Option(call, key, words[i].substr(eq + 1))) return false;
    }
    // This and the next check wait until all options are read, since "second=" may stand before
    // the "answer=" or "talk=" it depends on.
    if (!call.answer && !call.second.empty())
      return Fail("second number " + call.second.front().digits +
                  " is dialled after the answer, and the call has answer=no");
    for (const auto &second : call.second)
      if (second.atSeconds >= call.talkSeconds)
        return Fail("second number " + second.digits + " at " + Fmt(second.atSeconds) +
                    " s comes after the end of the talk (" + Fmt(call.talkSeconds) + " s)");
    return true;
  }

 private:
  int number_;
  std::string *error_;
};

}  // namespace

// An empty text is no failure: it gives a scenario with neither calls nor an end.
std::optional<Scenario> ParseScenario(std::string_view text, std::string *error) {
  Scenario scenario;
  int number = 0;
  int endLine = 0;
  std::size_t secondNumbers = 0;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    ++number;
    line = settings::WithoutComment(line, "#");  // a '#' within a word is a key (dial=*21#)
    const auto words = Words(line);
    if (words.empty()) continue;
    LineParser parser(number, error);
    if (words[0] == "end") {
      // Fail runs for its message; the comma then drops its false, and nullopt is returned.
      if (words.size() != 2) return parser.Fail("expected 'end SECONDS'"), std::nullopt;
      const auto end = Seconds(words[1]);
      if (!end) return parser.Fail("'" + std::string(words[1]) + "' is not a time in seconds"), std::nullopt;
      // "end" may stand before, between or after the calls, so it is compared with them only after
      // the loop.
      if (scenario.endSeconds) return parser.Fail("a second 'end'"), std::nullopt;
      scenario.endSeconds = *end;
      endLine = number;
      continue;
    }
    if (words[0] != "at")
      return parser.Fail("expected 'at SECONDS KIND [OPTIONS]' or 'end SECONDS', not '" +
                         std::string(words[0]) + "'"),
             std::nullopt;
    if (scenario.calls.size() == kMaxCalls)
      return parser.Fail("a scenario has at most " + std::to_string(kMaxCalls) + " calls"), std::nullopt;
    ScenarioCall call;
    if (!parser.Call(words, call)) return std::nullopt;
    secondNumbers += call.second.size();
    if (secondNumbers > kMaxSecondNumbersInAll)
      return parser.Fail("a scenario has at most " + std::to_string(kMaxSecondNumbersInAll) +
                         " second numbers in all"),
             std::nullopt;
    // Equal times pass, and LineSimulator then moves the later call to 3 s after the line is free.
    // Comparing with the last call is enough, because those before it were checked in the same
    // way.
    if (!scenario.calls.empty() && call.atSeconds < scenario.calls.back().atSeconds)
      return parser.Fail("the call at " + Fmt(call.atSeconds) + " s comes before the one above it (at " +
                         Fmt(scenario.calls.back().atSeconds) + " s); list calls in time order"),
             std::nullopt;
    scenario.calls.push_back(std::move(call));
  }
  // The calls are in time order, so the last one stands for all. A call starting exactly at the
  // end is refused too.
  if (scenario.endSeconds && !scenario.calls.empty() &&
      scenario.calls.back().atSeconds >= *scenario.endSeconds) {
    // The loop's parsers are gone and number has reached the last line, so a new parser takes the
    // line stored with the call.
    LineParser parser(scenario.calls.back().line, error);
    return parser.Fail("the call at " + Fmt(scenario.calls.back().atSeconds) + " s starts after the end at " +
                       Fmt(*scenario.endSeconds) + " s (line " + std::to_string(endLine) + ")"),
           std::nullopt;
  }
  return scenario;
}

const char *CallKindName(CallKind kind) {
  for (const auto &k : kKinds)
    if (k.kind == kind) return k.name.data();
  return "?";
}

// Writes the kind and its options but not the "at SECONDS" in front. Only options that the call's
// kind accepts are written, so that Call can read them back.
std::string DescribeCall(const ScenarioCall &call) {
  std::string text = CallKindName(call.kind);
  auto add = [&](const std::string &option) { text += ' ' + option; };
  // The conversation of an answered call, with the numbers the line's side dials during it.
  auto conversation = [&] {
    add("talk=" + Fmt(call.talkSeconds));
    for (const auto &second : call.second) add("second=" + second.digits + "@" + Fmt(second.atSeconds));
    add(call.hangup == Hangup::Far ? "hangup=far" : "hangup=near");
  };
  switch (call.kind) {
    case CallKind::Incoming:
      // Without a caller ID its time means nothing, so cid is left out as well.
      if (!call.callerId.empty()) {
        add("callerid=" + call.callerId);
        add(call.callerIdTime == CallerIdTime::Before ? "cid=before" : "cid=between");
      }
      add("rings=" + std::to_string(call.rings));
      add(call.answer ? "answer=yes" : "answer=no");
      // An unanswered call has no conversation to describe, and Call would refuse a "second="
      // beside answer=no.
      if (call.answer) conversation();
      break;
    case CallKind::Outgoing:
      // An empty dial would be written as "dial=", which IsDialString refuses, so text meant to be
      // read back needs the number filled in.
      add("dial=" + call.dial);
      add("ringback=" + std::to_string(call.ringback));
      conversation();
      break;
    case CallKind::Unanswered:
      add("dial=" + call.dial);
      add("ringback=" + std::to_string(call.ringback));
      break;
    case CallKind::Busy:
    case CallKind::Congestion:
      add("dial=" + call.dial);
      add("tone=" + Fmt(call.toneSeconds));
      break;
    case CallKind::Fax:
      if (call.outgoing) {
        // The direction must come before the options, where Call looks for it.
        add("outgoing dial=" + call.dial);
        add("ringback=" + std::to_string(call.ringback));
      } else {
        add("incoming rings=" + std::to_string(call.rings));
      }
      add("duration=" + Fmt(call.durationSeconds));
      break;
  }
  return text;
}

}  // namespace quorvel::sim
