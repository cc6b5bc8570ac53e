// The service on a catalogue of calls made for the browser tests, on 127.0.0.1 and a free port.
//
//   web_fixture_server CAPTURE.wav TRUTH.txt [--accounts USER:PASSWORD]
//
// CAPTURE.wav and TRUTH.txt are a call rendered by the line simulator; it becomes one kept call whose caller
// id and line events come from the ground truth. Around it: 250 short calls, a call split in three parts, an
// empty recording and a missing one. Prints the address, then "calls N"; each "add" line read from standard
// input keeps one more call and prints "added ID". Ends at the end of its input.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/quorvel/sim/GroundTruth.h"
#include "tests/web/WebTestSupport.h"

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
      record.recordedMs = segment.endMs;
    }
  }
  return record;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::cerr << "usage: web_fixture_server CAPTURE.wav TRUTH.txt [--accounts USER:PASSWORD]\n";
    return 2;
  }
  webtest::TempFolder folder;
  webtest::MemoryCatalogue store;
  store.RegisterRecorder({"pc1", ""});
  const std::int64_t day = 1767323045000;  // 2026-01-02
  std::filesystem::copy_file(argv[1], folder.path() / "Gravacao_simulada.wav");
  webtest::WriteWav(folder.path() / "Gravacao_curta.wav", 0.2, 0.8);
  webtest::WriteWav(folder.path() / "Gravacao_parte.wav", 0.5, 3);
  webtest::WriteWav(folder.path() / "Gravacao_vazia.wav", 0, 0);

  std::vector<catalogue::CallRecord> rows;
  for (int i = 0; i < 250; ++i) {
    auto r = webtest::Record("Gravacao_curta.wav", day - 3'600'000 - i * 60'000, 1 + i % 4,
                             i % 2 == 0 ? "4133" + std::to_string(100000 + i) : "",
                             i % 2 == 1 ? "5550" + std::to_string(1000 + i) : "");
    r.callId = "curta-" + std::to_string(i);
    r.recordedMs = 1000;
    rows.push_back(r);
  }
  for (int part = 1; part <= 3; ++part) {
    auto r = webtest::Record("Gravacao_parte.wav", day - 600'000 + part * 4000, 2, "", "5551234");
    r.callId = "dividida";
    r.part = part;
    r.recordedMs = 3500;
    r.events = {{catalogue::EventKind::Digit, 2000, std::to_string(part)}};
    rows.push_back(r);
  }
  auto empty = webtest::Record("Gravacao_vazia.wav", day - 500'000, 3, "2133330000");
  empty.recordedMs = 0;
  rows.push_back(empty);
  auto missing = webtest::Record("Gravacao_sumiu.wav", day - 400'000, 4, "2133331111");
  missing.missing = true;
  rows.push_back(missing);
  rows.push_back(SimulatedCall(argv[2], day));
  store.InsertBatch(rows);

  web::WebOptions options;
  options.recordingsFolder = folder.path();
  options.failedLoginDelay = std::chrono::milliseconds(200);
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) != "--accounts") continue;
    const std::string account = argv[i + 1];
    const auto colon = account.find(':');
    options.accounts.emplace();
    options.accounts->Add(account.substr(0, colon), web::HashPassword(account.substr(colon + 1)));
  }
  webtest::RunningService service(store, options);
  std::cout << service.base() << "/" << std::endl;
  std::cout << "calls " << rows.size() << std::endl;
  std::string line;
  int added = 0;
  while (std::getline(std::cin, line)) {
    if (line != "add") continue;
    auto r = webtest::Record("Gravacao_curta.wav", day + 60'000 + added * 1000, 3,
                             "2199999000" + std::to_string(added));
    r.callId = "nova-" + std::to_string(added++);
    std::cout << "added " << store.Insert(r) << std::endl;
  }
  return 0;
}
