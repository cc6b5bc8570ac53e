/*
 * Runs random edits on a LineStore and on a plain vector, then compares both line by line.
 */
#include "platform/vcl/LineStore.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vcl {
namespace {

void ExpectSame(const LineStore &store, const std::vector<std::string> &expected) {
  ASSERT_EQ(store.Count(), expected.size());
  // TextBytes counts the characters of the lines alone, without separators.
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(store.Line(i), expected[i]) << "line " << i;
    bytes += expected[i].size();
  }
  EXPECT_EQ(store.TextBytes(), bytes);
}

// Appends, inserts and removals of short, empty and long lines (longer than a block, and a quarter of
// one) agree with a plain vector of strings, before and after clearing.
TEST(LineStoreTest, AgreesWithAVectorOfStrings) {
  // The fixed seed repeats the same sequence on each run.
  std::mt19937 rng(12);
  const std::vector<std::size_t> lengths = {0, 1, 57, 200, 64 * 1024 + 1, 300 * 1024};
  LineStore store;
  std::vector<std::string> expected;
  for (int round = 0; round < 2; ++round) {
    for (int op = 0; op < 3000; ++op) {
      // Every 97th step draws from the special lengths; the others stay below 120.
      const std::size_t length = op % 97 == 0 ? lengths[rng() % lengths.size()] : rng() % 120;
      std::string line(length, '\0');
      for (char &c : line) c = static_cast<char>('a' + rng() % 26);
      const auto kind = rng() % 10;
      // An empty store gets an append, as removal would take a remainder by zero.
      if (kind < 7 || expected.empty()) {
        store.Append(line);
        expected.push_back(line);
      } else if (kind < 9) {
        // One more than the last index, so inserting at the end is covered.
        const std::size_t at = rng() % (expected.size() + 1);
        store.Insert(at, line);
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), line);
      } else {
        const std::size_t at = rng() % expected.size();
        store.Remove(at);
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
    ExpectSame(store, expected);
    // The second round then works on a cleared store.
    store.Clear();
    expected.clear();
    ExpectSame(store, expected);
    EXPECT_TRUE(store.Empty());
  }
}

}  // namespace
}  // namespace vcl
