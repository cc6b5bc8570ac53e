// The writer of kept calls: records handed to it are stored by a thread of its own, so that whoever hands
// them (the window's thread) never waits for a store. With a PostgreSQL store the records go first into a
// local outbox (a table of the recordings folder's SQLite catalogue), which survives a crash and is
// delivered, oldest first, whenever the server answers. A store that fails gives one log line and the
// records wait, in the outbox or in memory, until it works again; at start, recordings left without a row
// by a crash get one from their files.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "catalogue/Catalogue.h"

namespace catalogue {

class CatalogueWriter {
 public:
  struct Options {
    std::string recordingsFolder;  // where the files are, and the SQLite catalogue or outbox
    std::string postgresUrl;       // empty: the SQLite catalogue of the recordings folder is the store
    std::string recorderId;
    std::string webAddress;
    // Receives one Portuguese line for each failure of a store (and for its recovery); called on the
    // writer's thread.
    std::function<void(const std::string &)> log;
    std::chrono::milliseconds retry{5000};  // how soon a failed store is tried again
    bool recoverAtStart = true;             // give rows to files a crash left without one
    // Run on the writer's thread just before it stores records (tests end the process there).
    std::function<void()> beforeStore;
  };

  explicit CatalogueWriter(Options options);
  // Stops the thread, after storing what it can within a second.
  ~CatalogueWriter();
  CatalogueWriter(const CatalogueWriter &) = delete;
  CatalogueWriter &operator=(const CatalogueWriter &) = delete;

  // Hands a record over. Its filePath is relative to the recordings folder; size, format, digest and
  // length are read from the closed file by the writer. Never blocks on a store.
  void Submit(CallRecord record);

  // Waits until every record handed over so far is safe (stored, or in the outbox); false after timeout.
  bool WaitSafe(std::chrono::milliseconds timeout);
  // Waits until every record handed over so far is in the store itself; false after timeout.
  bool WaitStored(std::chrono::milliseconds timeout);

  // Stops the thread once what was handed over is safe or the timeout passed. When the thread is held up
  // (a server that does not answer) it is left to end with the process, and false is answered.
  bool Stop(std::chrono::milliseconds timeout);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace catalogue
