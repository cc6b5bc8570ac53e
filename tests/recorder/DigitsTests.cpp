// Dialled digits and caller id: the handlers' sequences, and the dial timers expiring on the test clock.
#include "tests/recorder/RecorderFixture.h"

namespace recordertest {
namespace {

namespace id = quorvelLib_TLB::dispid;
using Journal = std::vector<std::string>;
class DigitsTest : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    StartDriver(4);
  }
  Journal Keys(int port, const std::string &keys, int gapMs = 0) {
    for (char k : keys) {
      Raise(kDigit, {I2(port), I2(static_cast<unsigned char>(k))});
      if (gapMs) Clock().Advance(gapMs);
    }
    return Take();
  }
  Journal Wait(int ms) {
    Clock().Advance(ms);
    return Take();
  }
  static Journal ReArmForCallerId(int p) {
    const std::string P = std::to_string(p);
    return {"DisableAnswerDetection(" + P + ")", "DisableCallProgress(" + P + ")",
            "EnableCallProgress(" + P + ", 4)", "DisableSilenceDetection(" + P + ")",
            "EnableSilenceDetection(" + P + ", 8000, 1)"};
  }
  // The lines that keys pressed gapMs apart from now will log, each at its own time.
  Journal Digits(int p, const std::string &keys, int gapMs = 0) {
    Journal j;
    const auto start = Clock().WallNow();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::time_t t = std::chrono::system_clock::to_time_t(
          start + std::chrono::milliseconds(gapMs * static_cast<int>(i)));
      std::tm local{};
      localtime_r(&t, &local);
      char time[16];
      std::strftime(time, sizeof time, "%H:%M:%S", &local);
      j.push_back(Line(p, std::string("Digito: ") + keys[i], time));
    }
    return j;
  }
};

Journal operator+(Journal a, const Journal &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(DigitsTest, CallerIdThenAFurtherNumberSplitsTheRecording) {
  TCanais &c = Form1->Canais[3];
  c.Estado = 1;
  c.NumeroCapturado = 0;
  Journal expected = Digits(3, "A") + ReArmForCallerId(3);
  EXPECT_EQ(Keys(3, "A", 200), expected);
  EXPECT_EQ(c.Estado, 0);
  EXPECT_EQ(c.Digitos, "");
  EXPECT_TRUE(c.TimerDiscagem->Enabled.Get());
  expected = Digits(3, "123", 200);
  EXPECT_EQ(Keys(3, "123", 200), expected);
  EXPECT_EQ(c.Digitos, "123");
  expected = Digits(3, "C") + Journal{Line(3, "BINA: 123")};
  EXPECT_EQ(Keys(3, "C"), expected);
  EXPECT_EQ(c.Estado, 0);
  EXPECT_EQ(c.Digitos, "");
  EXPECT_FALSE(c.TimerDiscagem->Enabled.Get());
  EXPECT_EQ(c.TimerDiscagem->Interval.Get(), 5000);
  EXPECT_EQ(c.NumeroCapturado, 1);
  EXPECT_EQ(Wait(10000), Journal{});  // the caller id stopped nothing, and the timer stays quiet

  expected = Digits(3, "5551", 1000);
  EXPECT_EQ(Keys(3, "5551", 1000), expected);
  EXPECT_EQ(Wait(3999), Journal{});
  Journal got = Wait(1);
  EXPECT_EQ(got, (Journal{"StopRecordFile(3)", Line(3, "Numero Discado: 5551")}));
  EXPECT_EQ(c.AcaoAoParar, 1);
  EXPECT_EQ(c.Digitos, "");
  EXPECT_EQ(c.NumeroCapturado, 1);
  EXPECT_FALSE(c.TimerDiscagem->Enabled.Get());
  EXPECT_EQ(Wait(60000), Journal{});  // one expiry per enabling
}

TEST_F(DigitsTest, TheFirstCharacterWaitsTheDefaultSecondThenFiveSecondsForEver) {
  // A second character more than 1000 ms after the first starts a new number.
  Journal expected = Digits(1, "5");
  EXPECT_EQ(Keys(1, "5", 999), expected);
  Journal got = Wait(1);
  EXPECT_EQ(got, Journal{Line(1, "Numero Discado: 5")});
  Clock().Advance(1);
  expected = Digits(1, "67", 500);
  EXPECT_EQ(Keys(1, "67", 500), expected);  // the 7 restarts the countdown with 5000 ms
  EXPECT_EQ(Wait(4499), Journal{});
  got = Wait(1);
  EXPECT_EQ(got, Journal{Line(1, "Numero Discado: 67")});
  // From now on a first character waits 5000 ms too: the interval is never set back.
  expected = Digits(1, "8");
  EXPECT_EQ(Keys(1, "8", 4999), expected);
  got = Wait(1);
  EXPECT_EQ(got, Journal{Line(1, "Numero Discado: 8")});
}

TEST_F(DigitsTest, AfterAnATheFirstCharacterKeepsTheCountdownTheAStarted) {
  Keys(2, "A", 600);
  Journal expected = Digits(2, "9");
  EXPECT_EQ(Keys(2, "9", 399), expected);
  Journal got = Wait(1);
  EXPECT_EQ(got, Journal{Line(2, "Numero Discado: 9")});
  // An A alone expires with nothing collected.
  Keys(2, "A");
  got = Wait(1000);
  EXPECT_EQ(got, Journal{Line(2, "Numero Discado: ")});
}

TEST_F(DigitsTest, OrdinaryCharactersWhereTheSequenceMarksDoNotApply) {
  // C with nothing collected starts a number; A while collecting is appended.
  EXPECT_EQ(Keys(1, "CA"), Digits(1, "CA"));
  EXPECT_EQ(Form1->Canais[1].Digitos, "CA");
  // Every A with nothing collected repeats the whole re-arming.
  EXPECT_EQ(Keys(2, "A"), Digits(2, "A") + ReArmForCallerId(2));
  EXPECT_EQ(Keys(2, "A"), Digits(2, "A") + ReArmForCallerId(2));
  // Codes that differ above the low 8 bits are the same character.
  Raise(kDigit, {I2(4), I2(0x100 + '#')});
  Raise(kDigit, {I2(4), I2(-256 + '*')});
  EXPECT_EQ(Take(), Digits(4, "#*"));
  EXPECT_EQ(Form1->Canais[4].Digitos, "#*");
}

TEST_F(DigitsTest, OnlyAFurtherNumberOfThreeOrMoreCharactersStopsTheRecording) {
  struct Case {
    const char *what;
    int capturado, estado;
    std::string keys;
    bool stops;
    int acao;
  } cases[] = {
      {"first number of the call", 0, 4, "5551", false, 0},
      {"two characters", 1, 4, "55", false, 0},
      {"three characters, answered", 1, 4, "555", true, 1},
      {"three characters, after a ring", 1, 0, "555", true, 1},
      {"three characters, never answered: deleted", 1, 3, "555", true, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TCanais &canal = Form1->Canais[2];
    canal.NumeroCapturado = c.capturado;
    canal.Estado = c.estado;
    canal.AcaoAoParar = 0;
    canal.ParadaPendente = 0;
    control->defaultCodes[id::StopRecordFile] = c.stops ? -7 : 0;
    Keys(2, c.keys, 100);
    const Journal got = Wait(4900);  // 5000 ms after the last character
    Journal expected;
    if (c.stops) expected = {"StopRecordFile(2)", Line(2, "Erro ao parar gravacao - evento Timer.nCod -7")};
    expected.push_back(Line(2, "Numero Discado: " + c.keys));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(canal.AcaoAoParar, c.acao);
    EXPECT_EQ(canal.ParadaPendente, 0);
    EXPECT_EQ(canal.NumeroCapturado, 1);
  }
  // A caller id never stops a recording.
  Form1->Canais[2].NumeroCapturado = 1;
  EXPECT_EQ(Keys(2, "A12345C"),
            Digits(2, "A") + ReArmForCallerId(2) + Digits(2, "12345C") + Journal{Line(2, "BINA: 12345")});
}

TEST_F(DigitsTest, ABadMaximumSilenceEndsTheAAtItsReading) {
  Type(Form1->txtTempoMaximoSilencio, "8x");
  Take();
  dialogs.clear();
  EXPECT_EQ(Keys(2, "A"),
            (Digits(2, "A") + Journal{"DisableAnswerDetection(2)", "DisableCallProgress(2)",
                                      "EnableCallProgress(2, 4)", "DisableSilenceDetection(2)"}));
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].text, "'8x' is not a valid integer value.");
  EXPECT_TRUE(Form1->Canais[2].TimerDiscagem->Enabled.Get());
  EXPECT_EQ(Form1->Canais[2].Estado, 0);
}

// A timer of an earlier start that still runs only stops itself: the digits of the new session are its
// port's new timer's.
TEST_F(DigitsTest, AnOldTimerFromAnEarlierStartOnlyStopsItself) {
  Keys(1, "12", 100);
  vcl::TTimer *old = Form1->Canais[1].TimerDiscagem;
  StartDriver(4);  // new timers; the old one keeps counting
  ASSERT_NE(Form1->Canais[1].TimerDiscagem, old);
  Form1->Canais[1].Digitos = "55";
  EXPECT_EQ(Wait(4900), Journal{});
  EXPECT_FALSE(old->Enabled.Get());
  EXPECT_EQ(Form1->Canais[1].Digitos, "55");
  EXPECT_EQ(Wait(20000), Journal{});
}

TEST_F(DigitsTest, PortsAndTimersOutsideTheTableAreLoggedAndIgnored) {
  Raise(kDigit, {I2(61), I2('1')});
  Raise(kDigit, {I2(0), I2('1')});
  Raise(kDigit, {I2(10), I2('1')});  // in the table, but not configured by the start (4 ports)
  EXPECT_EQ(Take(), (Journal{Line(0, "Evento de Digito ignorado: porta 61 fora da faixa de 1 a 60"),
                             Line(0, "Evento de Digito ignorado: porta 0 fora da faixa de 1 a 60"),
                             Line(0, "Evento de Digito ignorado: porta 10 sem timer de discagem")}));
  vcl::TTimer *stray = new vcl::TTimer(Form1);
  stray->Tag = 77;
  stray->OnTimer = vcl::Method(Form1, &TForm1::DiscagemTimer);
  stray->Enabled = true;
  const Journal got = Wait(1000);
  EXPECT_EQ(got, Journal{Line(0, "Timer de discagem ignorado: porta 77 fora da faixa de 1 a 60")});
  EXPECT_EQ(Wait(10000), Journal{});
  EXPECT_FALSE(stray->Enabled.Get());
}

}  // namespace
}  // namespace recordertest
