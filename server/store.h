// The service's durable state in one database, SQLite in the data folder or
// PostgreSQL shared by several instances: accounts with Argon2id password
// hashes, sign-in codes and access tokens (kept only as hashes), bookmarks per
// account and book, recent failed passwords, which books have been packed from
// which source, and who is packing what. The routes, the catalogue and the
// "user" commands call these; every call may come from any thread, and a
// write that cannot be stored says so (a lost PostgreSQL is reached again by
// the next call).
#pragma once

#include "base/base.h"
#include "server/database.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

// Connections kept open to PostgreSQL, so that requests wait on each other
// only when this many are in the database at once. SQLite has one.
constexpr u32 kPostgresConnections = 8;

struct Store {
  Database db[kPostgresConnections];
  u32 connections = 0;                   // in use of db: 1 on SQLite
  bool busy[kPostgresConnections] = {};  // a statement sequence runs on it; guarded by lock
  std::mutex lock;
  std::condition_variable freed;
  std::string lastError;                 // PostgreSQL: the last failure on any connection; guarded by lock
};

enum StoreResult : u32 {
  StoreOk = 0,
  StoreNotFound,
  StoreExists,
  StoreFailed,  // the database refused (read-only, full, damaged): nothing changed
};

// Sign-in codes are good for this long, once.
constexpr i64 kCodeSeconds = 5 * 60;
// Failed passwords for one name within a minute before the next is refused unheard.
constexpr u32 kTriesPerMinute = 5;

// The schema this program writes; a database of a later one is refused.
constexpr i64 kSchemaVersion = 1;

// A file, or a "postgresql://" address. Makes the tables of an empty database.
bool storeOpen(Store* store, const std::string& location, std::string* error);
void storeClose(Store* store);
// The text of the last failure on the connection, for the log.
std::string storeError(Store* store);

// ---- Accounts ----
StoreResult storeAddUser(Store* store, const std::string& name, const std::string& password);
// Also forgets the account's tokens, codes and bookmarks.
StoreResult storeRemoveUser(Store* store, const std::string& name);
bool storeListUsers(Store* store, std::vector<std::string>* names);

enum PasswordCheck : u32 { PasswordOk = 0, PasswordWrong, PasswordTooManyTries, PasswordStoreFailed };
// The hash is compared outside the lock: a slow hash never holds up other requests.
PasswordCheck storeCheckPassword(Store* store, const std::string& name, const std::string& password, i64 now);

// ---- Codes and tokens ----
// A fresh single-use code for the account, bound to the reader's listener port.
StoreResult storeIssueCode(Store* store, const std::string& user, u32 port, i64 now, std::string* code);
// Spends the code: a new access token for its account. NotFound for a wrong,
// spent or expired code, or one issued for another port.
StoreResult storeExchangeCode(Store* store, const std::string& code, u32 port, i64 now, std::string* user,
                              std::string* token);
StoreResult storeUserOfToken(Store* store, const std::string& token, std::string* user);

// ---- Bookmarks ----
// -1 for a slot never set.
StoreResult storeBookmarks(Store* store, const std::string& user, const std::string& book, i32 slots[3]);
StoreResult storeSetBookmark(Store* store, const std::string& user, const std::string& book, i32 slot, i32 page);

// ---- Packed books ----
struct PackedRow {
  std::string path;   // below the library
  u64 size;
  i64 modified;       // nanoseconds
  std::string id;     // the packed files' common name in the packs folder
  f64 heightToWidth;
  u64 highBytes, lowBytes;
};
bool storePackedRows(Store* store, std::vector<PackedRow>* rows);
StoreResult storePutPacked(Store* store, const PackedRow& row);
StoreResult storeForgetPacked(Store* store, const std::string& path);

// ---- Packing claims ----
// One instance packs a book at a time: it holds the claim on the book's id
// until it lets go or the lease runs out (its holder died). Taking a claim
// again renews it. Exists: another holder's lease is running.
StoreResult storeClaim(Store* store, const std::string& id, const std::string& holder, i64 now, i64 leaseSeconds);
void storeReleaseClaim(Store* store, const std::string& id, const std::string& holder);
// Whether anyone's lease on the id is running (false when the database cannot tell).
bool storeClaimHeld(Store* store, const std::string& id, i64 now);
