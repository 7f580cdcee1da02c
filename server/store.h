// The service's durable state in one SQLite database (write-ahead log):
// accounts with Argon2id password hashes, sign-in codes and access tokens
// (kept only as hashes), bookmarks per account and book, recent failed
// passwords, and which books have been packed from which source. The routes,
// the catalogue and the "user" commands call these; every call may come from
// any thread, and a write that cannot be stored says so.
#pragma once

#include "base/base.h"

#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

struct Store {
  sqlite3* db;
  std::mutex lock;  // one statement sequence at a time on the one connection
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

bool storeOpen(Store* store, const std::string& path, std::string* error);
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
