// The service's database, every operation written once for SQLite and
// PostgreSQL: schema and its version, hashing of passwords (libsodium's
// Argon2id), codes and tokens, bookmarks, packed books and packing claims.
#include "server/store.h"

#include <sodium.h>

#include <cstring>

// ---- Schema ----

// "user" is quoted: PostgreSQL reserves the word, SQLite takes it either way.
static const char kSqliteSchema[] =
    "create table if not exists users (name text primary key, hash text not null);"
    "create table if not exists tokens (hash text primary key, user text not null, created integer not null);"
    "create table if not exists codes (hash text primary key, user text not null, port integer not null,"
    "  expires integer not null);"
    "create table if not exists bookmarks (user text not null, book text not null, slot integer not null,"
    "  page integer not null, primary key (user, book, slot));"
    "create table if not exists tries (user text not null, at integer not null);"
    "create table if not exists packed (path text primary key, size integer not null, modified integer not null,"
    "  id text not null, htw real not null, high integer not null, low integer not null);"
    "create table if not exists claims (id text primary key, holder text not null, expires integer not null);"
    "create table if not exists schema_version (version integer not null);";

// The same tables; 64-bit numbers where SQLite's integers are 64-bit anyway.
static const char kPostgresSchema[] =
    "create table if not exists users (name text primary key, hash text not null);"
    "create table if not exists tokens (hash text primary key, \"user\" text not null, created bigint not null);"
    "create table if not exists codes (hash text primary key, \"user\" text not null, port integer not null,"
    "  expires bigint not null);"
    "create table if not exists bookmarks (\"user\" text not null, book text not null, slot integer not null,"
    "  page integer not null, primary key (\"user\", book, slot));"
    "create table if not exists tries (\"user\" text not null, at bigint not null);"
    "create index if not exists tries_user on tries (\"user\", at);"
    "create table if not exists packed (path text primary key, size bigint not null, modified bigint not null,"
    "  id text not null, htw double precision not null, high bigint not null, low bigint not null);"
    "create table if not exists claims (id text primary key, holder text not null, expires bigint not null);"
    "create table if not exists schema_version (version integer not null);";

// The tables made and the version checked in one transaction: instances
// starting together over one empty PostgreSQL database wait for each other
// (the advisory lock) instead of racing to make the same table.
static bool prepareSchema(Database* db, std::string* error) {
  bool ok = databaseBegin(db);
  // A transaction-scoped advisory lock on a fixed key shared by every instance, released by commit
  // or rollback. SQLite takes no such lock here.
  if (ok && db->kind == DatabasePostgres) ok = databaseRun(db, "select pg_advisory_xact_lock(7170221)");
  // Every statement uses "if not exists", so running the schema on an existing database changes
  // nothing.
  ok = ok && databaseRun(db, db->kind == DatabasePostgres ? kPostgresSchema : kSqliteSchema);
  i64 version = -1;
  if (ok) {
    // max over an empty table still gives one row, holding NULL. Empty text there is taken as
    // version 0, a fresh database, which then gets kSchemaVersion recorded.
    Query find(db, "select max(version) from schema_version");
    ok = find.step() == QueryRow;
    std::string text = ok ? find.columnText(0) : "";
    version = text.empty() ? 0 : find.columnInteger(0);
  }
  if (ok && version == 0) {
    Query mark(db, "insert into schema_version (version) values (?)");
    ok = mark.integer(kSchemaVersion).step() == QueryDone;
  }
  if (!ok) *error = "cannot prepare the database " + databaseLocationForLog(db) + ": " + databaseError(db);
  // A database written by a newer schema version makes startup fail instead of being used.
  if (ok && version > kSchemaVersion) {
    *error = "the database " + databaseLocationForLog(db) + " is of schema version " + std::to_string(version) +
             ", newer than this vadovarede-server knows (" + std::to_string(kSchemaVersion) +
             "): run the newer vadovarede-server that wrote it";
    ok = false;
  }
  // Commits only when every step succeeded. Otherwise the rollback also releases the advisory
  // lock.
  ok = ok && databaseRun(db, "commit");
  if (!ok) databaseRun(db, "rollback");
  return ok;
}

bool storeOpen(Store* store, const std::string& location, std::string* error) {
  // sodium_init must succeed before any libsodium call in this file; it returns a negative value
  // only on failure.
  if (sodium_init() < 0) {
    *error = "the cryptography library does not start";
    return false;
  }
  // The schema on the first connection, then the others.
  store->connections = isPostgresAddress(location) ? kPostgresConnections : 1;
  // The schema is prepared on the first connection before the others open. Any failure closes them
  // all through storeClose.
  bool ok = databaseOpen(&store->db[0], location, error) && prepareSchema(&store->db[0], error);
  for (u32 i = 1; ok && i < store->connections; ++i) ok = databaseOpen(&store->db[i], location, error);
  if (!ok) storeClose(store);
  return ok;
}

void storeClose(Store* store) {
  for (Database& db : store->db) databaseClose(&db);
}

// For SQLite, the error is read straight from its single connection. For PostgreSQL, it is the
// last failure a Connection saved when released, or a generic text.
std::string storeError(Store* store) {
  if (store->db[0].kind == DatabaseSqlite) return databaseError(&store->db[0]);
  std::lock_guard<std::mutex> hold(store->lock);
  return store->lastError.empty() ? "the database refused" : store->lastError;
}

// ---- Statements ----

namespace {

// One of the store's connections, held for a sequence of statements; the
// next waiting request gets it when this goes out of scope.
struct Connection {
  Store* store;
  Database* db;
  // Waits on freed until some busy flag is clear. The predicate's loop leaves free at the lowest
  // free index, which is then taken. With every connection in use it waits without limit.
  explicit Connection(Store* s) : store(s) {
    std::unique_lock<std::mutex> hold(store->lock);
    u32 free = 0;
    store->freed.wait(hold, [&] {
      for (free = 0; free < store->connections; ++free)
        if (!store->busy[free]) return true;
      return false;
    });
    store->busy[free] = true;
    db = &store->db[free];
  }
  // Moves any failure text into lastError under the lock, so storeError can report it after the
  // connection returns to the pool. It then frees the slot, found by pointer difference, and wakes
  // one waiter.
  ~Connection() {
    std::lock_guard<std::mutex> hold(store->lock);
    if (!db->failure.empty()) store->lastError = std::move(db->failure);
    db->failure.clear();
    store->busy[db - store->db] = false;
    store->freed.notify_one();
  }
  // Not copyable: a copy would free the same slot twice.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
};

// A hex digest of a secret: what the database keeps of codes and tokens.
std::string digest(const std::string& secret) {
  // A 32-byte BLAKE2b hash written as 64 hex digits plus the terminator. Only these digests reach
  // the database, so its rows alone give no working code or token.
  u8 hash[32];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const u8*>(secret.data()), secret.size(), nullptr, 0);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return hex;
}

// Random bytes in the URL-safe base64 alphabet, no padding: nothing in them
// needs escaping in a URL, a cookie or the reader's parser.
std::string randomSecret(u32 bytes) {
  // raw holds up to 48 bytes, enough for both callers. For example, 32 bytes become 43 characters
  // and 24 become 32, well inside text's 80.
  u8 raw[48];
  randombytes_buf(raw, bytes);
  char text[80];
  sodium_bin2base64(text, sizeof text, raw, bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return text;
}

}  // namespace

// ---- Accounts ----

StoreResult storeAddUser(Store* store, const std::string& name, const std::string& password) {
  // Hashes with the interactive Argon2id limits before taking a connection, so the slow work holds
  // none. A duplicate name hits the primary key and gives StoreExists.
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return StoreFailed;
  Connection c(store);
  Query insert(c.db, "insert into users (name, hash) values (?, ?)");
  QueryStep status = insert.text(name).text(hash).step();
  if (status == QueryConstraint) return StoreExists;
  return status == QueryDone ? StoreOk : StoreFailed;
}

StoreResult storeRemoveUser(Store* store, const std::string& name) {
  Connection c(store);
  // Deletes the user and every token, code, bookmark and failure row under that name in one
  // transaction. It returns StoreNotFound when no user row existed, though the other deletes still
  // run and commit.
  if (!databaseBegin(c.db)) return StoreFailed;
  Query remove(c.db, "delete from users where name = ?");
  bool ok = remove.text(name).step() == QueryDone;
  bool found = ok && remove.changes() > 0;
  for (const char* sql : {"delete from tokens where \"user\" = ?", "delete from codes where \"user\" = ?",
                          "delete from bookmarks where \"user\" = ?", "delete from tries where \"user\" = ?"}) {
    Query s(c.db, sql);
    ok = ok && s.text(name).step() == QueryDone;
  }
  ok = ok && databaseRun(c.db, "commit");
  if (!ok) databaseRun(c.db, "rollback");
  return !ok ? StoreFailed : found ? StoreOk : StoreNotFound;
}

bool storeListUsers(Store* store, std::vector<std::string>* names) {
  Connection c(store);
  Query list(c.db, "select name from users order by name");
  QueryStep status;
  while ((status = list.step()) == QueryRow) names->push_back(list.columnText(0));
  return status == QueryDone;
}

PasswordCheck storeCheckPassword(Store* store, const std::string& name, const std::string& password, i64 now) {
  // 1. Too many recent failures: refused before any hashing.
  std::string hash;
  {
    Connection c(store);
    // Counts the failures of the last 60 seconds. At now=1000, rows with at from 941 to 1000
    // count.
    Query count(c.db, "select count(*) from tries where \"user\" = ? and at > ?");
    if (count.text(name).integer(now - 60).step() != QueryRow) return PasswordStoreFailed;
    if (count.columnInteger(0) >= kTriesPerMinute) return PasswordTooManyTries;
    Query find(c.db, "select hash from users where name = ?");
    QueryStep status = find.text(name).step();
    // An unknown name leaves hash empty.
    if (status == QueryRow) hash = find.columnText(0);
    else if (status != QueryDone) return PasswordStoreFailed;
  }
  // 2. The hash, outside the lock. An unknown name costs the same time as a known one.
  bool right = false;
  // A password over 1024 bytes, like an unknown name, skips verification and pays for the
  // throwaway hash below, so it fails in about the same time.
  if (!hash.empty() && password.size() <= 1024) {
    right = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  } else {
    char dummy[crypto_pwhash_STRBYTES];
    bool spent = crypto_pwhash_str(dummy, "x", 1, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                   crypto_pwhash_MEMLIMIT_INTERACTIVE) == 0;
    (void)spent;
  }
  if (right) return PasswordOk;
  // 3. A failure is remembered for a minute.
  Connection c(store);
  // Prunes old tries for every name, then records this one. A failed write is left aside and the
  // answer is still PasswordWrong; checkPassword's in-memory count then carries the limit.
  Query forget(c.db, "delete from tries where at <= ?");
  forget.integer(now - 60).step();
  Query remember(c.db, "insert into tries (\"user\", at) values (?, ?)");
  remember.text(name).integer(now).step();
  return PasswordWrong;
}

// ---- Codes and tokens ----

StoreResult storeIssueCode(Store* store, const std::string& user, u32 port, i64 now, std::string* code) {
  *code = randomSecret(24);
  // Expired codes are swept, then the new code's digest is saved with the user, port and an expiry
  // of now + kCodeSeconds. Only the caller ever sees the plain code.
  Connection c(store);
  Query forget(c.db, "delete from codes where expires <= ?");
  forget.integer(now).step();
  Query insert(c.db, "insert into codes (hash, \"user\", port, expires) values (?, ?, ?, ?)");
  return insert.text(digest(*code)).text(user).integer(port).integer(now + kCodeSeconds).step() == QueryDone
             ? StoreOk
             : StoreFailed;
}

StoreResult storeExchangeCode(Store* store, const std::string& code, u32 port, i64 now, std::string* user,
                              std::string* token) {
  Connection c(store);
  if (!databaseBegin(c.db)) return StoreFailed;
  // 1. The code is spent whatever follows, in the one statement that reads
  //    it: of two instances handed the same code at once, one gets its row.
  Query spend(c.db, "delete from codes where hash = ? returning \"user\", port, expires");
  QueryStep status = spend.text(digest(code)).step();
  // A code counts only when its row exists, its port matches and its expiry is still ahead. An
  // expired code, or one offered with another port, is deleted all the same.
  bool found = status == QueryRow && spend.columnInteger(1) == i64(port) && spend.columnInteger(2) > now;
  if (status == QueryRow) *user = spend.columnText(0);
  // SQLite commits nothing while a statement is still giving rows: stepped to its end.
  bool ok = status == QueryDone || (status == QueryRow && spend.step() == QueryDone);
  // 2. A new token; each reader signed in holds its own.
  if (ok && found) {
    *token = randomSecret(32);
    // Each exchange stores a fresh 32-byte token by digest with its creation time.
    Query insert(c.db, "insert into tokens (hash, \"user\", created) values (?, ?, ?)");
    ok = insert.text(digest(*token)).text(*user).integer(now).step() == QueryDone;
  }
  ok = ok && databaseRun(c.db, "commit");
  if (!ok) databaseRun(c.db, "rollback");
  // StoreNotFound covers unknown, spent, expired and wrong-port codes alike.
  return !ok ? StoreFailed : found ? StoreOk : StoreNotFound;
}

StoreResult storeUserOfToken(Store* store, const std::string& token, std::string* user) {
  // 63 bounds the length before any hashing; tokens issued here are 43 characters.
  if (token.empty() || token.size() > 63) return StoreNotFound;
  Connection c(store);
  Query find(c.db, "select \"user\" from tokens where hash = ?");
  QueryStep status = find.text(digest(token)).step();
  if (status == QueryRow) *user = find.columnText(0);
  return status == QueryRow ? StoreOk : status == QueryDone ? StoreNotFound : StoreFailed;
}

// ---- Bookmarks ----

StoreResult storeBookmarks(Store* store, const std::string& user, const std::string& book, i32 slots[3]) {
  // -1 marks an empty slot. Stored rows whose slot falls outside 0..2 are skipped.
  slots[0] = slots[1] = slots[2] = -1;
  Connection c(store);
  Query find(c.db, "select slot, page from bookmarks where \"user\" = ? and book = ?");
  find.text(user).text(book);
  QueryStep status;
  while ((status = find.step()) == QueryRow) {
    i64 slot = find.columnInteger(0);
    if (slot >= 0 && slot < 3) slots[slot] = i32(find.columnInteger(1));
  }
  return status == QueryDone ? StoreOk : StoreFailed;
}

StoreResult storeSetBookmark(Store* store, const std::string& user, const std::string& book, i32 slot, i32 page) {
  Connection c(store);
  // An upsert on the (user, book, slot) key, a form both SQLite and PostgreSQL accept. Setting a
  // slot again replaces its page.
  Query upsert(c.db,
               "insert into bookmarks (\"user\", book, slot, page) values (?, ?, ?, ?)"
               " on conflict (\"user\", book, slot) do update set page = excluded.page");
  return upsert.text(user).text(book).integer(slot).integer(page).step() == QueryDone ? StoreOk : StoreFailed;
}

// ---- Packed books ----

bool storePackedRows(Store* store, std::vector<PackedRow>* rows) {
  Connection c(store);
  Query list(c.db, "select path, size, modified, id, htw, high, low from packed");
  QueryStep status;
  while ((status = list.step()) == QueryRow)
    rows->push_back({list.columnText(0), u64(list.columnInteger(1)), list.columnInteger(2), list.columnText(3),
                     list.columnReal(4), u64(list.columnInteger(5)), u64(list.columnInteger(6))});
  return status == QueryDone;
}

StoreResult storePutPacked(Store* store, const PackedRow& row) {
  Connection c(store);
  // A repacked path replaces every column of its old row.
  Query put(c.db, "insert into packed (path, size, modified, id, htw, high, low) values (?, ?, ?, ?, ?, ?, ?)"
                       " on conflict (path) do update set size = excluded.size, modified = excluded.modified,"
                       " id = excluded.id, htw = excluded.htw, high = excluded.high, low = excluded.low");
  put.text(row.path).integer(i64(row.size)).integer(row.modified).text(row.id).real(row.heightToWidth);
  return put.integer(i64(row.highBytes)).integer(i64(row.lowBytes)).step() == QueryDone ? StoreOk : StoreFailed;
}

StoreResult storeForgetPacked(Store* store, const std::string& path) {
  Connection c(store);
  Query forget(c.db, "delete from packed where path = ?");
  return forget.text(path).step() == QueryDone ? StoreOk : StoreFailed;
}

// ---- Packing claims ----

StoreResult storeClaim(Store* store, const std::string& id, const std::string& holder, i64 now, i64 leaseSeconds) {
  Connection c(store);
  // Taken when free, expired or already ours; one statement, so two
  // instances reaching for the same book cannot both get it.
  Query take(c.db, "insert into claims (id, holder, expires) values (?, ?, ?) on conflict (id) do update"
                         " set holder = excluded.holder, expires = excluded.expires"
                         " where claims.expires <= ? or claims.holder = excluded.holder");
  // Bound in order: id, holder, now + lease, and now for the where clause. For example, say A
  // holds a claim until 1060. B at 1050 changes no row and gets StoreExists. B at 1060 takes it,
  // and A at 1050 extends its own.
  QueryStep status = take.text(id).text(holder).integer(now + leaseSeconds).integer(now).step();
  if (status != QueryDone) return StoreFailed;
  return take.changes() > 0 ? StoreOk : StoreExists;
}

void storeReleaseClaim(Store* store, const std::string& id, const std::string& holder) {
  Connection c(store);
  // Deletes only the holder's own claim, so one another instance has taken over after expiry
  // stays.
  Query release(c.db, "delete from claims where id = ? and holder = ?");
  release.text(id).text(holder).step();
}

bool storeClaimHeld(Store* store, const std::string& id, i64 now) {
  Connection c(store);
  // A claim counts as held by any holder while its lease is unexpired.
  Query find(c.db, "select holder from claims where id = ? and expires > ?");
  return find.text(id).integer(now).step() == QueryRow;
}
