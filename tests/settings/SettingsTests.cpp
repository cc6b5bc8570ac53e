#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/settings/Settings.h"

namespace settings {
namespace {

// "key=value" for an item, "[name]" for a heading: a line list that reads at a glance.
std::vector<std::string> Items(const std::vector<Line> &lines) {
  std::vector<std::string> out;
  for (const Line &l : lines) out.push_back(l.isSection ? "[" + l.section + "]" : l.key + "=" + l.value);
  return out;
}

constexpr Syntax kRecorder{};
constexpr Syntax kBoard{"#;", true, false};

TEST(Settings, TheRecordersExampleFromTheReadme) {
  const std::string text =
      "recorder_id = sala-2                                        # default: the host name\n"
      "postgresql = postgresql://gravador:SENHA@db.local:5432/gravacoes   # default: the SQLite catalogue\n"
      "web_address = http://sala-2.local:8080                      # this machine's gravacoes-web\n"
      "recorder_id = sala-2   # comment\n";
  Fault fault;
  const auto lines = Read(text, kRecorder, &fault);
  ASSERT_TRUE(lines) << fault.Describe();
  EXPECT_EQ(Items(*lines), (std::vector<std::string>{
                               "recorder_id=sala-2",
                               "postgresql=postgresql://gravador:SENHA@db.local:5432/gravacoes",
                               "web_address=http://sala-2.local:8080",
                               "recorder_id=sala-2",
                           }));
  EXPECT_EQ((*lines)[3].number, 4);
}

TEST(Settings, TheBoardsExampleFromTheReadme) {
  const std::string text = R"([board]
ports = 3

[port 1]
source = simulator      ; the line simulator
scenario = calls.txt    ; a scenario file, beside this file; "demo" for endless traffic
seed = 1

[port 2]
source = wav            ; a line capture, replayed in real time
file = /data/linha2.wav
loop = no

[port 3]
source = alsa           ; a sound card wired to the line
device = hw:1
channels = 2
channel = 0
)";
  Fault fault;
  const auto lines = Read(text, kBoard, &fault);
  ASSERT_TRUE(lines) << fault.Describe();
  EXPECT_EQ(Items(*lines), (std::vector<std::string>{
                               "[board]", "ports=3", "[port 1]", "source=simulator", "scenario=calls.txt",
                               "seed=1", "[port 2]", "source=wav", "file=/data/linha2.wav", "loop=no",
                               "[port 3]", "source=alsa", "device=hw:1", "channels=2", "channel=0"}));
  EXPECT_EQ((*lines)[2].number, 4);
  EXPECT_EQ((*lines)[14].number, 18);
}

// Where a comment begins and where a value ends.
TEST(Settings, CommentsQuotesAndBlanks) {
  struct Case {
    const char *text;
    std::string value;
  } cases[] = {
      {"k = line#2.wav", "line#2.wav"},  // a mark inside a word is the value's
      {"k =#v", "#v"},                   // right after '=' too
      {"k = a b\t# note", "a b"},        // after a tab
      {"k = a;b ; note", "a;b"},         // the board's second mark
      {"\t k \t=\t v \t\r", "v"},        // blanks and a CR around both
      {"k = \"  a # b ; c  \"  # note", "  a # b ; c  "},
      {"k = \"x\"", "x"},
      {"k = a = b", "a = b"},  // the first '=' ends the key
      {"\xEF\xBB\xBFk = v", "v"},
  };
  for (const auto &c : cases) {
    Fault fault;
    const auto lines = Read(c.text, kBoard, &fault);
    ASSERT_TRUE(lines) << c.text << ": " << fault.Describe();
    ASSERT_EQ(lines->size(), 1u) << c.text;
    EXPECT_EQ((*lines)[0].key, "k") << c.text;
    EXPECT_EQ((*lines)[0].value, c.value) << c.text;
  }

  Fault fault;
  const auto none = Read("\n# only\n   ; comments\n\n  \t\n", kBoard, &fault);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Without sections a heading is no line of the file; ';' is no comment of the recorder's.
  EXPECT_FALSE(Read("[board]\n", kRecorder, &fault));
  EXPECT_EQ(Items(*Read("k = a ; b\n", kRecorder, &fault)), std::vector<std::string>{"k=a ; b"});
  const Syntax emptyAllowed{"#", false, true};
  EXPECT_EQ(Items(*Read("k =   # none\n", emptyAllowed, &fault)), std::vector<std::string>{"k="});
}

TEST(Settings, AFaultNamesTheLineAndTheKey) {
  struct Case {
    std::string text;
    Syntax syntax;
    int line;
    std::string key;
    std::string what;
  } cases[] = {
      {"a = 1\nb\n", kRecorder, 2, "", "expected 'key = value'"},
      {"a = 1\n\nb # = 2\n", kBoard, 3, "", "expected 'key = value' or a [section]"},
      {"= 1\n", kRecorder, 1, "", "a key is missing before '='"},
      {"# x\nseed =\n", kBoard, 2, "seed", "'seed' has no value"},
      {"seed = ; none\n", kBoard, 1, "seed", "'seed' has no value"},
      {"[port 1\n", kBoard, 1, "", "a section heading must end with ']'"},
      {"k = \"open # x\n", kRecorder, 1, "k", "the quoted value of 'k' has no closing '\"'"},
      {"a = 1\nk = \"x\"y\n", kRecorder, 2, "k", "'k' has text after its closing '\"'"},
      {"a = 1\nk = v\0w\n", kRecorder, 2, "", "the file holds a zero byte (not a text)"},
  };
  cases[8].text = std::string("a = 1\nk = v\0w\n", 14);
  for (const auto &c : cases) {
    Fault fault;
    EXPECT_FALSE(Read(c.text, c.syntax, &fault)) << c.text;
    EXPECT_EQ(fault.line, c.line) << c.text;
    EXPECT_EQ(fault.key, c.key) << c.text;
    EXPECT_EQ(fault.what, c.what) << c.text;
    EXPECT_EQ(fault.Describe(), "line " + std::to_string(c.line) + ": " + c.what);
  }
}

TEST(Settings, WithoutCommentServesOtherLineFormats) {
  EXPECT_EQ(WithoutComment("at 2 busy dial=*21# tone=4  # note", "#"), "at 2 busy dial=*21# tone=4  ");
  EXPECT_EQ(WithoutComment("# all of it", "#"), "");
  EXPECT_EQ(WithoutComment("none here", "#"), "none here");
}

}  // namespace
}  // namespace settings
