/*
 * Checks that names built from a fourteen-digit start time and a number read back to the same
 * moment, and that malformed names give no stamp. The first test fixes the text of a name, the
 * second passes made names to the reader, and the third gives the reader names it must refuse.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/naming/RecordingName.h"

namespace naming {
namespace {

TEST(RecordingName, TheFirstNameOfASecondHasNoSuffixAndLaterOnesCountFromTwo) {
  EXPECT_EQ(RecordingName("20270102153005"), "Gravacao_20270102153005.wav");
  EXPECT_EQ(RecordingName("20270102153005", 1), "Gravacao_20270102153005.wav");
  EXPECT_EQ(RecordingName("20270102153005", 2), "Gravacao_20270102153005_2.wav");
  EXPECT_EQ(RecordingName("20270102153005", 12), "Gravacao_20270102153005_12.wav");
}

TEST(RecordingName, EveryNameMadeReadsBackToItsSecond) {
  // 1 gives the plain name, 2 and 10 give suffixes of one and two digits, so the reader must
  // accept all three shapes. Second 60 is still in range here, while the table below refuses 61.
  for (int n : {1, 2, 10}) {
    const auto stamp = RecordingStampOf(RecordingName("20271231235960", n));
    ASSERT_TRUE(stamp) << n;
    EXPECT_EQ(stamp->year, 2027);
    EXPECT_EQ(stamp->month, 12);
    EXPECT_EQ(stamp->day, 31);
    EXPECT_EQ(stamp->hour, 23);
    EXPECT_EQ(stamp->minute, 59);
    EXPECT_EQ(stamp->second, 60);
  }
}

TEST(RecordingName, NamesThatDoNotCarryAStartAreRefused) {
  struct Case {
    const char *name;
    const char *why;
  } const cases[] = {
      {"", "empty"},
      {"Gravacao_2027010215300.wav", "thirteen digits"},
      {"Gravacao_2027010215300x.wav", "a letter among the digits"},
      {"gravacao_20270102153005.wav", "another prefix"},
      {"x/Gravacao_20270102153005.wav", "a folder before the name"},
      {"Gravacao_20270002153005.wav", "month 0"},
      {"Gravacao_20271302153005.wav", "month 13"},
      {"Gravacao_20270100153005.wav", "day 0"},
      {"Gravacao_20270132153005.wav", "day 32"},
      {"Gravacao_20270102243005.wav", "hour 24"},
      {"Gravacao_20270102156005.wav", "minute 60"},
      {"Gravacao_20270102153061.wav", "second 61"},
  };
  for (const Case &c : cases) EXPECT_EQ(RecordingStampOf(c.name), std::nullopt) << c.why;
}

}  // namespace
}  // namespace naming
