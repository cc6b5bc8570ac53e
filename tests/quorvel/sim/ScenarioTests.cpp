// The scenario text: what it describes, what it refuses (naming the line), and that a call written out
// by DescribeCall reads back as the same call.
#include <gtest/gtest.h>
#include <ostream>

#include "platform/quorvel/sim/Scenario.h"

namespace quorvel::sim {
namespace {

constexpr const char *kExample =
    R"(# time in seconds from the start of the line, then the kind of call and its options
at 2   incoming  callerid=11987654321 rings=3 talk=40 second=21@12.5  # an extension, dialled after the answer
at 60  outgoing  dial=5551234 ringback=2 talk=30
at 120 unanswered dial=5550000 ringback=6
at 170 busy       dial=5559999
at 200 fax        incoming rings=2 duration=20
at 240 outgoing  dial=5551111 talk=50 second=5552222@20   # a second number dialled 20 s into the talk
at 320 incoming  rings=2 talk=8                          # shorter than the recorder's minimum
at 330.5 fax outgoing dial=0800123 ringback=0 duration=12.5
at 360 incoming callerid=private cid=before rings=1 answer=no
at 400 congestion tone=2
end 500
)";

TEST(Scenario, ReadsEveryKindOfCallWithItsOptions) {
  std::string error;
  const auto scenario = ParseScenario(kExample, &error);
  ASSERT_TRUE(scenario) << error;
  // The ten "at" lines; the comment line and "end" do not count as calls.
  ASSERT_EQ(scenario->calls.size(), 10u);
  ASSERT_TRUE(scenario->endSeconds);
  EXPECT_EQ(*scenario->endSeconds, 500);

  const auto &in = scenario->calls[0];
  EXPECT_EQ(in.line, 2);
  EXPECT_EQ(in.kind, CallKind::Incoming);
  EXPECT_EQ(in.atSeconds, 2);
  EXPECT_EQ(in.callerId, "11987654321");
  // The line has no cid option, so this checks the default: the caller id goes between the first
  // two rings.
  EXPECT_EQ(in.callerIdTime, CallerIdTime::Between);
  EXPECT_EQ(in.rings, 3);
  EXPECT_EQ(in.talkSeconds, 40);
  ASSERT_EQ(in.second.size(), 1u);
  EXPECT_EQ(in.second[0].digits, "21");
  // Comparing for exact equality works because 12.5, like the 330.5 below, has an exact binary
  // form.
  EXPECT_EQ(in.second[0].atSeconds, 12.5);

  const auto &unanswered = scenario->calls[2];
  EXPECT_EQ(unanswered.kind, CallKind::Unanswered);
  EXPECT_EQ(unanswered.dial, "5550000");
  EXPECT_EQ(unanswered.ringback, 6);

  const auto &second = scenario->calls[5];
  ASSERT_EQ(second.second.size(), 1u);
  EXPECT_EQ(second.second[0].digits, "5552222");
  EXPECT_EQ(second.second[0].atSeconds, 20);
  EXPECT_EQ(second.line, 7);

  const auto &faxOut = scenario->calls[7];
  EXPECT_EQ(faxOut.kind, CallKind::Fax);
  EXPECT_TRUE(faxOut.outgoing);
  EXPECT_EQ(faxOut.atSeconds, 330.5);
  // Zero is a valid count for a fax, which may be answered without ringback, while an unanswered
  // call with ringback=0 is refused.
  EXPECT_EQ(faxOut.ringback, 0);
  EXPECT_EQ(faxOut.durationSeconds, 12.5);
  EXPECT_FALSE(scenario->calls[4].outgoing);

  const auto &missed = scenario->calls[8];
  EXPECT_EQ(missed.callerId, "private");
  EXPECT_EQ(missed.callerIdTime, CallerIdTime::Before);
  EXPECT_FALSE(missed.answer);

  EXPECT_EQ(scenario->calls[9].kind, CallKind::Congestion);
  EXPECT_EQ(scenario->calls[9].toneSeconds, 2);
  EXPECT_TRUE(scenario->calls[9].dial.empty());  // drawn when played
}

TEST(Scenario, AnEmptyTextIsAnIdleLine) {
  std::string error;
  // Covers a comment, an empty line and a line of blanks. The result is a scenario without calls,
  // which is distinct from the empty optional that reports an error.
  const auto scenario = ParseScenario("# nothing but a comment\n\n   \n", &error);
  ASSERT_TRUE(scenario) << error;
  EXPECT_TRUE(scenario->calls.empty());
}

// '#' is a key of the dial pad as well as the comment mark: a comment begins only after a blank.
TEST(Scenario, AHashWithinANumberIsDialled) {
  std::string error;
  // The first hash follows a digit and belongs to the number; the second follows a blank and
  // starts the comment. Reading tone=2 afterwards shows that the first one did not cut the line.
  const auto scenario = ParseScenario("at 1 busy dial=*21# tone=2  # a service code\n", &error);
  ASSERT_TRUE(scenario) << error;
  EXPECT_EQ(scenario->calls[0].dial, "*21#");
  EXPECT_EQ(scenario->calls[0].toneSeconds, 2);
}

// Times finer than the millisecond the line plays to: read as the millisecond they round to, so that a
// described call reads back with the same times.
constexpr const char *kFineTimes = R"(
at 1.0004 incoming talk=10.0006 second=1@10.0004 second=2@3.33349
at 20.0005 outgoing talk=7.9996 second=3@7.9984
)";

TEST(Scenario, DescribedCallsReadBackTheSame) {
  for (const char *text : {kExample, kFineTimes}) {
    std::string error;
    const auto scenario = ParseScenario(text, &error);
    ASSERT_TRUE(scenario) << error;
    // A copy, because the number may be filled in below before the call is described.
    for (auto call : scenario->calls) {
      // Applies to calls that dial out but name no number, such as the congestion call in the
      // example. Incoming calls and incoming faxes are left alone, as they take no dial option.
      if (call.dial.empty() && call.kind != CallKind::Incoming &&
          !(call.kind == CallKind::Fax && !call.outgoing))
        call.dial = "123";  // as the planner fills it in
      // DescribeCall gives the kind and the options without the time, so the start is put in front
      // to make a full scenario line.
      const std::string line = "at " + std::to_string(call.atSeconds) + " " + DescribeCall(call);
      std::string againError;
      const auto again = ParseScenario(line, &againError);
      ASSERT_TRUE(again) << line << ": " << againError;
      ASSERT_EQ(again->calls.size(), 1u);
      const auto &back = again->calls[0];
      EXPECT_EQ(back.kind, call.kind) << line;
      EXPECT_EQ(back.outgoing, call.outgoing) << line;
      EXPECT_EQ(back.callerId, call.callerId) << line;
      EXPECT_EQ(back.rings, call.rings) << line;
      EXPECT_EQ(back.answer, call.answer) << line;
      // Calls that come in have no number to dial, so theirs must read back empty.
      EXPECT_EQ(back.dial, call.kind == CallKind::Incoming || (call.kind == CallKind::Fax && !call.outgoing)
                               ? ""
                               : call.dial)
          << line;
      EXPECT_EQ(back.ringback, call.ringback) << line;
      // A call that is not answered has no conversation, so its talk time is not required to
      // survive the round trip.
      if (call.answer) {
        EXPECT_EQ(back.talkSeconds, call.talkSeconds) << line;
      }
      ASSERT_EQ(back.second.size(), call.second.size()) << line;
      for (std::size_t i = 0; i < call.second.size(); ++i) {
        EXPECT_EQ(back.second[i].digits, call.second[i].digits) << line;
        // Exact equality holds because the first reading has already rounded to the millisecond:
        // 10.0004 becomes 10 and 3.33349 becomes 3.333, and those values are written out and read
        // again. The numbers are compared by position, so their order has to survive too.
        EXPECT_EQ(back.second[i].atSeconds, call.second[i].atSeconds) << line;
      }
      EXPECT_EQ(back.toneSeconds, call.toneSeconds) << line;
      EXPECT_EQ(back.durationSeconds, call.durationSeconds) << line;
    }
  }
}

// What a scenario may hold is bounded (each line keeps its scenario while it plays): at the bound it is
// read whole; one call or further number more is refused at the line that goes over it.
TEST(Scenario, HoldsAtMostTwoThousandCallsAndSecondNumbers) {
  const std::string call = "at 0 busy\n";
  // One call with " second=1@1" up to " second=10@10", the most a single call may have. The long
  // talk keeps all ten before its end. Two hundred such lines make exactly 2000 numbers while
  // staying far below the limit on calls.
  const std::string withTen = "at 0 outgoing talk=300" + [] {
    std::string s;
    for (int i = 1; i <= 10; ++i) s += " second=" + std::to_string(i) + "@" + std::to_string(i);
    return s;
  }() + "\n";
  auto times = [](const std::string &line, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += line;
    return text;
  };
  // Pairs at and just over each bound. The calls all say "at 0", which is accepted since equal
  // times are still in order. The case with a comment and a blank line shows that 2000 counts
  // calls, not lines of text, and the last case that second numbers are summed over the whole
  // scenario.
  const struct {
    std::string text;
    std::size_t calls;    // read, or 0 when refused
    std::string refusal;  // the error then
  } cases[] = {
      {times(call, 2000) + "end 100000\n", 2000, ""},
      {times(call, 2001), 0, "line 2001: a scenario has at most 2000 calls"},
      {"# a comment\n\n" + times(call, 2000) + "end 100000\n", 2000, ""},
      {times(withTen, 200), 200, ""},
      {times(withTen, 200) + "at 0 incoming second=1@1\n", 0,
       "line 201: a scenario has at most 2000 second numbers in all"},
  };
  for (const auto &c : cases) {
    std::string error;
    const auto scenario = ParseScenario(c.text, &error);
    EXPECT_EQ(scenario ? scenario->calls.size() : 0u, c.calls) << c.refusal;
    // For accepted texts the refusal is empty, so this also checks that a successful parse leaves
    // no error behind.
    EXPECT_EQ(error, c.refusal);
  }
}

struct BadScenario {
  const char *text;
  const char *line;  // the "line N: " the error must start with
  const char *says;  // a part of the error
};

// Without it googletest would show the parameter as raw bytes. The line and the expected phrase
// are enough to tell the cases apart.
void PrintTo(const BadScenario &c, std::ostream *os) {
  *os << c.line << c.says;
}

class ScenarioErrors : public testing::TestWithParam<BadScenario> {};

TEST_P(ScenarioErrors, NameTheLineAtFault) {
  const auto &bad = GetParam();
  std::string error;
  EXPECT_FALSE(ParseScenario(bad.text, &error));
  // The prefix has to stand at the very start, while the phrase checked next may be anywhere in
  // the message. The last check keeps the error to a single line.
  EXPECT_EQ(error.rfind(bad.line, 0), 0u) << error;
  EXPECT_NE(error.find(bad.says), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// Several cases sit just outside a bound: rings 0 and 31, a talk half a second over 21600 s, an
// eleventh second number. A second number due exactly when the talk ends is refused as well, and
// the comparison is made after rounding: 10.0001 and 10.0004 both become 10 s, so that call is
// refused although the text puts the number first. Where two lines conflict, as with times out of
// order, the error names the later one.
INSTANTIATE_TEST_SUITE_P(
    , ScenarioErrors,
    testing::Values(
        BadScenario{"at 2 incomng rings=2\n", "line 1: ", "unknown call kind 'incomng'"},
        BadScenario{"# ok\nat 2 incoming\nat x outgoing\n", "line 3: ", "'x' is not a time"},
        BadScenario{"at -1 incoming\n", "line 1: ", "not a time"},
        BadScenario{"at 1e3 incoming\n", "line 1: ", "not a time"},
        BadScenario{"at 2 incoming rings=0\n", "line 1: ", "rings must be"},
        BadScenario{"at 2 incoming rings=31\n", "line 1: ", "rings must be"},
        BadScenario{"at 2 incoming rings=2x\n", "line 1: ", "rings must be"},
        BadScenario{"at 2 unanswered ringback=0\n", "line 1: ", "ringback must be"},
        BadScenario{"at 2 outgoing dial=55a1\n", "line 1: ", "dial must be"},
        BadScenario{"at 2 outgoing dial=\n", "line 1: ", "dial must be"},
        BadScenario{"at 2 incoming callerid=12-34\n", "line 1: ", "callerid must be"},
        BadScenario{"at 2 incoming dial=555\n", "line 1: ", "takes no option 'dial'"},
        BadScenario{"at 2 fax incoming dial=555\n", "line 1: ", "takes no option 'dial'"},
        BadScenario{"at 2 busy talk=30\n", "line 1: ", "takes no option 'talk'"},
        BadScenario{"at 2 outgoing talk=30 second=5552222@30\n", "line 1: ", "after the end of the talk"},
        BadScenario{
            "at 2 outgoing talk=300 second=1@1 second=2@2 second=3@3 second=4@4 second=5@5 second=6@6 "
            "second=7@7 second=8@8 second=9@9 second=10@10 second=11@11\n",
            "line 1: ", "at most 10 second numbers"},
        BadScenario{"at 2 outgoing second=5552222\n", "line 1: ", "second must be"},
        BadScenario{"at 2 incoming second=@5\n", "line 1: ", "second must be"},
        BadScenario{"at 2 incoming talk=20 second=21@20.5\n", "line 1: ", "after the end of the talk"},
        BadScenario{"at 2 incoming talk=10.0004 second=21@10.0001\n",
                    "line 1: ", "second number 21 at 10 s comes after the end of the talk (10 s)"},
        BadScenario{"at 2 incoming answer=no second=21@5\n", "line 1: ", "the call has answer=no"},
        BadScenario{"at 2 unanswered second=21@5\n", "line 1: ", "takes no option 'second'"},
        BadScenario{"at 2 incoming rings\n", "line 1: ", "KEY=VALUE"},
        BadScenario{"at 2 incoming hangup=later\n", "line 1: ", "hangup must be"},
        BadScenario{"at 2\n", "line 1: ", "expected 'at SECONDS KIND"},
        BadScenario{"call 2 incoming\n", "line 1: ", "not 'call'"},
        BadScenario{"at 60 incoming\nat 30 incoming\n", "line 2: ", "list calls in time order"},
        BadScenario{"end 100\nat 150 incoming\n", "line 2: ", "starts after the end at 100 s"},
        BadScenario{"end 1\nend 2\n", "line 2: ", "a second 'end'"},
        BadScenario{"at 2 busy tone=0\n", "line 1: ", "tone must be"},
        BadScenario{"at 2 incoming talk=21600.5\n",
                    "line 1: ", "talk must be a number of seconds up to 21600"}));

}  // namespace
}  // namespace quorvel::sim
