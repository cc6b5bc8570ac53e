// The audit of who played or downloaded which call: one entry per playing, kept in a table of the catalogue's
// store (the SQLite file of the recordings folder, or the shared PostgreSQL), each entry chained to the one
// before it by a SHA-256 hash, so that an entry removed or altered afterwards is found by a check.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"
#include "catalogue/Sql.h"

namespace catalogue {

struct AuditEntry {
  std::int64_t seq = 0;      // its place in the chain, from 1; given by the trail
  std::int64_t atMs = 0;     // when the playing began, ms since 1970 UTC
  std::string service;       // the recorder whose web service wrote the entry
  std::string user;          // who ("-" where no login is needed)
  std::string address;       // from where: the client's address
  std::string session;       // which session (a digest, never the cookie itself)
  std::string action;        // "play", "download", "hold" or "release"
  std::int64_t callRow = 0;  // the catalogue id of the recording
  std::string recorderId;    // the recorder that holds the recording
  std::string callId;
  int port = 0;
  std::string file;
  std::int64_t bytes = 0;     // how many bytes of audio went out
  std::int64_t fileSize = 0;  // of the file then
  std::string via;            // the service that relayed it ("" when the client asked here)
  std::string note;           // what the action says besides ("hold": its reason); "" for a play
  std::string previousHash;   // lowercase hex; the chain's start is 64 zeros
  std::string hash;

  bool operator==(const AuditEntry &) const = default;
};

struct AuditQuery {
  std::string user;  // empty: every user
  std::optional<std::int64_t> callRow;
  std::string callId;                     // empty: every call
  std::optional<std::int64_t> fromMs;     // at or after
  std::optional<std::int64_t> toMs;       // before
  std::optional<std::int64_t> beforeSeq;  // the page after the previous one (newest first)
  int limit = 100;                        // 1..1000
};

// What a check of the chain found: ok, or the first entry where it breaks and why.
struct AuditCheck {
  bool ok = true;
  std::int64_t entries = 0;  // entries read
  std::int64_t brokenAt = 0;
  std::string problem;  // English, for the log and the auditor's page
};

// The hash of an entry over every field but the hash itself (its seq and previousHash included; its note
// only when it has one, so that the entries written before notes existed still check).
std::string AuditHash(const AuditEntry &entry);

class AuditTrail {
 public:
  // Creates the audit's table when it is not there yet.
  explicit AuditTrail(std::shared_ptr<SqlDb> db);

  // Appends an entry at the end of the chain (its seq and hashes are given here) and returns it as stored.
  // Several services appending to one store at once take turns.
  AuditEntry Append(AuditEntry entry);
  // Newest first.
  std::vector<AuditEntry> Search(const AuditQuery &query);
  AuditCheck Check();

 private:
  std::mutex mutex_;
  std::shared_ptr<SqlDb> db_;
};

// The audit trail of a catalogue's location, on a connection of its own; throws CatalogueError.
std::unique_ptr<AuditTrail> OpenAuditTrail(const CatalogueLocation &location);

}  // namespace catalogue
