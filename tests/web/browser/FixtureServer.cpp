// The service on a catalogue of calls made for the browser tests, on 127.0.0.1 and a free port.
//
//   web_fixture_server CAPTURE.wav TRUTH.txt [--accounts USER:PASSWORD[:ROLE]]...
//   web_fixture_server --two-recorders FOLDER
//
// CAPTURE.wav and TRUTH.txt are a call rendered by the line simulator; it becomes one kept call whose caller
// id and line events come from the ground truth. Around it: 250 short calls, a call split in three parts, an
// empty recording and a missing one, the simulated call archived (Opus and FLAC), and a recording the policy
// deleted. Prints the address, then "calls N"; each "add" line read from standard
// input keeps one more call and prints "added ID". Ends at the end of its input. The catalogue (and the
// audit) is the SQLite one of the recordings folder.
//
// --two-recorders starts a PostgreSQL server of its own and makes the recordings of two machines, pc1 in
// FOLDER/pc1 and pc2 in FOLDER/pc2, with their calls in one catalogue there and each machine's settings file
// in FOLDER/pc1.conf and FOLDER/pc2.conf (with the secret they share), and an accounts file FOLDER/accounts
// with the user ana (password "certa") for both; prints "ready" (or "skip REASON" without the server
// binaries) and keeps the server until the end of its input.
//
// SIGTERM or SIGINT (how the browser tests stop it) ends the input, so that the server and the folders go
// as at its end instead of being left running.
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "catalogue/Archive.h"
#include "catalogue/SqlCatalogue.h"
#include "platform/quorvel/sim/GroundTruth.h"
#include "tests/support/ScratchPostgres.h"
#include "tests/web/WebTestSupport.h"
#include "web/Access.h"

namespace {

// The simulated call: its caller id and its line events, from the truth.
catalogue::CallRecord SimulatedCall(const std::filesystem::path &truthFile, std::int64_t startMs) {
  std::ifstream in(truthFile);
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  const auto truth = quorvel::sim::ParseGroundTruth(text.str(), &error);
  if (!truth) throw std::runtime_error("bad truth: " + error);
  auto record = webtest::Record("Gravacao_simulada.wav", startMs, 1);
  record.callId = "simulada";
  for (const auto &segment : *truth) {
    if (segment.kind == "ring")
      record.events.push_back({catalogue::EventKind::Ring, segment.startMs, ""});
    else if (segment.kind == "answer")
      record.events.push_back({catalogue::EventKind::Answer, segment.startMs, "1"});
    else if (segment.kind == "call") {
      const auto at = segment.details.find("callerid=");
      if (at != std::string::npos) {
        const auto end = segment.details.find(' ', at);
        record.callerId = segment.details.substr(at + 9, end == std::string::npos ? end : end - at - 9);
      }
      record.endMs = startMs + segment.endMs;
      record.recordings[0].endMs = startMs + segment.endMs;
      record.recordings[0].recordedMs = segment.endMs;
    }
  }
  return record;
}

int TwoRecorders(const std::filesystem::path &folder) {
  if (testsupport::ScratchPostgres::BinDir().empty()) {
    std::cout << "skip: the PostgreSQL server binaries are not installed" << std::endl;
    return 0;
  }
  testsupport::ScratchPostgres server;
  if (!server.Ok()) {
    std::cerr << "PostgreSQL did not start: " << server.Error() << "\n";
    return 1;
  }
  const std::string url = server.NewDatabase();
  auto store = catalogue::OpenCatalogue({(folder / "pc1").string(), url});
  const std::int64_t day = 1767323045000;
  for (const std::string machine : {"pc1", "pc2"}) {
    std::filesystem::create_directories(folder / machine);
    for (int i = 0; i < 3; ++i) {
      const std::string file = "Gravacao_" + machine + "_" + std::to_string(i) + ".wav";
      webtest::WriteWav(folder / machine / file, 0.3, 4 + i);
      auto r = webtest::Record(file, day + (machine == "pc1" ? 0 : 30'000) + i * 60'000, 1 + i,
                               (machine == "pc1" ? "1130000000" : "2130000000") + std::to_string(i));
      r.recorderId = machine;
      r.callId = machine + "-" + std::to_string(i);
      r.recordings[0].recordedMs = (4 + i) * 1000;
      r.events = {{catalogue::EventKind::Answer, 300, "1"}};
      store->Insert(r);
    }
    std::ofstream(folder / (machine + ".conf")) << "recorder_id = " << machine << "\npostgresql = " << url
                                                << "\nrelay_secret = segredo dos gravadores\n";
  }
  // One account on both machines: ana, password "certa".
  std::ofstream(folder / "accounts") << "ana:" << web::HashPassword("certa") << "\n";
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

// Closing standard input interrupts the read in progress (no SA_RESTART) and ends the input loops.
void EndInput(int) {
  close(STDIN_FILENO);
}

}  // namespace

int main(int argc, char **argv) {
  struct sigaction stop {};
  stop.sa_handler = EndInput;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  if (argc == 3 && std::string(argv[1]) == "--two-recorders") return TwoRecorders(argv[2]);
  if (argc < 3) {
    std::cerr << "usage: web_fixture_server CAPTURE.wav TRUTH.txt [--accounts USER:PASSWORD[:ROLE]]...\n"
                 "       web_fixture_server --two-recorders FOLDER\n";
    return 2;
  }
  webtest::TempFolder folder;
  auto catalogue = catalogue::OpenCatalogue({folder.path().string(), ""});
  catalogue::Catalogue &store = *catalogue;
  const std::int64_t day = 1767323045000;  // 2026-01-02
  std::filesystem::copy_file(argv[1], folder.path() / "Gravacao_simulada.wav");
  webtest::WriteWav(folder.path() / "Gravacao_curta.wav", 0.2, 0.8);
  webtest::WriteWav(folder.path() / "Gravacao_parte.wav", 0.5, 3);
  webtest::WriteWav(folder.path() / "Gravacao_vazia.wav", 0, 0);

  // The catalogue keeps one row per file: each call gets a file of its own (links to a few recordings).
  const auto fileOf = [&folder](const std::string &recording, const std::string &name) {
    std::filesystem::create_hard_link(folder.path() / recording, folder.path() / name);
    return name;
  };
  std::vector<catalogue::CallRecord> rows;
  for (int i = 0; i < 250; ++i) {
    auto r = webtest::Record(fileOf("Gravacao_curta.wav", "Gravacao_" + std::to_string(i) + ".wav"),
                             day - 3'600'000 - i * 60'000, 1 + i % 4,
                             i % 2 == 0 ? "4133" + std::to_string(100000 + i) : "",
                             i % 2 == 1 ? "5550" + std::to_string(1000 + i) : "");
    r.callId = "curta-" + std::to_string(i);
    r.recordings[0].recordedMs = 1000;
    rows.push_back(r);
  }
  // One call the window's cycle split in three recordings.
  auto split = webtest::Record("", day - 600'000 + 4000, 2, "", "5551234");
  split.callId = "dividida";
  split.recordings.clear();
  for (int part = 1; part <= 3; ++part) {
    catalogue::Recording recording;
    recording.part = part;
    recording.filePath = fileOf("Gravacao_parte.wav", "Gravacao_parte" + std::to_string(part) + ".wav");
    recording.startMs = day - 600'000 + part * 4000;
    recording.endMs = recording.startMs + 3500;
    recording.recordedMs = 3500;
    recording.fileFormat = "pcm16";
    split.recordings.push_back(recording);
    split.events.push_back({catalogue::EventKind::Digit, (part - 1) * 4000 + 2000, std::to_string(part)});
  }
  split.endMs = split.recordings.back().endMs;
  rows.push_back(split);
  auto empty = webtest::Record("Gravacao_vazia.wav", day - 500'000, 3, "2133330000");
  empty.recordings[0].recordedMs = 0;
  rows.push_back(empty);
  auto missing = webtest::Record("Gravacao_sumiu.wav", day - 400'000, 4, "2133331111");
  missing.recordings[0].status = catalogue::RecordingStatus::Missing;
  rows.push_back(missing);
  // A call during which the board fell behind and dropped some of the line's audio.
  auto dropped =
      webtest::Record(fileOf("Gravacao_parte.wav", "Gravacao_perdas.wav"), day - 350'000, 2, "2133332222");
  dropped.recordings[0].recordedMs = 3000;
  dropped.recordings[0].lostMs = 4990;
  dropped.lostMs = 4990;
  rows.push_back(dropped);
  // A call that rang and nobody answered: one row, its caller id and rings, nothing to play.
  catalogue::CallRecord unanswered;
  unanswered.recorderId = "pc1";
  unanswered.callId = "perdida";
  unanswered.port = 3;
  unanswered.direction = catalogue::Direction::Incoming;
  unanswered.callerId = "11987654321";
  unanswered.rings = 6;
  unanswered.outcome = catalogue::Outcome::Missed;
  unanswered.startMs = day - 300'000;
  unanswered.endMs = unanswered.startMs + 30'000;
  for (int ring = 0; ring < 6; ++ring) {
    unanswered.events.push_back({catalogue::EventKind::Ring, ring * 5000, ""});
    // The caller id comes as tones after the first ring, a digit at a time.
    if (ring == 0)
      for (std::size_t i = 0; i < 13; ++i)
        unanswered.events.push_back({catalogue::EventKind::Digit, 1000 + static_cast<std::int64_t>(i) * 70,
                                     std::string(1, std::string("A11987654321C")[i])});
  }
  rows.push_back(unanswered);
  rows.push_back(SimulatedCall(argv[2], day));
  // The simulated call again, as the maintenance leaves it archived: in Ogg Opus and in FLAC.
  for (const auto &[format, callerId] :
       {std::pair<std::string, std::string>{"opus", "11955550000"}, {"flac", "11955550001"}}) {
    auto archived = SimulatedCall(argv[2], day - 200'000);
    archived.callId = "arquivada-" + format;
    archived.callerId = callerId;
    auto &recording = archived.recordings[0];
    recording.filePath = "Gravacao_arquivada" + catalogue::ArchiveExtension(format);
    recording.fileFormat = format;
    std::string why;
    if (!catalogue::ConvertToArchive(argv[1], (folder.path() / recording.filePath).string(), format, {},
                                     &why))
      throw std::runtime_error("archive: " + why);
    recording.fileSize =
        static_cast<std::int64_t>(std::filesystem::file_size(folder.path() / recording.filePath));
    rows.push_back(archived);
  }
  // A call whose audio the policy deleted on 2026-03-05 (its row stays, with when it went).
  auto deleted = webtest::Record("Gravacao_apagada.wav", day - 100'000, 2, "2133334444");
  deleted.recordings[0].status = catalogue::RecordingStatus::PolicyDeleted;
  rows.push_back(deleted);
  store.InsertBatch(rows);
  catalogue::OpenSqlDb({folder.path().string(), ""})
      ->Query(
          "INSERT INTO retention_log (recording_id, action, at_ms, file_path) SELECT id, "
          "'delete:retention', 1772712000000, file_path FROM recordings WHERE file_path = ?1",
          {std::string("Gravacao_apagada.wav")});

  web::WebOptions options;
  options.recordingsFolder = folder.path();
  options.failedLoginDelay = std::chrono::milliseconds(200);
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) != "--accounts") continue;
    const std::string account = argv[i + 1];  // USER:PASSWORD or USER:PASSWORD:ROLE
    const auto colon = account.find(':');
    const auto second = account.find(':', colon + 1);
    const std::string password =
        account.substr(colon + 1, second == std::string::npos ? second : second - colon - 1);
    if (!options.accounts) options.accounts.emplace();
    const auto role = second == std::string::npos ? std::nullopt : web::ParseRole(account.substr(second + 1));
    if (role)
      options.accounts->Add(account.substr(0, colon), web::HashPassword(password), {*role, {}});
    else
      options.accounts->Add(account.substr(0, colon), web::HashPassword(password));
  }
  options.audit = catalogue::OpenAuditTrail({folder.path().string(), ""});
  webtest::RunningService service(store, options);
  std::cout << service.base() << "/" << std::endl;
  std::cout << "calls " << rows.size() << std::endl;
  std::string line;
  int added = 0;
  while (std::getline(std::cin, line)) {
    if (line != "add") continue;
    auto r = webtest::Record(fileOf("Gravacao_curta.wav", "Gravacao_nova" + std::to_string(added) + ".wav"),
                             day + 60'000 + added * 1000, 3, "2199999000" + std::to_string(added));
    r.callId = "nova-" + std::to_string(added++);
    std::cout << "added " << store.Insert(r) << std::endl;
  }
  return 0;
}
