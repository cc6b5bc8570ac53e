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

class SqlCatalogue : public Catalogue {
 public:
  // table: "calls", or "outbox" for the local queue of rows not yet delivered to another store.
  explicit SqlCatalogue(std::shared_ptr<SqlDb> db, std::string table = "calls");

  std::int64_t Insert(const CallRecord &record) override;
  void InsertBatch(const std::vector<CallRecord> &records) override;
  SearchPage Search(const SearchQuery &query) override;
  std::optional<CallRecord> Get(std::int64_t id) override;
  std::vector<CallRecord> Call(const std::string &callId) override;
  void RegisterRecorder(const RecorderInfo &recorder) override;
  std::vector<RecorderInfo> Recorders() override;
  std::optional<CallRecord> FindFile(const std::string &recorderId, const std::string &filePath) override;
  void SetMissing(std::int64_t id, bool missing) override;

  // Removes rows by id (the outbox, once they are delivered).
  void Remove(const std::vector<std::int64_t> &ids);
  // The oldest rows, at most limit of them, in storing order.
  std::vector<CallRecord> Oldest(int limit);

  SqlDb &Db() { return *db_; }

 private:
  // The number groups (of the group indexes) that exist under a prefix shorter than a group, in order;
  // one more than the most a search reads group by group when there are more.
  std::vector<std::string> NumberGroups(const std::string &column, const std::string &prefix);
  std::vector<CallRecord> Select(const std::string &where, const std::vector<SqlValue> &params,
                                 const std::string &tail = "");

  std::shared_ptr<SqlDb> db_;
  std::string table_;
  std::string insertSql_;       // of one record, giving its id
  std::string insertQuietSql_;  // of one record of a batch
  std::string insertColumns_;   // every column but the id
  std::string insertHead_;      // of an insert: up to its rows, and after them
  std::string insertTail_;
};

// The line events of a record, as stored in one text column, and back.
std::string EncodeEvents(const std::vector<CallEvent> &events);
// An item that does not parse is left out, and sets *damaged when given.
std::vector<CallEvent> DecodeEvents(const std::string &text, bool *damaged = nullptr);

}  // namespace catalogue
