/*
 * Checks how the text of a board configuration becomes a list of ports, and how the file holding
 * that text is found. The first tests parse strings directly, under a file name and folder that
 * only have to appear in the results. The fixture's tests write real files and steer the search
 * through environment variables, which are process-wide, so the fixture puts them back after each
 * test. Faults are checked by the file name, line number and wording of the message.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/quorvel/board/BoardConfig.h"
#include "tests/quorvel/board/TestAudio.h"
#include "tests/support/TempFolder.h"

namespace quorvel {
namespace {

using testsupport::TempFolder;

// The second argument is the name that faults and origin carry, the third is the folder that
// relative names are joined to. That is why truth1.txt is expected as /cfg/truth1.txt.
std::optional<BoardConfig> Parse(const std::string &text, std::string *error) {
  return ParseBoardConfig(text, "/cfg/quorvel.conf", "/cfg", error);
}

TEST(BoardConfig, ReadsEverySourceKind) {
  const std::string text = R"(# a board of four lines
[board]
ports = 4          ; four lines

[port 1]
source = simulator
scenario = demo
seed = 77
truth = truth1.txt

[port 2]
source   =   wav
file = captures/line#2.wav   ; a '#' inside a name is kept
loop = yes
channel = 1

[port 3]
source = alsa
device = hw:1
channels = 2
channel = 1
rate = 48000
config = asound-lines.conf
)";
  std::string error;
  auto config = Parse(text, &error);
  ASSERT_TRUE(config) << error;
  ASSERT_EQ(config->ports.size(), 4u);
  EXPECT_EQ(config->origin, "/cfg/quorvel.conf");

  // Entry i holds port i + 1, so [port 1] is ports[0]. A scenario given as the plain word demo
  // stays a name and leaves scenarioFile empty, unlike calls.txt in a later test.
  const auto &sim = std::get<SimulatorOptions>(config->ports[0].source);
  EXPECT_EQ(sim.scenario, "demo");
  EXPECT_TRUE(sim.scenarioFile.empty());
  EXPECT_EQ(sim.seed, 77u);
  EXPECT_EQ(sim.groundTruth, "/cfg/truth1.txt");

  const auto &wav = std::get<WavSourceOptions>(config->ports[1].source);
  // The '#' directly after "line" belongs to the name, while the ';' that follows blanks starts a
  // comment and is dropped together with those blanks.
  EXPECT_EQ(wav.file, "/cfg/captures/line#2.wav");
  EXPECT_TRUE(wav.loop);
  EXPECT_EQ(wav.channel, 1);

  const auto &alsa = std::get<AlsaSourceOptions>(config->ports[2].source);
  EXPECT_EQ(alsa.device, "hw:1");
  EXPECT_EQ(alsa.channels, 2);
  EXPECT_EQ(alsa.channel, 1);
  EXPECT_EQ(alsa.rate, 48000);
  EXPECT_EQ(alsa.config, "/cfg/asound-lines.conf");

  // A port without a section is a simulated line seeded with its number.
  const auto &fourth = std::get<SimulatorOptions>(config->ports[3].source);
  EXPECT_EQ(fourth.scenario, "demo");
  EXPECT_TRUE(fourth.scenarioFile.empty());
  EXPECT_EQ(fourth.seed, 4u);
}

// The port count comes from the ports key if there is one, otherwise from the highest section
// number, otherwise from the default. So [port 7] alone gives 7 ports, and ports = 9 with only
// [port 2] gives 9.
TEST(BoardConfig, DefaultsAndPortCount) {
  struct Case {
    std::string what;
    std::string text;
    std::size_t ports;
  } cases[] = {
      {"an empty file is the built-in board", "", kDefaultPortCount},
      {"only comments", "; nothing\n# at all\n", kDefaultPortCount},
      {"the highest port section sets the count", "[port 7]\nsource = simulator\n", 7},
      {"ports wins over sections below it", "[board]\nports = 9\n[port 2]\nsource = simulator\n", 9},
      {"the largest board", "[board]\nports = 60\n", 60},
      {"CRLF line ends", "[board]\r\nports = 2\r\n[port 1]\r\nsource = wav\r\nfile = a.wav\r\n", 2},
  };
  for (const auto &c : cases) {
    std::string error;
    auto config = Parse(c.text, &error);
    ASSERT_TRUE(config) << c.what << ": " << error;
    EXPECT_EQ(config->ports.size(), c.ports) << c.what;
  }
  // Index 5 is the CRLF case, so a row added above it would shift this check to another text. The
  // count alone would not show a carriage return left at the end of a value, but the file name
  // does.
  std::string error;
  auto crlf = Parse(cases[5].text, &error);
  EXPECT_EQ(std::get<WavSourceOptions>(crlf->ports[0].source).file, "/cfg/a.wav");

  const BoardConfig builtIn = DefaultBoardConfig();
  ASSERT_EQ(builtIn.ports.size(), 4u);
  // Seeds follow the port number, 1 to 4, which matches what a configured board gives to a port
  // without a section.
  for (std::size_t i = 0; i < builtIn.ports.size(); ++i) {
    const auto &sim = std::get<SimulatorOptions>(builtIn.ports[i].source);
    EXPECT_EQ(sim.scenario, "demo");
    EXPECT_EQ(sim.seed, i + 1);
  }
}

TEST(BoardConfig, ScenarioFilesAndAbsolutePaths) {
  std::string error;
  // A scenario can also be a file, and then it is resolved against the folder as other names are.
  // An absolute path is kept as written, and quotes keep a ';' after a blank from starting a
  // comment.
  auto config = Parse(
      "[port 1]\nsource = simulator\nscenario = calls.txt\n"
      "[port 2]\nsource = wav\nfile = /data/linha2.wav\n"
      "[port 3]\nsource = wav\nfile = \"linha 3 ; fundos.wav\"   ; quoted: the blanks and the mark are the "
      "name's\n",
      &error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(std::get<SimulatorOptions>(config->ports[0].source).scenarioFile, "/cfg/calls.txt");
  EXPECT_EQ(std::get<WavSourceOptions>(config->ports[1].source).file, "/data/linha2.wav");
  EXPECT_EQ(std::get<WavSourceOptions>(config->ports[2].source).file, "/cfg/linha 3 ; fundos.wav");
}

// Each fault is reported with the file, the line where it is, and what is wrong.
TEST(BoardConfig, FaultsNameTheFileTheLineAndTheProblem) {
  struct Case {
    std::string text;
    int line;
    std::string says;
  } cases[] = {
      {"ports = 4\n", 1, "before any [board]"},
      {"[board]\nports = 0\n", 2, "from 1 to 60"},
      {"[board]\nports = 61\n", 2, "from 1 to 60"},
      {"[board]\nports = four\n", 2, "'four'"},
      {"[board]\nports = 4x\n", 2, "'4x'"},
      {"[board]\nports =\n", 2, "no value"},
      {"[board]\nlines = 4\n", 2, "unknown key 'lines'"},
      {"[board]\nports = 2\nports = 3\n", 3, "second time"},
      {"[board]\n[board]\n", 2, "second time"},
      {"[boards]\n", 1, "unknown section"},
      {"[port 0]\n", 1, "from 1 to 60"},
      {"[port 61]\n", 1, "from 1 to 60"},
      {"[port x]\n", 1, "from 1 to 60"},
      {"[port 1\n", 1, "end with ']'"},
      {"[port 1]\nsource = simulator\n[port 1]\n", 3, "second time"},
      {"\n\n[port 2]\nseed = 3\n", 3, "no 'source'"},
      {"[port 1]\nsource = modem\n", 2, "unknown source 'modem'"},
      {"[port 1]\nsource = wav\n", 1, "no 'file'"},
      {"[port 1]\nsource = wav\nfile = a.wav\nloop = maybe\n", 4, "yes or no"},
      {"[port 1]\nsource = wav\nfile = a.wav\nchannel = -2\n", 4, "channel"},
      {"[port 1]\nsource = simulator\nfile = a.wav\n", 3, "does not apply to source simulator"},
      {"[port 1]\nsource = wav\nfile = a.wav\ndevice = hw:0\n", 4, "does not apply to source wav"},
      {"[port 1]\nsource = alsa\nchannels = 2\nchannel = 2\n", 4, "from 0 to 1"},
      {"[port 1]\nsource = alsa\nrate = 100\n", 3, "rate"},
      {"[port 1]\nsource = simulator\nseed = 4294967296\n", 3, "seed"},
      {"[port 1]\nsource = simulator\nseed = -1\n", 3, "seed"},
      {"[board]\nports = 2\n[port 3]\nsource = simulator\n", 3, "beyond the board's 2 ports"},
      {"[port 1]\njust words\n", 2, "key = value"},
      {"[port 1]\n = simulator\n", 2, "key is missing"},
      {std::string("[port 1]\nsource = sim\0ulator\n", 29), 2, "zero byte"},
      {"[port 1]\nsource = wav\nfile = \"a ; b.wav\n", 3, "no closing"},
  };
  for (const auto &c : cases) {
    std::string error;
    EXPECT_FALSE(Parse(c.text, &error)) << c.text;
    EXPECT_NE(error.find("/cfg/quorvel.conf line " + std::to_string(c.line) + ": "), std::string::npos)
        << c.text << " -> " << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " -> " << error;
  }
}

// The places the configuration is looked for, in their order, with the environment under control.
class ConfigLocationTest : public testing::Test {
 protected:
  // Clears the variables that steer the search, then points HOME into the temporary folder, so the
  // settings of whoever runs the tests cannot decide a result. Values are copied into strings
  // because the pointer from getenv may not survive later changes to the environment.
  void SetUp() override {
    for (const char *name : {"QUORVEL_CONFIG", "XDG_CONFIG_HOME", "HOME"}) {
      const char *v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    setenv("HOME", (dir_ / "home").c_str(), 1);
  }
  void TearDown() override {
    for (const auto &[name, value] : saved_) {
      // A variable that was unset must be unset again, since setting it to an empty string would
      // leave it present.
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  std::filesystem::path Write(const std::filesystem::path &file,
                              const std::string &text = "[board]\nports = 2\n") {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
    return file;
  }

  TempFolder dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Places are filled from the weakest to the strongest and earlier files stay on disk, so each step
// proves that the new place wins over those before it: HOME, XDG_CONFIG_HOME, the folder passed
// in, then QUORVEL_CONFIG.
TEST_F(ConfigLocationTest, FollowsTheOrderOfPlaces) {
  // This path lies outside the temporary folder, so the check for finding nothing only holds on a
  // machine without that file.
  const bool systemFile = std::filesystem::exists("/etc/quorvel/quorvel.conf");
  if (!systemFile) {
    EXPECT_FALSE(LocateBoardConfig("").file) << "nothing anywhere: the built-in board";
  }

  const auto home = Write(dir_ / "home/.config/quorvel/quorvel.conf");
  EXPECT_EQ(LocateBoardConfig("").file, home);

  const auto xdg = Write(dir_ / "xdg/quorvel/quorvel.conf");
  setenv("XDG_CONFIG_HOME", (dir_ / "xdg").c_str(), 1);
  EXPECT_EQ(LocateBoardConfig("").file, xdg);
  // The stored path is a Windows path on most hosts: it does not exist and is passed over.
  EXPECT_EQ(LocateBoardConfig("C:\\Arquivos de programas\\Quorvel4").file, xdg);
  // A folder without the file is passed over too.
  std::filesystem::create_directories(dir_ / "empty");
  EXPECT_EQ(LocateBoardConfig((dir_ / "empty").string()).file, xdg);

  const auto byProperty = Write(dir_ / "prop/quorvel.conf");
  EXPECT_EQ(LocateBoardConfig((dir_ / "prop").string()).file, byProperty);

  const auto byEnv = Write(dir_ / "env.conf");
  setenv("QUORVEL_CONFIG", byEnv.c_str(), 1);
  EXPECT_EQ(LocateBoardConfig((dir_ / "prop").string()).file, byEnv);

  // The folder passed in still holds a usable file, so an empty result shows that the search stops
  // at the named file instead of moving on.
  setenv("QUORVEL_CONFIG", (dir_ / "missing.conf").c_str(), 1);
  const ConfigLocation missing = LocateBoardConfig((dir_ / "prop").string());
  EXPECT_FALSE(missing.file) << "a named file that is missing is an error, not a fallback";
  EXPECT_NE(missing.error.find("missing.conf"), std::string::npos) << missing.error;
}

TEST_F(ConfigLocationTest, LoadReportsTheFileAndLineOfAFault) {
  // The blank line counts too: [board] is 1, ports 2, the blank 3, [port 1] 4, and the misspelt
  // key 5.
  const auto file = Write(dir_ / "bad.conf", "[board]\nports = 2\n\n[port 1]\nsorce = wav\n");
  setenv("QUORVEL_CONFIG", file.c_str(), 1);
  std::string error;
  EXPECT_FALSE(LoadBoardConfig("", &error));
  EXPECT_NE(error.find(file.string() + " line 5: "), std::string::npos) << error;

  // Relative names in a file are taken from the file's folder.
  const auto good = Write(dir_ / "sub/good.conf", "[port 1]\nsource = wav\nfile = line.wav\n");
  setenv("QUORVEL_CONFIG", good.c_str(), 1);
  auto config = LoadBoardConfig("", &error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(std::get<WavSourceOptions>(config->ports[0].source).file, dir_ / "sub/line.wav");
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A file saved with a UTF-8 byte-order mark reads as without it.
TEST_F(ConfigLocationTest, AByteOrderMarkIsNotPartOfTheFirstLine) {
  // The mark is three bytes ahead of the '[', so the first line would not begin as a section
  // header if they were kept. Three ports differ from the built-in four, which shows that the
  // count came from this file.
  const auto file = Write(dir_ / "bom.conf", "\xEF\xBB\xBF[board]\nports = 3\n");
  setenv("QUORVEL_CONFIG", file.c_str(), 1);
  std::string error;
  const auto config = LoadBoardConfig("", &error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->ports.size(), 3u);
}

}  // namespace
}  // namespace quorvel
