// The signature file: the stock set, the format's accepted forms, and errors that name file and line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "platform/quorvel/dsp/Signatures.h"

namespace quorvel {
namespace {

std::shared_ptr<const SignatureSet> Parse(const std::string &text, std::string *error = nullptr) {
  std::string ignored;
  return SignatureSet::Parse(text, "test.cfg", error ? error : &ignored);
}

TEST(Signatures, BuiltInIsTheStockFileAndHoldsTheBrazilianSet) {
  std::ifstream in(QUORVEL_CP_DEFAULT_CFG, std::ios::binary);
  ASSERT_TRUE(in) << QUORVEL_CP_DEFAULT_CFG;
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_EQ(SignatureSet::BuiltInText(), file.str());

  std::string error;
  ASSERT_TRUE(SignatureSet::Parse(SignatureSet::BuiltInText(), "cp_default.cfg", &error)) << error;
  const auto set = SignatureSet::BuiltIn();
  ASSERT_EQ(set->Tones().size(), 4u);
  struct Expected {
    const char *name;
    SignatureEvent event;
    std::vector<int> bounds;  // min, max of each step
  };
  const Expected expected[] = {
      {"dialtone", SignatureEvent::kDialTone, {1150, 0}},
      {"ringback", SignatureEvent::kRingback, {880, 1200, 300, 4600}},
      {"busy", SignatureEvent::kBusy, {200, 300, 200, 300}},
      {"congestion", SignatureEvent::kBusy, {600, 860, 200, 300, 200, 300, 200, 300}},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    const auto &tone = set->Tones()[i];
    SCOPED_TRACE(tone.name);
    EXPECT_EQ(tone.name, expected[i].name);
    EXPECT_EQ(tone.event, expected[i].event);
    EXPECT_EQ(tone.frequency1, 425);
    EXPECT_EQ(tone.frequency2, 0);
    std::vector<int> bounds;
    for (std::size_t s = 0; s < tone.cadence.size(); ++s) {
      EXPECT_EQ(tone.cadence[s].on, s % 2 == 0);
      bounds.push_back(tone.cadence[s].minMs);
      bounds.push_back(tone.cadence[s].maxMs);
    }
    EXPECT_EQ(bounds, expected[i].bounds);
  }
  EXPECT_TRUE(set->HasFaxCng());
  EXPECT_TRUE(set->HasFaxCed());
  ASSERT_NE(set->Ring(), nullptr);
  EXPECT_EQ(set->Ring()->minHz, 16);
  EXPECT_EQ(set->Ring()->maxHz, 60);
  EXPECT_DOUBLE_EQ(set->Ring()->minDbm0, -30.0);
  EXPECT_EQ(set->GuardFrequencies(), (std::vector<int>{350, 480}));
}

TEST(Signatures, AcceptsTheFormsTheFormatAllows) {
  const std::string text =
      "\xEF\xBB\xBF; a file from another editor\r\n"
      "\r\n"
      "[US_ringback]   # a dual tone\r\n"
      "detector=tone\r\n"
      "\tevent   =  ringback\r\n"
      "frequency = 440+480\r\n"
      "cadence = on 1800-2200,off 3600-4400   # two steps\r\n"
      "[hold]\n"
      "detector = tone\n"
      "event = busy\n"
      "frequency = 620\n"
      "cadence = off 100-200, on 50-*\n"
      "[r]\n"
      "detector = ring\n";
  std::string error;
  const auto set = Parse(text, &error);
  ASSERT_TRUE(set) << error;
  ASSERT_EQ(set->Tones().size(), 2u);
  EXPECT_EQ(set->Tones()[0].name, "US_ringback");
  EXPECT_EQ(set->Tones()[0].frequency1, 440);
  EXPECT_EQ(set->Tones()[0].frequency2, 480);
  ASSERT_EQ(set->Tones()[0].cadence.size(), 2u);
  EXPECT_EQ(set->Tones()[0].cadence[1].maxMs, 4400);
  EXPECT_FALSE(set->Tones()[1].cadence[0].on);
  EXPECT_EQ(set->Tones()[1].cadence[1].maxMs, 0) << "'*' is without end";
  ASSERT_NE(set->Ring(), nullptr);
  EXPECT_EQ(set->Ring()->minHz, 16) << "defaults";
  EXPECT_FALSE(set->HasFaxCng());
}

struct BadFile {
  const char *text;
  const char *error;  // the whole message, from the file name on
};

void PrintTo(const BadFile &b, std::ostream *os) {
  *os << b.error;
}

class SignatureError : public ::testing::TestWithParam<BadFile> {};

TEST_P(SignatureError, NamesFileLineAndFault) {
  std::string error;
  EXPECT_EQ(Parse(GetParam().text, &error), nullptr);
  EXPECT_EQ(error, GetParam().error);
}

#define TONE(extra) "[t]\ndetector = tone\nevent = busy\nfrequency = 425\n" extra

INSTANTIATE_TEST_SUITE_P(
    Faults, SignatureError,
    ::testing::Values(
        BadFile{"", "test.cfg:1: no signatures: the file has no [section]"},
        BadFile{"# only a comment\n\n", "test.cfg:3: no signatures: the file has no [section]"},
        BadFile{"detector = tone\n", "test.cfg:1: setting outside a section; start one with [name]"},
        BadFile{"[a\n", "test.cfg:1: section header without ']'"},
        BadFile{"[a] b\n", "test.cfg:1: text after the section header: 'b'"},
        BadFile{"[a b]\n", "test.cfg:1: bad section name 'a b' (letters, digits, '-' and '_', at most 32)"},
        BadFile{"[]\n", "test.cfg:1: bad section name '' (letters, digits, '-' and '_', at most 32)"},
        BadFile{"[a]\ndetector = cng\n[A]\ndetector = ced\n",
                "test.cfg:3: section [A] already appears at line 1"},
        BadFile{"[a]\njust words\n", "test.cfg:2: expected 'key = value', found 'just words'"},
        BadFile{"[a]\n= tone\n", "test.cfg:2: setting without a key"},
        BadFile{"[a]\ndetector = cng\ndetector = ced\n", "test.cfg:3: key 'detector' already set at line 2"},
        BadFile{"[a]\nevent = busy\n", "test.cfg:1: [a] has no 'detector' key"},
        BadFile{"[a]\ndetector = sonar\n",
                "test.cfg:2: unknown detector 'sonar' (tone, cng, ced, ring or guard)"},
        BadFile{"[t]\ndetector = tone\nfequency = 425\n",
                "test.cfg:3: unknown key 'fequency' in [t] (detector, event, frequency, cadence)"},
        BadFile{"[t]\ndetector = tone\nfrequency = 425\ncadence = on 1-2\n",
                "test.cfg:1: [t] needs a 'event' key"},
        BadFile{"[t]\ndetector = tone\nevent = busy\ncadence = on 1-2\n",
                "test.cfg:1: [t] needs a 'frequency' key"},
        BadFile{"[t]\ndetector = tone\nevent = busy\nfrequency = 425\n",
                "test.cfg:1: [t] needs a 'cadence' key"},
        BadFile{"[t]\ndetector = tone\nevent = howler\nfrequency = 425\ncadence = on 1-2\n",
                "test.cfg:3: unknown event 'howler' (dialtone, ringback, busy or fax)"},
        BadFile{"[t]\ndetector = tone\nevent = busy\nfrequency = 42O\ncadence = on 1-2\n",
                "test.cfg:4: bad frequency '42O' (whole Hz, such as 425)"},
        BadFile{"[t]\ndetector = tone\nevent = busy\nfrequency = 50\ncadence = on 1-2\n",
                "test.cfg:4: frequency 50 Hz is outside 100 to 3800 Hz"},
        BadFile{"[t]\ndetector = tone\nevent = busy\nfrequency = 1+2+3\ncadence = on 1-2\n",
                "test.cfg:4: a tone has one or two frequencies, found '1+2+3'"},
        BadFile{"[t]\ndetector = tone\nevent = busy\nfrequency = 425+425\ncadence = on 1-2\n",
                "test.cfg:4: the two frequencies of a dual tone are the same"},
        BadFile{TONE("cadence = on 250\n"),
                "test.cfg:5: bad cadence step 'on 250' (on MIN-MAX or off MIN-MAX, in ms; MAX may be *)"},
        BadFile{TONE("cadence = up 200-300\n"),
                "test.cfg:5: bad cadence step 'up 200-300' (on MIN-MAX or off MIN-MAX, in ms; MAX may be *)"},
        BadFile{TONE("cadence = on 200-300,\n"),
                "test.cfg:5: bad cadence step '' (on MIN-MAX or off MIN-MAX, in ms; MAX may be *)"},
        BadFile{TONE("cadence = on 300-200\n"),
                "test.cfg:5: cadence step 'on 300-200': the longest is shorter than the shortest"},
        BadFile{TONE("cadence = on 0-200\n"),
                "test.cfg:5: cadence step 'on 0-200': durations are 1 to 600000 ms"},
        BadFile{TONE("cadence = on 1-99999999999\n"),
                "test.cfg:5: bad cadence step 'on 1-99999999999' (on MIN-MAX or off MIN-MAX, in ms; MAX may "
                "be *)"},
        BadFile{TONE("cadence = on 1-700000\n"),
                "test.cfg:5: cadence step 'on 1-700000': durations are 1 to 600000 ms"},
        BadFile{TONE("cadence = on 200-300, on 200-300\n"),
                "test.cfg:5: cadence step 'on 200-300' repeats the state of the step before it; on and off "
                "must take "
                "turns"},
        BadFile{TONE("cadence = off 200-300\n"), "test.cfg:5: a cadence needs at least one 'on' step"},
        BadFile{
            TONE("cadence = on 1-2, off 1-2, on 1-2, off 1-2, on 1-2, off 1-2, on 1-2, off 1-2, on 1-2\n"),
            "test.cfg:5: a cadence has at most 8 steps, found 9"},
        BadFile{"[f]\ndetector = cng\nfrequency = 1100\n",
                "test.cfg:3: unknown key 'frequency' in [f] (detector)"},
        BadFile{"[f]\ndetector = cng\n[g]\ndetector = cng\n", "test.cfg:3: a second cng detector"},
        BadFile{"[r]\ndetector = ring\nband = 60-16\n",
                "test.cfg:3: ring band '60-16' must lie within 10-100 Hz, low below high"},
        BadFile{"[r]\ndetector = ring\nband = 25\n",
                "test.cfg:3: bad band '25' (LOW-HIGH in Hz, such as 16-60)"},
        BadFile{"[r]\ndetector = ring\nlevel = loud\n", "test.cfg:3: bad level 'loud' (dBm0, such as -30)"},
        BadFile{"[r]\ndetector = ring\nlevel = 0x10\n", "test.cfg:3: bad level '0x10' (dBm0, such as -30)"},
        BadFile{"[r]\ndetector = ring\nlevel = -80\n",
                "test.cfg:3: ring level '-80' must lie within -50 to 0 dBm0"},
        BadFile{"[g]\ndetector = guard\n", "test.cfg:1: [g] needs a 'frequency' key"},
        BadFile{"[g]\ndetector = guard\nfrequency = 350,,480\n",
                "test.cfg:3: bad frequency '' (whole Hz, such as 425)"},
        BadFile{
            "[g]\ndetector = guard\nfrequency = 100,200,300,400,500,600,700,800,900,1000,1100,1200,1300,1400,"
            "1500,1600,1700,1800,1900,2000,2100,2200,2300,2400,2500,2600,2700,2800,2900,3000,3100,3200,"
            "3300\n",
            "test.cfg:3: more than 32 distinct tone and guard frequencies in the file"},
        BadFile{"[a]\ndetector = cng\n\xff\xfe\n",
                "test.cfg:3: expected 'key = value', found '\\xff\\xfe'"}));

TEST(Signatures, RefusesZeroBytesAndTooManySections) {
  std::string error;
  EXPECT_EQ(Parse(std::string("[a]\ndetector = cng\n\0\n", 20), &error), nullptr);
  EXPECT_EQ(error, "test.cfg:3: the file holds a zero byte: not a text file");

  std::string many;
  for (int i = 0; i <= SignatureSet::kMaxSections; ++i)
    many += "[s" + std::to_string(i) + "]\ndetector = ring\n";
  EXPECT_EQ(Parse(many, &error), nullptr);
  EXPECT_EQ(error, "test.cfg:129: more than 64 sections");
}

class SignatureFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) / ("signatures-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path Write(const std::string &name, const std::string &text) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(SignatureFile, LoadsAFileAndNamesItInErrors) {
  std::string error;
  const auto good = Write("cp_default.cfg", std::string(SignatureSet::BuiltInText()));
  const auto set = SignatureSet::Load(good, &error);
  ASSERT_TRUE(set) << error;
  EXPECT_EQ(set->Tones().size(), 4u);

  const auto bad =
      Write("bad.cfg", "[a]\ndetector = tone\nevent = busy\nfrequency = 9999\ncadence = on 1-2\n");
  EXPECT_EQ(SignatureSet::Load(bad, &error), nullptr);
  EXPECT_EQ(error, bad.string() + ":4: frequency 9999 Hz is outside 100 to 3800 Hz");
}

TEST_F(SignatureFile, ReportsFilesThatCannotBeRead) {
  std::string error;
  EXPECT_EQ(SignatureSet::Load(dir_ / "missing.cfg", &error), nullptr);
  EXPECT_EQ(error, (dir_ / "missing.cfg").string() + ": cannot open: No such file or directory");

  EXPECT_EQ(SignatureSet::Load(dir_, &error), nullptr);
  EXPECT_EQ(error, dir_.string() + ": is a folder, not a signature file");

  const auto huge = Write("huge.cfg", std::string(SignatureSet::kMaxFileBytes + 1, '#'));
  EXPECT_EQ(SignatureSet::Load(huge, &error), nullptr);
  EXPECT_EQ(error, huge.string() + ": larger than 1048576 bytes: not a signature file");

  EXPECT_EQ(SignatureSet::Load(dir_ / "missing.cfg", nullptr), nullptr) << "no error text asked for";
}

}  // namespace
}  // namespace quorvel
