// gravacoes-web's relay of the live lines: each caller gets only the lines its role lets it hear, a change
// wakes whoever waits for one, and a recorder started again is read again.
#include <nlohmann/json.hpp>
#include <thread>

#include "live/LinhasAoVivo.h"
#include "tests/support/TempFolder.h"
#include "web/LiveLines.h"

namespace {

using web::Permissions;
using web::Role;

// Polls about every 10 ms for up to roughly 5 s, since the relay takes in lines in its own time.
// The last call after the loop counts a change that came during the final sleep.
bool Eventually(const std::function<bool()> &what) {
  for (int i = 0; i < 500; ++i) {
    if (what()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return what();
}

// Keeps the snapshot's order, so comparing the result checks the order of the lines as well as
// which ones are there.
std::vector<int> Ports(const std::string &snapshot) {
  std::vector<int> ports;
  for (const auto &s : nlohmann::json::parse(snapshot)) ports.push_back(s["porta"].get<int>());
  return ports;
}

std::unique_ptr<live::Publicador> Publisher(const std::string &path) {
  live::Publicador::Opcoes options;
  options.caminho = path;
  return std::make_unique<live::Publicador>(options);
}

// The number is built from the port, so a line can be told by it: port 1 gives "411".
live::EstadoDaPorta Ringing(int port) {
  live::EstadoDaPorta e;
  e.porta = port;
  e.estado = live::Estado::Tocando;
  e.numero = "41" + std::to_string(port);
  return e;
}

TEST(LiveRelay, EachCallerGetsTheLinesItMayHearAndAChangeWakesItsWait) {
  testsupport::TempFolder dir;
  const std::string path = live::CaminhoDoSocket(dir.Path().string());
  auto publisher = Publisher(path);
  for (int port = 1; port <= 4; ++port) publisher->Publica(Ringing(port));
  web::LiveLines relay(path, "sala-2", std::chrono::milliseconds(50));
  // All four lines must be in before the cases run, or a caller's short list could come from a
  // partial picture instead of its role.
  ASSERT_TRUE(Eventually([&] { return Ports(relay.Snapshot(Permissions::Everything())).size() == 4; }));

  struct Case {
    const char *who;
    Permissions permissions;
    std::vector<int> ports;
  };
  const Case cases[] = {
      {"an administrator", Permissions::Everything(), {1, 2, 3, 4}},
      {"a listener of lines 2-3", {Role::Listener, {{"sala-2", 2, 3}}}, {2, 3}},
      {"a listener of every line of the recorder", {Role::Listener, {{"sala-2", 0, 0}}}, {1, 2, 3, 4}},
      {"a listener of another recorder", {Role::Listener, {{"sala-3", 0, 0}}}, {}},
      {"an auditor", {Role::Auditor, {}}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.who);
    EXPECT_EQ(Ports(relay.Snapshot(c.permissions)), c.ports);
  }
  const auto first = nlohmann::json::parse(relay.Snapshot(Permissions::Everything()))[0];
  EXPECT_EQ(first["recorderId"], "sala-2");
  EXPECT_EQ(first["numero"], "411");

  std::uint64_t version = 0;
  // The version is taken before the thread starts, so a change that lands before the wait begins
  // still differs from it.
  relay.Snapshot(Permissions::Everything(), &version);
  std::thread change([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto e = Ringing(3);
    e.estado = live::Estado::EmChamada;
    publisher->Publica(e);
  });
  const std::uint64_t after = relay.WaitForChange(version, std::chrono::seconds(5));
  change.join();
  EXPECT_NE(after, version);
  // Index 2 is port 3, as the administrator's snapshot lists ports 1 to 4 in order.
  EXPECT_EQ(nlohmann::json::parse(relay.Snapshot(Permissions::Everything()))[2]["estado"], "emChamada");

  // The recorder stops and starts again with fewer ports: only what the new run says is shown.
  publisher.reset();
  // The lost connection must be seen first, or the Connected() check after the restart could be
  // met by the old one.
  ASSERT_TRUE(Eventually([&] { return !relay.Connected(); }));
  publisher = Publisher(path);
  publisher->Publica(Ringing(1));
  ASSERT_TRUE(Eventually([&] { return relay.Connected(); }));
  // Being connected does not mean the new line has arrived, hence another poll. Exact equality
  // with {1} also requires ports 2 to 4 of the earlier run to be gone.
  EXPECT_TRUE(
      Eventually([&] { return Ports(relay.Snapshot(Permissions::Everything())) == std::vector<int>{1}; }));
}

}  // namespace
