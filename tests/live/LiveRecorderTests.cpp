// The window publishing its lines live: the states a reader sees follow the calls, and a reader that is
// stuck changes nothing the window does to the control or writes in its log.
#include <QCoreApplication>
#include <filesystem>
#include <thread>

#include "recorder/LiveLink.h"
#include "tests/live/LiveReader.h"
#include "tests/recorder/RecorderFixture.h"
#include "tests/support/TempFolder.h"

namespace recordertest {
namespace {

namespace fs = std::filesystem;
using livetest::Reader;

constexpr int kSilence = 935, kRecording = 927, kRing = 904, kDigit = 909;

class Facts final : public registro::RegistroDeChamadas {
 public:
  void Fato(const registro::FatoDeChamada &f) override {
    facts.push_back(std::to_string(static_cast<int>(f.tipo)) + " " + std::to_string(f.porta) + " " +
                    f.numero + " " + f.arquivo + " " + std::to_string(f.paredeMs));
  }
  std::vector<std::string> facts;
};

class LiveRecorderTest : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    Fresh();
  }
  void TearDown() override {
    if (Form1) fs::remove_all(Form1->DirGravacoes);
    RecorderTest::TearDown();
  }
  // A new window, driver and recordings folder, at the same time of day each time.
  void Fresh() {
    RecreateWindow({});
    Clock().SetWallTime(testsupport::TestWallStart());
    StartDriver(4);
    control->behaveLikeBoard = true;
    fs::remove_all(Form1->DirGravacoes);
    fs::create_directory(Form1->DirGravacoes);
  }

  void Ring(int port) { Raise(kRing, {I2(port), I2(0)}); }
  void CallerId(int port, const std::string &digits) {
    for (char c : "A" + digits + "C") Raise(kDigit, {I2(port), I2(c)});
  }
  void Audio(int port) { Raise(kSilence, {I2(port), I2(0)}); }
  void Seconds(int port, int s) { Raise(kRecording, {I2(port), com::Variant::I4(s)}); }
  void Silence(int port) {
    Raise(kSilence, {I2(port), I2(1)});
    QCoreApplication::sendPostedEvents();
  }

  // Calls on every port, one after another: rings with a caller id, talk, silence. 300 of them publish more
  // than a socket's buffers hold.
  void Scenario(int calls) {
    for (int i = 0; i < calls; ++i) {
      const int port = 1 + i % 4;
      Ring(port);
      CallerId(port, "41333" + std::to_string(10000 + i));
      Ring(port);
      Clock().Advance(3000);
      Audio(port);
      Seconds(port, 20);
      Clock().Advance(20000);
      Silence(port);
      Clock().Advance(1000);
    }
  }

  testsupport::TempFolder dir_;
};

TEST_F(LiveRecorderTest, AStuckReaderChangesNothingTheWindowDoesOrLogs) {
  Facts alone;
  Form1->Registro.Define(&alone);
  Scenario(300);
  const std::vector<std::string> journalAlone = Take();
  Form1->Registro.Define(nullptr);

  Fresh();
  Facts behind;
  std::vector<std::string> publisherLog;
  const std::string path = live::CaminhoDoSocket(dir_.Path().string());
  LigacaoAoVivo link({path, 4 * 1024, std::chrono::milliseconds(3000),
                      [&](const std::string &l) { publisherLog.push_back(l); }},
                     &behind);
  ASSERT_TRUE(link.Publicador().Ativo());
  Reader stuck(path, 1024);
  ASSERT_TRUE(stuck.Connected());
  Form1->Registro.Define(&link);
  Scenario(300);
  const std::vector<std::string> journalBehind = Take();
  Form1->Registro.Define(nullptr);

  EXPECT_EQ(journalBehind, journalAlone);
  EXPECT_EQ(behind.facts, alone.facts);  // the next register gets the same facts, at the same times
  for (int i = 0; i < 500 && link.Publicador().Leitores() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(link.Publicador().Leitores(), 0u);  // it fell too far behind
  ASSERT_FALSE(publisherLog.empty());
  EXPECT_EQ(publisherLog[0], "linhas ao vivo: leitor desligado: atrasado demais");
}

TEST_F(LiveRecorderTest, AReaderSeesTheRingTheCallerIdTheRecordingAndTheIdleLine) {
  const std::string path = live::CaminhoDoSocket(dir_.Path().string());
  LigacaoAoVivo link({path, 256 * 1024, std::chrono::milliseconds(3000), {}}, nullptr);
  Form1->Registro.Define(&link);
  Reader r(path);
  ASSERT_TRUE(r.Connected());
  const std::int64_t start =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock().WallNow().time_since_epoch()).count();

  Ring(3);
  auto j = r.Until(3, "tocando");
  EXPECT_EQ(j["sentido"], "E");
  EXPECT_EQ(j["desde"], start);
  CallerId(3, "4133334444");
  // The digits change nothing the reader sees until the number is whole; and a reader that connected as
  // the ring came is told the ringing line once, by its first picture or by the change.
  j = r.Json();
  EXPECT_EQ(j["numero"], "4133334444");
  Clock().Advance(3000);
  Audio(3);
  j = r.Until(3, "emChamada");
  EXPECT_EQ(j["gravando"], true);
  EXPECT_EQ(j["arquivo"], fs::path(Form1->ArquivoAtual).filename().string());
  EXPECT_EQ(j["gravandoDesde"], start + 3000);
  EXPECT_EQ(j["numero"], "4133334444");
  Seconds(3, 20);
  Clock().Advance(20000);
  Silence(3);
  j = r.Until(3, "ocioso");
  EXPECT_EQ(j["numero"], "");
  EXPECT_EQ(j["desde"], start + 23000);

  // A reader that comes later gets the line as it is now (the stop began the next file at once, as the
  // port's next call).
  std::string last;
  for (std::string l; !(l = r.Line(std::chrono::milliseconds(300))).empty();) last = l;
  Reader later(path);
  EXPECT_EQ(later.Line(), last);
  Form1->Registro.Define(nullptr);
}

TEST_F(LiveRecorderTest, ARecordingLineWhoseAudioStopsComingShowsItsFaultUntilItComesAgainOrStops) {
  const std::string path = live::CaminhoDoSocket(dir_.Path().string());
  // The watch goes by the real clock: a second without audio is a fault here.
  LigacaoAoVivo link({path, 256 * 1024, std::chrono::milliseconds(3000), {}}, nullptr,
                     std::chrono::seconds(1));
  Form1->Registro.Define(&link);
  Reader r(path);
  ASSERT_TRUE(r.Connected());
  const auto fault = [&] {
    nlohmann::json j = r.Json();
    EXPECT_EQ(j["porta"], 2);
    EXPECT_EQ(j["estado"], "emChamada");  // the call goes on
    EXPECT_EQ(j["gravando"], true);
    return j["falha"];
  };

  Ring(2);
  r.Until(2, "tocando");
  Clock().Advance(3000);
  Audio(2);
  r.Until(2, "emChamada");
  // Its seconds come: no fault.
  for (int s = 1; s <= 15; ++s) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Clock().Advance(1000);
    Seconds(2, s);
  }
  EXPECT_EQ(r.Line(std::chrono::milliseconds(100)), "");
  // They stop: the fault, once; a second comes again: no fault.
  EXPECT_EQ(fault(), LigacaoAoVivo::kSemAudio);
  EXPECT_EQ(r.Line(std::chrono::milliseconds(1500)), "");
  Seconds(2, 16);
  EXPECT_EQ(fault(), "");
  // In fault again, then the recording stops: the line is no longer in fault.
  EXPECT_EQ(fault(), LigacaoAoVivo::kSemAudio);
  Silence(2);
  nlohmann::json j = r.Json();
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["falha"], "");
  Form1->Registro.Define(nullptr);
}

}  // namespace
}  // namespace recordertest
