// The catalogue over an SQL connection: the schema and its migrations, and every operation of Catalogue in
// parameterised statements. The same code serves SQLite and PostgreSQL; only a few fragments differ.
#pragma once

#include <memory>
#include <string>

#include "catalogue/Catalogue.h"
#include "catalogue/Sql.h"

namespace catalogue {

// Creates or migrates the schema (up to the newest version, or an older one to test a migration from it);
// throws CatalogueError for a store of a newer schema.
void Migrate(SqlDb &db, int toVersion = kSchemaVersion);
// The schema version of a store (0 for an empty one).
int SchemaVersion(SqlDb &db);
// A connection to the store of a location, as it is (no schema made or migrated); throws CatalogueError.
std::shared_ptr<SqlDb> OpenSqlDb(const CatalogueLocation &location);

// Stores one call and its recordings (inside the caller's transaction); gives the call's id. stored: the
// call's recordings as this store last took them, whose rows are left as they are (nullptr: none).
std::int64_t StoreCall(SqlDb &db, const CallRecord &call, const std::vector<Recording> *stored = nullptr);

// The rows a recorder of the previous schema left in its local outbox (not yet delivered to its
// PostgreSQL), as calls; and their removal once delivered.
std::vector<CallRecord> Version2Outbox(SqlDb &local);
void ClearVersion2Outbox(SqlDb &local);

// How a search for part of a number finds its calls. A part that many calls hold is found soonest by
// walking the calls in the search's order and testing each; a rare one through the trigram index, its few
// calls sorted. Choose decides per search (on PostgreSQL from the first calls of the walk; on SQLite the
// trigram index gives the last stored calls first, which is soon enough either way); the others are for
// comparing the ways.
struct ContainsTuning {
  enum class Plan { Choose, Walk, Trigrams };
  Plan plan = Plan::Choose;
  // How many calls of the walk are tested before choosing (PostgreSQL).
  int sampleCalls = 5000;
};

class SqlCatalogue : public Catalogue {
 public:
  explicit SqlCatalogue(std::shared_ptr<SqlDb> db, ContainsTuning contains = {});

  std::int64_t Insert(const CallRecord &record) override;
  void InsertBatch(const std::vector<CallRecord> &records) override;
  SearchPage Search(const SearchQuery &query) override;
  std::optional<CallRecord> Get(std::int64_t id) override;
  std::optional<CallRecord> Call(const std::string &callId) override;
  void RegisterRecorder(const RecorderInfo &recorder) override;
  std::vector<RecorderInfo> Recorders() override;
  std::optional<CallRecord> FindFile(const std::string &recorderId, const std::string &filePath) override;
  void SetStatus(std::int64_t recordingId, RecordingStatus status) override;
  bool SetHold(std::int64_t callId, const std::optional<CallHold> &hold) override;

  SqlDb &Db() { return *db_; }

 private:
  // The number groups (of the group indexes) that exist under a prefix shorter than a group, in order;
  // one more than the most a search reads group by group when there are more.
  std::vector<std::string> NumberGroups(const std::string &column, const std::string &prefix);
  // Whether a prefix longer than a group has many calls (enough to be read from its group in time order).
  bool ManyOfPrefix(const std::string &column, const std::string &prefix);
  // The ids of a page of a search for part of a number whose every form is as long as a trigram.
  std::vector<std::int64_t> ContainingIds(const std::vector<std::string> &forms,
                                          const std::vector<std::string> &conditions,
                                          const std::vector<SqlValue> &params, const SearchQuery &q,
                                          const std::string &byTime, std::int64_t rows);
  // The same on SQLite, from the calls the trigram index gives, the last stored first.
  std::vector<std::int64_t> NewestStoredFirst(const std::vector<std::string> &forms,
                                              const std::vector<std::string> &conditions,
                                              const std::vector<SqlValue> &params, const SearchQuery &q,
                                              std::int64_t rows);
  std::vector<CallRecord> Select(const std::string &where, const std::vector<SqlValue> &params,
                                 const std::string &tail = "");

  std::shared_ptr<SqlDb> db_;
  ContainsTuning contains_;
};

// The line events of a record, as stored in one text column, and back.
std::string EncodeEvents(const std::vector<CallEvent> &events);
// An item that does not parse is left out, and sets *damaged when given.
std::vector<CallEvent> DecodeEvents(const std::string &text, bool *damaged = nullptr);

}  // namespace catalogue
