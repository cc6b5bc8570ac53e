// The live lines' publisher: what its readers get, how it drops one that does not keep up, and what it does
// with the socket's path.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "live/LinhasAoVivo.h"
#include "tests/live/LiveReader.h"
#include "tests/support/TempFolder.h"

namespace {

using live::Estado;
using live::EstadoDaPorta;
using livetest::Reader;
using testsupport::TempFolder;

struct Published {
  explicit Published(const std::string &path, std::size_t limit = 256 * 1024)
      : publisher({path, limit, std::chrono::milliseconds(3000),
                   [this](const std::string &l) { log.push_back(l); }}) {}
  std::vector<std::string> log;
  live::Publicador publisher;
};

// Waits (boundedly) until the publisher has n readers.
bool WaitForReaders(const live::Publicador &p, std::size_t n) {
  for (int i = 0; i < 500 && p.Leitores() != n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return p.Leitores() == n;
}

EstadoDaPorta Ringing(int port, std::string number) {
  EstadoDaPorta e;
  e.porta = port;
  e.estado = Estado::Tocando;
  e.sentido = 'E';
  e.numero = std::move(number);
  e.desdeMs = 1710000000000;
  return e;
}

TEST(LivePublisher, AReaderGetsEveryPortsStateOnConnectingThenEachChangeAsValidJson) {
  TempFolder dir;
  Published p(live::CaminhoDoSocket(dir.Path().string()));
  ASSERT_TRUE(p.publisher.Ativo());
  // The socket is there for the folder's group, and for no one else.
  struct stat st {};
  ASSERT_EQ(stat((dir / "linhas-ao-vivo.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  EstadoDaPorta idle;
  idle.porta = 1;
  idle.desdeMs = 5;
  p.publisher.Publica(idle);
  p.publisher.Publica(Ringing(2, "11\"x\\y\n"));  // a number that needs escaping still makes one line

  Reader r(live::CaminhoDoSocket(dir.Path().string()));
  ASSERT_TRUE(r.Connected());
  const auto first = r.Json(), second = r.Json();
  EXPECT_EQ(first["porta"], 1);
  EXPECT_EQ(first["estado"], "ocioso");
  EXPECT_EQ(first["sentido"], "");
  EXPECT_EQ(first["gravando"], false);
  EXPECT_EQ(second["porta"], 2);
  EXPECT_EQ(second["estado"], "tocando");
  EXPECT_EQ(second["numero"], "11\"x\\y\n");
  EXPECT_EQ(second["desde"], 1710000000000);

  EstadoDaPorta talking = Ringing(2, "1133334444");
  talking.estado = Estado::EmChamada;
  talking.gravando = true;
  talking.arquivo = "Gravacao_20240310120000.wav";
  talking.gravandoDesdeMs = 1710000004000;
  p.publisher.Publica(talking);
  const auto change = r.Json();
  EXPECT_EQ(change["estado"], "emChamada");
  EXPECT_EQ(change["gravando"], true);
  EXPECT_EQ(change["arquivo"], "Gravacao_20240310120000.wav");
  EXPECT_EQ(change["gravandoDesde"], 1710000004000);
  EXPECT_TRUE(p.log.empty());
}

// A reader that connects just as a change comes gets the change once: by its first picture of the ports or
// as the change, never both. Many tries, for the change to fall at each moment of the connection.
TEST(LivePublisher, AReaderThatConnectsAsAChangeComesIsToldItOnce) {
  TempFolder dir;
  const std::string path = live::CaminhoDoSocket(dir.Path().string());
  Published p(path);
  for (int i = 0; i < 200; ++i) {
    Reader r(path);
    ASSERT_TRUE(r.Connected());
    p.publisher.Publica(Ringing(1, std::to_string(i)));
    int told = 0;
    for (std::string line; !(line = r.Line(std::chrono::milliseconds(told ? 50 : 5000))).empty();)
      told += nlohmann::json::parse(line)["numero"] == std::to_string(i);
    ASSERT_EQ(told, 1) << "try " << i;
  }
}

// A reader that never reads is let go once it is too far behind; a reader that keeps up gets every
// change, in order, and the publishing goes on as if neither were there.
TEST(LivePublisher, AStuckReaderIsDroppedAndAReaderThatKeepsUpGetsEveryChange) {
  TempFolder dir;
  const std::string path = live::CaminhoDoSocket(dir.Path().string());
  Published p(path, 64 * 1024);
  Reader stuck(path, 1024);
  Reader keeps(path);
  ASSERT_TRUE(stuck.Connected() && keeps.Connected());
  ASSERT_TRUE(WaitForReaders(p.publisher, 2));

  // Rounds of a change on each of 60 ports, as busy lines make them: about 1 MB in all.
  for (int round = 0; round < 100; ++round) {
    for (int port = 1; port <= 60; ++port) p.publisher.Publica(Ringing(port, std::to_string(round)));
    for (int port = 1; port <= 60; ++port) {
      const auto j = keeps.Json();
      ASSERT_EQ(j["porta"], port) << round;
      ASSERT_EQ(j["numero"], std::to_string(round));
    }
  }
  ASSERT_TRUE(WaitForReaders(p.publisher, 1));
  ASSERT_EQ(p.log.size(), 1u);
  EXPECT_EQ(p.log[0], "linhas ao vivo: leitor desligado: atrasado demais");
  // What the stuck reader's socket had taken before it was let go, then the end.
  while (!stuck.Line(std::chrono::milliseconds(2000)).empty()) {
  }
  EXPECT_TRUE(stuck.Closed());
}

TEST(LivePublisher, APathTakenByAnotherIsLeftAloneAndAStaleSocketIsReplaced) {
  TempFolder dir;
  const std::string path = live::CaminhoDoSocket(dir.Path().string());
  {
    Published first(path);
    ASSERT_TRUE(first.publisher.Ativo());
    Published second(path);  // another recorder on the same folder
    EXPECT_FALSE(second.publisher.Ativo());
    ASSERT_EQ(second.log.size(), 1u);
    EXPECT_NE(second.log[0].find("outro gravador já publica"), std::string::npos);
    first.publisher.Publica(Ringing(3, "1"));
    Reader r(path);
    EXPECT_EQ(r.Json()["porta"], 3);  // the first still serves
  }
  EXPECT_FALSE(std::filesystem::exists(path));  // a stop removes its socket

  {
    // A socket that a killed run left: bound, then nobody listens.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    close(fd);
    Published again(path);
    EXPECT_TRUE(again.publisher.Ativo());
    EXPECT_TRUE(again.log.empty());
  }

  struct Case {
    const char *what;
    std::string path;
    const char *logged;
  };
  const Case cases[] = {
      {"a file that is not a socket", (dir / "linhas-ao-vivo.sock").string(), "não é um socket"},
      {"a path too long for a socket", (dir / std::string(200, 'x')).string(), "caminho longo demais"},
      {"no path at all (no runtime folder)", "", "nenhum caminho"},
  };
  std::ofstream(dir / "linhas-ao-vivo.sock") << "dados";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Published p(c.path);
    EXPECT_FALSE(p.publisher.Ativo());
    ASSERT_EQ(p.log.size(), 1u);
    EXPECT_NE(p.log[0].find(c.logged), std::string::npos) << p.log[0];
    p.publisher.Publica(Ringing(1, "2"));  // publishing to nobody is nothing
  }
  // The folder the window makes at the driver's start: the socket is there soon after it, with what was
  // published before.
  const std::string later = (dir / "Gravacoes" / "linhas-ao-vivo.sock").string();
  {
    Published p(later);
    EXPECT_TRUE(p.publisher.Ativo());
    ASSERT_EQ(p.log.size(), 1u);
    EXPECT_NE(p.log[0].find("ainda não existe"), std::string::npos) << p.log[0];
    p.publisher.Publica(Ringing(4, "5"));
    std::filesystem::create_directory(dir / "Gravacoes");
    for (int i = 0; i < 300 && !std::filesystem::exists(later); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Reader r(later);
    ASSERT_TRUE(r.Connected());
    EXPECT_EQ(r.Json()["porta"], 4);
  }
  EXPECT_FALSE(std::filesystem::exists(later));

  std::ifstream kept(dir / "linhas-ao-vivo.sock");
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "dados");  // never removed
}

// The default socket is in the runtime folder, never beside the recordings; without an absolute runtime
// folder there is none, rather than a path that follows the working folder.
TEST(LivePublisher, TheDefaultSocketIsInTheRuntimeFolderWhenThereIsOne) {
  const char *before = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = before ? before : "";
  struct Case {
    const char *runtime;  // nullptr: unset
    std::string path;
  };
  const Case cases[] = {
      {"/run/gravacao-audio", "/run/gravacao-audio/linhas-ao-vivo.sock"},
      {"/run/user/1000/", "/run/user/1000/linhas-ao-vivo.sock"},
      {"run/user", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.runtime ? c.runtime : "(unset)");
    if (c.runtime)
      setenv("XDG_RUNTIME_DIR", c.runtime, 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(live::CaminhoPadrao(), c.path);
  }
  if (before)
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
