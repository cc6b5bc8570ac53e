/*
 * Pins down three conversions: text to integer, integer to text, and times to text. The integer
 * cases are a table run through one parameterized test, where an empty value means that the
 * conversion must fail. The time tests share a fixture that fixes the time locale, and LocalTime
 * builds their inputs in the machine's own time zone. TimeToStr is called without an argument, so
 * its test puts a manual clock in place of the real one.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>

#include "platform/timing/Clock.h"
#include "platform/vcl/SysUtils.h"

namespace vcl {
namespace {

struct IntCase {
  std::string text;
  std::optional<int> value;  // nothing: the conversion fails
};

// GoogleTest finds this by argument-dependent lookup and prints the text of a failing case instead
// of raw bytes, so it must stay in the namespace of IntCase.
void PrintTo(const IntCase &c, std::ostream *os) {
  *os << ::testing::PrintToString(c.text);
}

class StrToIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(StrToIntTest, ConvertsOrRaisesTheFrameworkError) {
  const IntCase &c = GetParam();
  if (c.value) {
    EXPECT_EQ(StrToInt(c.text), *c.value);
    int v = 0;
    EXPECT_TRUE(TryStrToInt(c.text, v));
    EXPECT_EQ(v, *c.value);
  } else {
    // An exception of another type is not caught here and fails the test; the message must quote
    // the input unchanged, blanks included.
    try {
      StrToInt(c.text);
      ADD_FAILURE() << "no error for '" << c.text << "'";
    } catch (const EConvertError &e) {
      EXPECT_EQ(std::string(e.what()), "'" + c.text + "' is not a valid integer value");
    }
    EXPECT_EQ(StrToIntDef(c.text, 77), 77);
  }
}

// Hexadecimal digits fill the 32 bits before the sign is applied: $FFFFFFFF is -1, so -$FFFFFFFF
// is 1. Leading zeros do not count towards the size, so $000000010 is 16, while $100000000 needs a
// 33rd bit and fails. Blanks may stand before the sign but not after it, and a UTF-8 no-break
// space is not a blank.
INSTANTIATE_TEST_SUITE_P(
    Texts, StrToIntTest,
    ::testing::Values(
        // Decimal, with blanks and signs in front.
        IntCase{"8", 8}, IntCase{" 8", 8}, IntCase{"\t\r\n 8", 8}, IntCase{"+8", 8}, IntCase{"-8", -8},
        IntCase{"0", 0}, IntCase{"-0", 0}, IntCase{"00012", 12}, IntCase{"-36", -36},
        // Hexadecimal after $, x, X, 0x and 0X, with a sign before the prefix.
        IntCase{"$1F", 31}, IntCase{"x1f", 31}, IntCase{"X1F", 31}, IntCase{"0x1F", 31}, IntCase{"0X1F", 31},
        IntCase{"-$10", -16}, IntCase{"+$10", 16},
        // The 32-bit range: decimal values must fit, hexadecimal ones wrap through the sign bit.
        IntCase{"2147483647", 2147483647}, IntCase{"2147483648", std::nullopt},
        IntCase{"-2147483648", INT32_MIN}, IntCase{"-2147483649", std::nullopt},
        IntCase{"4294967296", std::nullopt}, IntCase{"$7FFFFFFF", 2147483647},
        IntCase{"$80000000", INT32_MIN}, IntCase{"$FFFFFFFF", -1}, IntCase{"-$FFFFFFFF", 1},
        IntCase{"$000000010", 16}, IntCase{"$100000000", std::nullopt},
        // Nothing may follow, and something must be there.
        IntCase{"8 ", std::nullopt}, IntCase{"", std::nullopt}, IntCase{"-", std::nullopt},
        IntCase{"+", std::nullopt}, IntCase{" ", std::nullopt}, IntCase{"abc", std::nullopt},
        IntCase{"1e3", std::nullopt}, IntCase{"12a", std::nullopt}, IntCase{"$", std::nullopt},
        IntCase{"0x", std::nullopt}, IntCase{"$G", std::nullopt}, IntCase{"+-8", std::nullopt},
        IntCase{"- 8", std::nullopt}, IntCase{"1.5", std::nullopt},
        IntCase{"\xC2\xA0"
                "8",
                std::nullopt}));

TEST(IntToStrTest, WritesPlainDecimal) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-36), "-36");
  EXPECT_EQ(IntToStr(INT32_MIN), "-2147483648");
  // 2^40 does not fit in 32 bits, so the value must keep its 64-bit type on the way.
  EXPECT_EQ(IntToStr(std::int64_t{1} << 40), "1099511627776");
}

// A local time of day, as the clock of the machine shows it.
WallTime LocalTime(int year, int month, int day, int hour, int minute, int second, int millis = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime find out whether daylight saving time applies on that date; a
  // fixed 0 could shift the hour.
  tm.tm_isdst = -1;
  // mktime counts whole seconds, so the milliseconds are added afterwards.
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(millis);
}

class TimeFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *current = std::setlocale(LC_TIME, nullptr);
    // Copied, because the next setlocale call may overwrite the string behind the pointer.
    saved_ = current ? current : "C";
    std::setlocale(LC_TIME, "C");
  }
  void TearDown() override { std::setlocale(LC_TIME, saved_.c_str()); }

 private:
  std::string saved_;
};

struct FormatCase {
  const char *format;
  int hour, minute;
  const char *expected;
};

TEST_F(TimeFormatTest, FormatDateTimeTokens) {
  const FormatCase cases[] = {
      // Minutes, not the month, right after an hour: the file names of the recordings.
      {"yyyymmddhhmmss", 9, 5, "20240303090507"},
      {"yyyy-mm-dd hh:nn:ss.zzz", 9, 5, "2024-03-03 09:05:07.250"},
      {"d/m/yy h:n:s z", 9, 5, "3/3/24 9:5:7 250"},
      {"hh:mm", 9, 5, "09:05"},
      {"mm", 9, 5, "03"},
      {"h:mm am/pm", 9, 5, "9:05 am"},
      {"hh:nn AM/PM", 15, 30, "03:30 PM"},
      {"h a/p", 0, 10, "12 a"},
      {"'Hoje' dd", 9, 5, "Hoje 03"},
      {"\"mm\" mm", 9, 5, "mm 03"},
      {"yy", 9, 5, "24"},
  };
  for (const FormatCase &c : cases) {
    // Month 3 and minute 5 differ, so the text shows which one mm gave: in yyyymmddhhmmss the
    // first mm gives 03 and the one after hh gives 05.
    EXPECT_EQ(FormatDateTime(c.format, LocalTime(2024, 3, 3, c.hour, c.minute, 7, 250)), c.expected)
        << c.format;
  }
}

TEST_F(TimeFormatTest, TimeToStrShowsTheClocksTimeOfDayWithoutDate) {
  timing::ScopedManualClock clock(LocalTime(2024, 3, 3, 23, 59, 59, 500));
  EXPECT_EQ(TimeToStr(), "23:59:59");
  clock->Advance(400);
  EXPECT_EQ(TimeToStr(), "23:59:59");  // the same second
  clock->Advance(100);
  // 500 + 400 + 100 ms complete the second, so the clock stands exactly at midnight.
  EXPECT_EQ(TimeToStr(), "00:00:00");  // past midnight: nothing tells the days apart
  clock->SetWallTime(LocalTime(2024, 3, 4, 9, 15, 40));
  EXPECT_EQ(TimeToStr(), "09:15:40");
}

}  // namespace
}  // namespace vcl
