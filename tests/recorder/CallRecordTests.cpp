// The record of calls: what the window's handlers tell the register, fact by fact, while the calls to the
// control and the log stay as they are.
#include <QCoreApplication>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "recorder/RegistroDeChamadas.h"
#include "tests/recorder/RecorderFixture.h"

namespace recordertest {
namespace {

namespace fs = std::filesystem;
using registro::Desfecho;
using registro::DestinoDoArquivo;
using registro::FatoDeChamada;
using registro::TipoDeEvento;
using Tipo = registro::FatoDeChamada::Tipo;

class Facts final : public registro::RegistroDeChamadas {
 public:
  void Fato(const FatoDeChamada &f) override { facts.push_back(f); }
  std::vector<FatoDeChamada> facts;
};

class CallRecordTest : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    StartDriver(4);
    control->behaveLikeBoard = true;  // files are made, and each stop posts its OnRecordStop
    fs::remove_all(Form1->DirGravacoes);
    fs::create_directory(Form1->DirGravacoes);
    Form1->Registro.Define(&register_);
  }
  void TearDown() override {
    if (Form1) fs::remove_all(Form1->DirGravacoes);
    RecorderTest::TearDown();
  }

  void Ring() { Raise(kRing, {I2(2)}); }
  void DialTone() { Raise(kDialTone, {I2(2)}); }
  void Answer() { Raise(kAnswer, {I2(2), I2(1)}); }
  void Digit(char c) { Raise(kDigit, {I2(2), I2(c)}); }
  void Audio() { Raise(kSilence, {I2(2), I2(0)}); }
  void Seconds(int s) { Raise(kRecording, {I2(2), Variant::I4(s)}); }
  // Silence, then the stop the control posts for it.
  void Silence() {
    Raise(kSilence, {I2(2), I2(1)});
    QCoreApplication::sendPostedEvents();
  }

  std::vector<Tipo> Kinds() const {
    std::vector<Tipo> out;
    for (const auto &f : register_.facts) out.push_back(f.tipo);
    return out;
  }
  const FatoDeChamada &Last(Tipo t) const {
    for (auto it = register_.facts.rbegin(); it != register_.facts.rend(); ++it)
      if (it->tipo == t) return *it;
    static const FatoDeChamada none;
    ADD_FAILURE() << "no fact of kind " << static_cast<int>(t);
    return none;
  }

  Facts register_;
};

TEST_F(CallRecordTest, TheStoppedFilesFateIsOnTheRecordAndTheLogSaysNothingOfIt) {
  struct Case {
    const char *what;
    bool answered;
    int seconds;
    bool undeletable;  // the file's name holds a folder with something in it
    DestinoDoArquivo fate;
    bool fileLeft;
  };
  const Case cases[] = {
      {"kept", true, 20, false, DestinoDoArquivo::Mantido, true},
      {"shorter than the minimum", true, 5, false, DestinoDoArquivo::Apagado, false},
      {"never answered", false, 20, false, DestinoDoArquivo::Apagado, false},
      {"deletion that fails", true, 5, true, DestinoDoArquivo::FalhaAoApagar, true},
  };
  std::vector<std::string> deletedLog;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    register_.facts.clear();
    DialTone();
    Audio();
    const std::string file = Form1->ArquivoAtual;
    ASSERT_TRUE(fs::exists(file));
    if (c.answered) Answer();
    Seconds(c.seconds);
    if (c.undeletable) {
      fs::remove(file);
      fs::create_directory(file);
      std::ofstream(fs::path(file) / "dentro");
    }
    Take();
    Silence();
    const std::vector<std::string> log = Take();
    if (!c.fileLeft) deletedLog = log;
    if (c.undeletable) {
      EXPECT_EQ(log, deletedLog);
    }

    const FatoDeChamada &stopped = Last(Tipo::GravacaoParada);
    EXPECT_EQ(stopped.arquivo, file);
    EXPECT_EQ(stopped.destino, c.fate);
    EXPECT_EQ(stopped.tempoGravado, c.seconds);
    EXPECT_EQ(fs::exists(file), c.fileLeft);
    EXPECT_EQ(Kinds().back(), Tipo::Terminou);
    fs::remove_all(file);
  }
}

TEST_F(CallRecordTest, FactsComeInTheirOrderWithTheMonotonicClockBesideTheWallClock) {
  Ring();
  Clock().Advance(2000);
  // The wall clock stepped back an hour during the call.
  Clock().SetWallTime(Clock().WallNow() - std::chrono::hours(1));
  Audio();
  Seconds(20);
  Clock().Advance(20000);
  Silence();

  // The ring left AcaoAoParar at 1, so the stop starts the next file at once: the port had gone back to
  // monitoring, and that file is another call's.
  EXPECT_EQ(Kinds(),
            (std::vector<Tipo>{Tipo::Comecou, Tipo::Evento, Tipo::GravacaoIniciada, Tipo::GravacaoParada,
                               Tipo::Terminou, Tipo::Comecou, Tipo::GravacaoIniciada}));
  const auto &f = register_.facts;
  for (std::size_t i = 1; i < f.size(); ++i) {
    EXPECT_EQ(f[i].chamada == f[0].chamada, i < 5) << i;
    EXPECT_GE(f[i].monoMs, f[i - 1].monoMs);
  }
  EXPECT_EQ(f[4].monoMs - f[1].monoMs, 22000);
  EXPECT_LT(f[4].paredeMs, f[1].paredeMs);  // the wall clock alone went back
  EXPECT_EQ(f[0].sentido, registro::Sentido::Incoming);
  EXPECT_EQ(f[2].minimo, 12);
  EXPECT_EQ(f[2].parte, 1);
  // The talk after the ring was kept: the call was answered.
  EXPECT_EQ(f[4].desfecho, Desfecho::Atendida);
  EXPECT_EQ(f[4].toques, 1);
}

TEST_F(CallRecordTest, AnIncomingCallThatOnlyRangIsMissedWithItsRingsAndCallerId) {
  Ring();
  for (char c : std::string("A4133334444C")) Digit(c);
  Ring();
  Ring();
  Silence();  // nobody answered: the port goes back to monitoring
  EXPECT_EQ(Kinds().front(), Tipo::Comecou);
  EXPECT_EQ(Last(Tipo::Bina).numero, "4133334444");
  const FatoDeChamada &end = Last(Tipo::Terminou);
  EXPECT_EQ(end.desfecho, Desfecho::Perdida);
  EXPECT_EQ(end.toques, 3);
  EXPECT_EQ(end.chamada, register_.facts.front().chamada);
  const auto kinds = Kinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), Tipo::Comecou), 1);
}

// A caller id on a port whose call already has one, or is outgoing, is the sign of the next call, whether it
// brings a number ('A') or the reason one is withheld ('B'): the earlier call keeps its own number.
TEST_F(CallRecordTest, ACallerIdAfterACallThatHadOneBeginsAnotherCall) {
  struct Case {
    const char *what;
    bool outgoing;       // the earlier call dialled 5551234; else it rang with caller id 4133334444
    const char *next;    // the digits of the next caller id
    const char *number;  // as logged after "BINA: "
  };
  const Case cases[] = {
      {"a number after a caller id", false, "A1122223333C", "1122223333"},
      {"a withheld number after a caller id", false, "B10C", "B10"},
      {"an unavailable number after a caller id", false, "B00C", "B00"},
      {"a withheld number after an outgoing call", true, "B10C", "B10"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    register_.facts.clear();
    if (c.outgoing) {
      DialTone();
      for (char d : std::string("5551234")) Digit(d);
      Clock().Advance(6000);  // the dial timer
    } else {
      Ring();
      for (char d : std::string("A4133334444C")) Digit(d);
      Ring();
    }
    ASSERT_FALSE(register_.facts.empty());
    const std::string earlier = register_.facts.front().chamada;
    for (char d : std::string(c.next)) Digit(d);
    const FatoDeChamada &next = Last(Tipo::Bina);
    EXPECT_EQ(next.numero, c.number);
    EXPECT_NE(next.chamada, earlier);
    for (const FatoDeChamada &f : register_.facts) {
      if (f.tipo == Tipo::Bina && f.chamada == earlier) {
        EXPECT_EQ(f.numero, "4133334444");
      }
    }
    Silence();
    Clock().Advance(6000);
    bool ended = false;
    for (const FatoDeChamada &f : register_.facts)
      ended = ended || (f.tipo == Tipo::Terminou && f.chamada == earlier);
    EXPECT_TRUE(ended);
  }
}

// Every line of the log that tells a fact of a call comes once that fact is noted, so that a process killed
// right after the line has it on the record.
TEST_F(CallRecordTest, TheLogShowsAFactOnlyOnceItIsNoted) {
  struct Seen {
    std::string line;
    std::size_t noted;  // the facts noted when the line was logged
  };
  std::vector<Seen> seen;
  Form1->DefineEcoDoLog([&](const std::string &l) { seen.push_back({l, register_.facts.size()}); });
  // An outgoing call with its number and answer; an incoming one with its caller id, whose stop starts the
  // next file.
  DialTone();
  Raise(kCalling, {I2(2)});
  for (char d : std::string("5551234")) Digit(d);
  Clock().Advance(6000);  // the dial timer
  Audio();
  Answer();
  Seconds(20);
  Silence();
  Ring();
  for (char d : std::string("A4133334444C")) Digit(d);
  Audio();
  Seconds(20);
  Silence();  // the ring left the stop to start the next file at once
  Form1->DefineEcoDoLog({});

  const auto event = [](TipoDeEvento kind, const std::string &detail = "") {
    return [kind, detail](const FatoDeChamada &f) {
      return f.tipo == Tipo::Evento && f.evento == kind && (detail.empty() || f.detalhe == detail);
    };
  };
  const auto of = [](Tipo kind) { return [kind](const FatoDeChamada &f) { return f.tipo == kind; }; };
  // The lines that tell one kind of fact, each line one more fact of that kind.
  const std::pair<std::vector<std::string>, std::function<bool(const FatoDeChamada &)>> told[] = {
      {{"DialToneDetected"}, event(TipoDeEvento::DialTone)},
      {{"Calling..."}, event(TipoDeEvento::Calling)},
      {{"Digito: 5"}, event(TipoDeEvento::Digit, "5")},
      {{"Digito: A"}, event(TipoDeEvento::Digit, "A")},
      {{"Numero Discado: 5551234"}, of(Tipo::Discado)},
      {{"AnswerDetected"}, event(TipoDeEvento::Answer)},
      {{"Ring..."}, event(TipoDeEvento::Ring)},
      {{"BINA: 4133334444"}, of(Tipo::Bina)},
      {{"SilenceDetected - RecordFile", " Iniciou gravação no evento de RecordStop"},
       of(Tipo::GravacaoIniciada)},
  };
  for (const auto &[lines, fact] : told) {
    SCOPED_TRACE(lines.back());
    std::set<std::string> kinds;
    int shown = 0;
    for (const Seen &s : seen) {
      const auto tells = [&](const std::string &line) { return s.line.ends_with("(Porta 2) - " + line); };
      const auto line = std::find_if(lines.begin(), lines.end(), tells);
      if (line == lines.end()) continue;
      kinds.insert(*line);
      ++shown;
      const auto before = register_.facts.begin() + static_cast<std::ptrdiff_t>(s.noted);
      EXPECT_GE(std::count_if(register_.facts.begin(), before, fact), shown) << s.line;
    }
    EXPECT_EQ(kinds.size(), lines.size()) << "a line was never logged";
  }
}

// A number still being collected when the port goes back to monitoring is logged when its timer runs out:
// it is the number of the call it was dialled in, and that call ends after it.
TEST_F(CallRecordTest, ANumberLoggedAfterThePortWentIdleBelongsToItsCall) {
  DialTone();
  for (char c : std::string("5550000")) Digit(c);
  Silence();
  EXPECT_NE(Kinds().back(), Tipo::Terminou);
  Clock().Advance(6000);  // the dial timer
  const auto log = Take();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("(Porta 2) - Numero Discado: 5550000"), std::string::npos) << log.back();
  const auto kinds = Kinds();
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds[kinds.size() - 2], Tipo::Discado);
  EXPECT_EQ(kinds.back(), Tipo::Terminou);
  EXPECT_EQ(Last(Tipo::Discado).chamada, Last(Tipo::Terminou).chamada);
  EXPECT_EQ(Last(Tipo::Terminou).desfecho, Desfecho::NaoAtendida);
  // The next call on the port is another.
  DialTone();
  EXPECT_NE(Last(Tipo::Comecou).chamada, Last(Tipo::Terminou).chamada);
}

// A restart of the driver forgets the number being collected: its call does not wait for it any longer.
TEST_F(CallRecordTest, ACallWaitingForItsNumberEndsAtTheNextStart) {
  DialTone();
  for (char c : std::string("555")) Digit(c);
  Form1->btnShutDownQuorvel->Click();
  EXPECT_NE(Kinds().back(), Tipo::Terminou);
  StartDriver(4);
  EXPECT_EQ(Kinds().back(), Tipo::Terminou);
  EXPECT_EQ(Last(Tipo::Terminou).chamada, register_.facts.front().chamada);
}

// A register that fails leaves the handlers and the log as they are: each fact it could not note is one
// line on standard error, and no error reaches the window.
TEST_F(CallRecordTest, AFactThatCannotBeNotedIsSaidOffTheLogAndTheHandlerGoesOn) {
  struct Failing final : registro::RegistroDeChamadas {
    void Fato(const FatoDeChamada &) override { throw std::runtime_error("sem espaço"); }
  } failing;
  Form1->Registro.Define(&failing);
  testing::internal::CaptureStderr();
  Ring();
  for (char c : std::string("A4133334444C")) Digit(c);
  Ring();
  const std::string err = testing::internal::GetCapturedStderr();
  Form1->Registro.Define(&register_);
  EXPECT_TRUE(dialogs.empty());
  const auto log = Take();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string &l) {
    return l.find("(Porta 2) - BINA: 4133334444") != l.npos;
  })) << testing::PrintToString(log);
  const std::string line = "gravador: um fato da chamada não pôde ser anotado: sem espaço\n";
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = err.find(line, at)) != std::string::npos; at += line.size()) ++lines;
  EXPECT_GE(lines, 2u) << err;  // the call's beginning and its caller id at least
  EXPECT_EQ(lines * line.size(), err.size()) << err;
}

}  // namespace
}  // namespace recordertest
