#include "platform/quorvel/sim/CallPlanner.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace quorvel::sim {
namespace {

constexpr int kLineToneHz = 425;

std::int64_t Ms(double seconds) {
  return static_cast<std::int64_t>(std::llround(seconds * 1000.0));
}

Signal Tone(int frequency, int level, int on = 0, int off = 0, int on2 = 0, int off2 = 0) {
  Signal sound;
  sound.type = SignalType::Tone;
  sound.frequency1 = frequency;
  sound.level1 = level;
  sound.cadence[0] = on;
  sound.cadence[1] = off;
  sound.cadence[2] = on2;
  sound.cadence[3] = off2;
  sound.repeat = on > 0;
  return sound;
}

class Planner {
 public:
  Planner(CallPlan &plan, Rng &rng) : plan_(plan), rng_(rng) {}

  void Add(std::int64_t start, std::int64_t end, std::string kind, std::string details, Signal signal = {}) {
    plan_.segments.push_back({{start, end, std::move(kind), std::move(details)}, signal});
  }
  void Mark(std::int64_t at, std::string kind, std::string details = {}) {
    Add(at, at, std::move(kind), std::move(details));
  }

  // Off-hook: the exchange's dial tone until the first digit. Returns when the first digit may start.
  std::int64_t DialTone(std::int64_t t) {
    const std::int64_t length = rng_.Between(1000, 3000);
    Add(t, t + length, "dialtone", {}, Tone(kLineToneHz, static_cast<int>(rng_.Between(-16, -10))));
    return t + length + rng_.Between(50, 150);
  }

  // A person dialling: 80-100 ms per digit and between digits, with short pauses between the groups
  // of the number (before the last four digits and the four before them), kept under a second.
  std::int64_t Dial(std::int64_t t, const std::string &number) {
    // -6 to -10 dBm0 for each tone: the low group at `level`, the high group `twist` dB above it.
    const int twist = static_cast<int>(rng_.Between(0, 2));
    const int level = static_cast<int>(rng_.Between(-10, -6 - twist));
    const std::int64_t first = t;
    std::int64_t lastEnd = t;
    const auto length = static_cast<std::ptrdiff_t>(number.size());
    for (std::ptrdiff_t i = 0; i < length; ++i) {
      if (i > 0 && (i == length - 4 || i == length - 8)) t += rng_.Between(300, 700);
      const std::int64_t on = rng_.Between(80, 100);
      Digit(t, on, number[static_cast<std::size_t>(i)], level, twist);
      lastEnd = t + on;
      t = lastEnd + rng_.Between(80, 100);
    }
    Add(first, lastEnd, "dial", number);
    return t;
  }

  void Digit(std::int64_t t, std::int64_t on, char digit, int level, int twist) {
    Signal sound;
    sound.type = SignalType::Dtmf;
    sound.digit = digit;
    sound.level = level;
    sound.twist = twist;
    Add(t, t + on, "dtmf", std::string(1, digit), sound);
  }

  // The caller id as the exchange sends it: "A" + number + "C", or "B" + reason + "C", 70 ms on, 70 off.
  std::int64_t CallerId(std::int64_t t, const std::string &callerId) {
    std::string sequence = callerId == "private"       ? "B10C"
                           : callerId == "unavailable" ? "B00C"
                                                       : "A" + callerId + "C";
    const int level = static_cast<int>(rng_.Between(-10, -6));
    const std::int64_t first = t;
    for (char c : sequence) {
      Digit(t, 70, c, level, 0);
      t += 140;
    }
    Add(first, t - 70, "callerid", sequence);
    return t - 70;
  }

  // The ringback tone, cycles of 1000 ms on and 4000 ms off. Returns the end of the last tone.
  std::int64_t Ringback(std::int64_t t, int cycles) {
    const int level = static_cast<int>(rng_.Between(-20, -14));
    for (int i = 1; i <= cycles; ++i, t += 5000)
      Add(t, t + 1000, "ringback", std::to_string(i), Tone(kLineToneHz, level));
    return cycles > 0 ? t - 4000 : t;
  }

  // The rings of an incoming call, with the caller id before the first or between the first two.
  // Returns the earliest moment for the pick-up.
  std::int64_t Rings(std::int64_t t, const ScenarioCall &call) {
    std::int64_t cidEnd = t;
    if (!call.callerId.empty() && call.callerIdTime == CallerIdTime::Before)
      t = CallerId(t, call.callerId) + rng_.Between(500, 1000);
    Signal ring;
    ring.type = SignalType::Ring;
    ring.frequency1 = 25;
    ring.level = -10;
    std::int64_t lastEnd = t;
    for (int i = 1; i <= call.rings; ++i) {
      Add(t, t + 1000, "ring", std::to_string(i), ring);
      lastEnd = t + 1000;
      if (i == 1 && !call.callerId.empty() && call.callerIdTime == CallerIdTime::Between)
        cidEnd = CallerId(lastEnd + rng_.Between(400, 800), call.callerId);
      t += 5000;
    }
    return std::max(lastEnd, cidEnd + 200);
  }

  // The conversation of an answered call, incoming or outgoing: turns of one to four phrases of a party,
  // pauses of 0.2-1.5 s within a turn and 0.4-2.5 s between turns (never near the recorder's silence
  // limit), and the further numbers the line's side dials, each at its time or in the first pause after
  // it. Every number is dialled in full: one due after the last phrase follows it, and the talk lasts
  // until the last digit rather than hanging up over it. Returns its end.
  std::int64_t Talk(std::int64_t answer, const ScenarioCall &call, Voice first) {
    const std::int64_t end = answer + Ms(call.talkSeconds);
    if (end <= answer) return answer;
    auto second = call.second;
    std::sort(second.begin(), second.end(), [](auto &a, auto &b) { return a.atSeconds < b.atSeconds; });
    std::size_t nextSecond = 0;
    const int f0[2] = {Pitch(), Pitch()};
    const int level[2] = {static_cast<int>(rng_.Between(-22, -18)), static_cast<int>(rng_.Between(-24, -18))};
    Voice voice = first;
    std::int64_t t = answer + rng_.Between(300, 900);
    std::int64_t quiet = t;  // the end of the last phrase or number
    while (t < end) {
      const int phrases = static_cast<int>(rng_.Between(1, 4));
      for (int p = 0; p < phrases && t < end; ++p) {
        std::int64_t length = rng_.Between(600, 2500);
        if (nextSecond < second.size() && answer + Ms(second[nextSecond].atSeconds) < t + length) {
          quiet = Dial(std::max(t, answer + Ms(second[nextSecond].atSeconds)), second[nextSecond].digits);
          t = quiet + rng_.Between(800, 2000);
          ++nextSecond;
          break;
        }
        if (end - t < 400) {
          t = end;
          break;
        }
        length = std::min(length, end - t);
        Signal speech;
        speech.type = SignalType::Speech;
        speech.voice = voice;
        const int v = voice == Voice::Near ? 0 : 1;
        speech.frequency1 = f0[v];
        speech.level = level[v];
        speech.seed = rng_.Fork();
        Add(t, t + length, "speech", voice == Voice::Near ? "near" : "far", speech);
        quiet = t + length;
        t = quiet + rng_.Between(200, 1500);
      }
      voice = voice == Voice::Near ? Voice::Far : Voice::Near;
      t += rng_.Between(200, 1000);
    }
    for (; nextSecond < second.size(); ++nextSecond) {
      const std::int64_t due = answer + Ms(second[nextSecond].atSeconds);
      quiet = Dial(std::max(due, quiet + rng_.Between(200, 600)), second[nextSecond].digits);
    }
    const std::int64_t talkEnd = std::max(end, quiet);
    Add(answer, talkEnd, "talk", {});
    return talkEnd;
  }

  // The end of an answered call: the far end hanging up leaves the exchange's busy tone on the line until
  // the line's side hangs up too; the line's side hanging up leaves only the idle line.
  std::int64_t HangUp(std::int64_t t, Hangup who) {
    t += rng_.Between(300, 1000);
    Mark(t, "hangup", who == Hangup::Far ? "far" : "near");
    if (who == Hangup::Near) return t;
    const std::int64_t length = rng_.Between(3000, 6000);
    Add(t, t + length, "busy", "hangup",
        Tone(kLineToneHz, static_cast<int>(rng_.Between(-18, -12)), 250, 250));
    return t + length;
  }

  // Fax answer: after 1.8-2.5 s, CED for about 3.3 s, then the modems for the call's duration.
  std::int64_t FaxAnswer(std::int64_t t, double durationSeconds) {
    const int level = static_cast<int>(rng_.Between(-14, -10));
    t += rng_.Between(1800, 2500);
    const std::int64_t ced = rng_.Between(3200, 3400);
    Add(t, t + ced, "ced", {}, Tone(2100, level));
    t += ced + 75;
    const std::int64_t total = Ms(durationSeconds);
    const std::int64_t v21 = std::min<std::int64_t>(total, rng_.Between(1000, 1500));
    Signal modem;
    modem.type = SignalType::Modem;
    modem.level = level;
    modem.modem = Modem::V21Flags;
    modem.seed = rng_.Fork();
    Add(t, t + v21, "modem", "v21", modem);
    const std::int64_t v29 = total - v21 - 75;
    if (v29 <= 0) return t + v21;
    modem.modem = Modem::V29Data;
    modem.seed = rng_.Fork();
    Add(t + v21 + 75, t + total, "modem", "v29", modem);
    return t + total;
  }

  int Pitch() { return static_cast<int>(rng_.Chance(0.5) ? rng_.Between(95, 140) : rng_.Between(175, 240)); }

  std::string Number() {
    std::string number = rng_.Chance(0.3) ? "0" + std::to_string(rng_.Between(11, 99)) : "";
    number += std::to_string(rng_.Between(2, 9));
    for (int i = 0; i < 6; ++i) number += static_cast<char>('0' + rng_.Between(0, 9));
    return number;
  }

 private:
  CallPlan &plan_;
  Rng &rng_;
};

}  // namespace

CallPlan PlanCall(ScenarioCall call, std::int64_t startMs, Rng &rng) {
  CallPlan plan;
  plan.startMs = startMs;
  Planner p(plan, rng);
  const bool dials = call.kind != CallKind::Incoming && (call.kind != CallKind::Fax || call.outgoing);
  if (dials && call.dial.empty()) call.dial = p.Number();
  std::int64_t t = startMs, end = startMs;
  switch (call.kind) {
    case CallKind::Incoming: {
      t = p.Rings(t, call);
      if (!call.answer) {
        end = t + 4000;
        p.Mark(end, "hangup", "far");
        break;
      }
      t += rng.Between(500, 2500);
      p.Mark(t, "answer");
      end = p.HangUp(p.Talk(t, call, Voice::Near), call.hangup);
      break;
    }
    case CallKind::Outgoing: {
      t = p.Dial(p.DialTone(t), call.dial) + rng.Between(1000, 3000);
      if (call.ringback > 0) t = p.Ringback(t, call.ringback) + rng.Between(500, 3000);
      p.Mark(t, "answer");
      end = p.HangUp(p.Talk(t, call, Voice::Far), call.hangup);
      break;
    }
    case CallKind::Unanswered: {
      t = p.Dial(p.DialTone(t), call.dial) + rng.Between(1000, 3000);
      end = p.Ringback(t, call.ringback) + rng.Between(1000, 3500);
      p.Mark(end, "hangup", "near");
      break;
    }
    case CallKind::Busy:
    case CallKind::Congestion: {
      t = p.Dial(p.DialTone(t), call.dial) + rng.Between(800, 2500);
      const int level = static_cast<int>(rng.Between(-18, -12));
      const auto tone = call.kind == CallKind::Busy ? Tone(kLineToneHz, level, 250, 250)
                                                    : Tone(kLineToneHz, level, 750, 250, 250, 250);
      end = t + Ms(call.toneSeconds);
      p.Add(t, end, call.kind == CallKind::Busy ? "busy" : "congestion", {}, tone);
      p.Mark(end, "hangup", "near");
      break;
    }
    case CallKind::Fax: {
      if (call.outgoing) {
        t = p.Dial(p.DialTone(t), call.dial);
        // The calling fax sends CNG from the end of dialling until it hears the answer's CED.
        const std::int64_t cngFrom = t + rng.Between(300, 800);
        t += rng.Between(1500, 3000);
        if (call.ringback > 0) t = p.Ringback(t, call.ringback) + rng.Between(500, 3000);
        p.Mark(t, "answer");
        const std::size_t before = plan.segments.size();
        end = p.FaxAnswer(t, call.durationSeconds);
        const std::int64_t cedAt = plan.segments[before].truth.startMs;
        const int level = static_cast<int>(rng.Between(-14, -10));
        int n = 1;
        for (std::int64_t c = cngFrom; c + 100 < cedAt; c += 3500, ++n)
          p.Add(c, std::min(c + 500, cedAt), "cng", std::to_string(n), Tone(1100, level));
      } else {
        t = p.Rings(t, call) + rng.Between(500, 2500);
        p.Mark(t, "answer");
        end = p.FaxAnswer(t, call.durationSeconds);
      }
      break;
    }
  }
  std::stable_sort(
      plan.segments.begin(), plan.segments.end(),
      [](const PlannedSegment &a, const PlannedSegment &b) { return a.truth.startMs < b.truth.startMs; });
  for (const auto &segment : plan.segments) end = std::max(end, segment.truth.endMs);
  plan.endMs = end;
  plan.call = call;
  plan.segments.push_back({{startMs, end, "call", DescribeCall(call)}, {}});
  return plan;
}

DemoTraffic::DemoTraffic(std::uint64_t seed) : rng_(seed * 0x2545F4914F6CDD1Dull + 0x1234567) {}

ScenarioCall DemoTraffic::Next() {
  if (bag_.empty()) {
    bag_ = {Entry::Incoming,     Entry::Incoming,   Entry::Outgoing, Entry::Outgoing,
            Entry::SecondNumber, Entry::Unanswered, Entry::Busy,     Entry::Congestion,
            Entry::FaxIn,        Entry::FaxOut,     Entry::Short,    Entry::Missed};
    for (std::size_t i = bag_.size() - 1; i > 0; --i)
      std::swap(bag_[i], bag_[static_cast<std::size_t>(rng_.Between(0, static_cast<std::int64_t>(i)))]);
  }
  const Entry entry = bag_.back();
  bag_.pop_back();
  ScenarioCall call;
  call.atSeconds = static_cast<double>(rng_.Between(10, 60));
  call.hangup = rng_.Chance(0.5) ? Hangup::Far : Hangup::Near;
  call.talkSeconds = static_cast<double>(rng_.Between(15, 120));
  auto callerId = [&] {
    const double r = rng_.Unit();
    if (r < 0.6) {
      std::string number = std::to_string(rng_.Between(11, 99)) + (rng_.Chance(0.6) ? "9" : "");
      for (int i = 0; i < 8; ++i) number += static_cast<char>('0' + rng_.Between(0, 9));
      call.callerId = number;
    } else if (r < 0.7) {
      call.callerId = rng_.Chance(0.5) ? "private" : "unavailable";
    }
    call.callerIdTime = rng_.Chance(0.25) ? CallerIdTime::Before : CallerIdTime::Between;
  };
  switch (entry) {
    case Entry::Incoming:
    case Entry::Short:
    case Entry::Missed:
      call.kind = CallKind::Incoming;
      callerId();
      call.rings = static_cast<int>(rng_.Between(1, 5));
      if (entry == Entry::Short) call.talkSeconds = static_cast<double>(rng_.Between(4, 10));
      if (entry == Entry::Missed) call.answer = false, call.rings = static_cast<int>(rng_.Between(3, 8));
      break;
    case Entry::Outgoing:
    case Entry::SecondNumber:
      call.kind = CallKind::Outgoing;
      call.ringback = static_cast<int>(rng_.Between(1, 4));
      if (entry == Entry::SecondNumber) {
        call.talkSeconds = static_cast<double>(rng_.Between(40, 120));
        std::string number = std::to_string(rng_.Between(2, 9));
        for (int i = 0; i < 6; ++i) number += static_cast<char>('0' + rng_.Between(0, 9));
        call.second.push_back({number, static_cast<double>(rng_.Between(
                                           12, static_cast<std::int64_t>(call.talkSeconds) - 20))});
      }
      break;
    case Entry::Unanswered:
      call.kind = CallKind::Unanswered;
      call.ringback = static_cast<int>(rng_.Between(3, 8));
      break;
    case Entry::Busy:
    case Entry::Congestion:
      call.kind = entry == Entry::Busy ? CallKind::Busy : CallKind::Congestion;
      call.toneSeconds = static_cast<double>(rng_.Between(3, 8));
      break;
    case Entry::FaxIn:
    case Entry::FaxOut:
      call.kind = CallKind::Fax;
      call.outgoing = entry == Entry::FaxOut;
      call.rings = static_cast<int>(rng_.Between(1, 3));
      call.ringback = static_cast<int>(rng_.Between(1, 3));
      call.durationSeconds = static_cast<double>(rng_.Between(15, 60));
      break;
  }
  return call;
}

}  // namespace quorvel::sim
