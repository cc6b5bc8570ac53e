// The writer of the record of calls. The recorder notes each fact of a call as it learns it; the fact is
// appended to a journal in the recordings folder before Note returns (a process killed at any moment
// keeps it), and a thread of the writer's own makes the calls out of the facts and stores them (the
// SQLite catalogue of the folder, or one PostgreSQL). Each kept recording gets its call's facts written
// into it. A store that fails gives one log line and the facts wait in the journal until it works again;
// a catalogue deleted, replaced or damaged under the writer is said once and made again (a damaged file
// is moved aside, never deleted) from the recordings, which carry their facts. At start the journal a
// crash left is applied: the files the crashed run was writing are closed as calls, or as fragments when
// shorter than the minimum of the time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "catalogue/CallFacts.h"
#include "catalogue/Catalogue.h"

namespace catalogue {

class CatalogueWriter {
 public:
  struct Options {
    std::string recordingsFolder;  // where the files are, the journal and the SQLite catalogue
    std::string postgresUrl;       // empty: the SQLite catalogue of the recordings folder is the store
    std::string recorderId;
    std::string webAddress;
    // Receives one Portuguese line for each failure of a store (and for its recovery); called on the
    // writer's thread.
    std::function<void(const std::string &)> log;
    // Receives, once, the line that says a catalogue cannot be written (who runs the writer, the file and
    // the fix); standard error when not set.
    std::function<void(const std::string &)> warn;
    std::chrono::milliseconds retry{5000};  // how soon a failed store is tried again
    bool recoverAtStart = true;             // give rows to files a crash left without one
    // Run on the writer's thread just before it stores calls (tests end the process there).
    std::function<void()> beforeStore;
  };

  // What was left when the writer stopped: facts not in the store wait in the journal (they are stored
  // at the next start).
  struct Stopped {
    bool finished = false;       // the thread ended
    std::uint64_t waiting = 0;   // facts noted and not in the store
    std::uint64_t inMemory = 0;  // of those, the ones the journal could not take either (lost at exit)
    std::string where;           // the journal that holds the others
    explicit operator bool() const { return finished && waiting == 0; }
  };

  explicit CatalogueWriter(Options options);
  // Stops the thread, after storing what it can within a second.
  ~CatalogueWriter();
  CatalogueWriter(const CatalogueWriter &) = delete;
  CatalogueWriter &operator=(const CatalogueWriter &) = delete;

  // Notes one fact, in the order the recorder learns them. Returns once the fact is in the journal (a
  // write(2) that reached the kernel); never waits for a store.
  void Note(const CallFact &fact);

  // Hands over a whole call (as gravacoes-index and tests make them): noted as its facts. Its recordings'
  // file paths are relative to the recordings folder; size, format, digest and length are read from the
  // closed files by the writer.
  void Submit(const CallRecord &record);

  // Waits until every fact noted so far is safe (in the journal, or stored); false after timeout.
  bool WaitSafe(std::chrono::milliseconds timeout);
  // Waits until every fact noted so far is in the store itself; false after timeout.
  bool WaitStored(std::chrono::milliseconds timeout);

  // Stops the thread once what was noted is stored or the timeout passed, and tells what waits. When the
  // thread is held up (a server that does not answer) it is left to end with the process.
  Stopped Stop(std::chrono::milliseconds timeout);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The line a program says when its writer stopped with facts waiting ("" when none wait).
std::string WaitingLine(const CatalogueWriter::Stopped &stopped);

}  // namespace catalogue
