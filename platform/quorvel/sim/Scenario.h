// The calls a simulated line carries, as a small text, one call per line:
//
//   # time in seconds from the start of the line, then the kind of call and its options
//   at 2   incoming   callerid=11987654321 rings=3 talk=40
//   at 60  outgoing   dial=5551234 ringback=2 talk=30 hangup=near
//   at 120 unanswered dial=5550000 ringback=6
//   at 170 busy       dial=5559999 tone=4
//   at 185 congestion dial=5559998
//   at 200 fax        incoming rings=2 duration=20
//   at 240 outgoing   dial=5551111 talk=50 second=5552222@20
//   at 320 incoming   callerid=4133334444 talk=30 second=21@6
//   end 400
//
// Kinds and the options each takes (seconds may have decimals):
//   incoming    callerid=DIGITS|private|unavailable  cid=between|before  rings=N  answer=yes|no
//               talk=S  second=DIGITS@S (repeatable)  hangup=far|near
//   outgoing    dial=DIGITS  ringback=N  talk=S  second=DIGITS@S (repeatable)  hangup=far|near
//   unanswered  dial=DIGITS  ringback=N
//   busy        dial=DIGITS  tone=S
//   congestion  dial=DIGITS  tone=S
//   fax         incoming|outgoing (default incoming)  rings=N  dial=DIGITS  ringback=N  duration=S
// second=DIGITS@S: digits the line's side dials S seconds after the answer (an extension, a menu choice,
// a further number), in the conversation's first pause from then; S is less than the talk, and a call
// with answer=no takes none. The talk goes on around them and lasts until the last one is dialled.
// A scenario has at most 2000 calls, a call at most 10 second numbers and the scenario 2000 in all.
// Times are kept to the millisecond; talk, tone and duration are at most 21600 s. "end S" ends the line
// at S seconds (default: 10 s after the last call). Calls are listed in the order of their start; a call
// that would start while the previous one is still on the line starts 3 s after it ends. '#' starts a
// comment at the start of a line or after a blank; within a word it is a key (dial=*21#).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::sim {

enum class CallKind { Incoming, Outgoing, Unanswered, Busy, Congestion, Fax };
enum class Hangup { Far, Near };
enum class CallerIdTime { Between, Before };

struct SecondNumber {
  std::string digits;
  double atSeconds = 0;  // from the answer
};

struct ScenarioCall {
  int line = 0;  // line of the scenario text it came from (0 for drawn calls)
  double atSeconds = 0;
  CallKind kind = CallKind::Incoming;
  bool outgoing = false;  // fax only: the line's side sends the fax
  std::string callerId;   // digits, "private", "unavailable", or empty for none
  CallerIdTime callerIdTime = CallerIdTime::Between;
  int rings = 2;
  bool answer = true;
  std::string dial;  // empty: a number drawn from the seed
  int ringback = 2;
  double talkSeconds = 30;
  std::vector<SecondNumber> second;
  Hangup hangup = Hangup::Far;
  double toneSeconds = 5;
  double durationSeconds = 20;
};

struct Scenario {
  std::vector<ScenarioCall> calls;
  std::optional<double> endSeconds;
};

// Parses a scenario; on failure returns nullopt and sets *error to one line that starts with
// "line N: " naming the scenario line at fault.
std::optional<Scenario> ParseScenario(std::string_view text, std::string *error);

const char *CallKindName(CallKind kind);

// The call in scenario syntax, every option spelt out ("incoming callerid=123 cid=between rings=2 ...").
std::string DescribeCall(const ScenarioCall &call);

}  // namespace quorvel::sim
