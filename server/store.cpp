// The service's SQLite database: schema, statements, hashing of passwords
// (libsodium's Argon2id), codes and tokens.
#include "server/store.h"

#include <sodium.h>
#include <sqlite3.h>

#include <cstring>
#include <sys/statvfs.h>

// ---- Schema ----

static const char kSchema[] =
    "create table if not exists users (name text primary key, hash text not null);"
    "create table if not exists tokens (hash text primary key, user text not null, created integer not null);"
    "create table if not exists codes (hash text primary key, user text not null, port integer not null,"
    "  expires integer not null);"
    "create table if not exists bookmarks (user text not null, book text not null, slot integer not null,"
    "  page integer not null, primary key (user, book, slot));"
    "create table if not exists tries (user text not null, at integer not null);"
    "create table if not exists packed (path text primary key, size integer not null, modified integer not null,"
    "  id text not null, htw real not null, high integer not null, low integer not null);";

bool storeOpen(Store* store, const std::string& path, std::string* error) {
  if (sodium_init() < 0) {
    *error = "the cryptography library does not start";
    return false;
  }
  int status = sqlite3_open_v2(path.c_str(), &store->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                              SQLITE_OPEN_FULLMUTEX, nullptr);
  // Readers and the one writer do not block each other under the write-ahead log.
  if (status == SQLITE_OK) sqlite3_busy_timeout(store->db, 5000);
  if (status == SQLITE_OK) status = sqlite3_exec(store->db, "pragma journal_mode=wal;", nullptr, nullptr, nullptr);
  if (status == SQLITE_OK) status = sqlite3_exec(store->db, "pragma synchronous=normal;", nullptr, nullptr, nullptr);
  if (status == SQLITE_OK) status = sqlite3_exec(store->db, kSchema, nullptr, nullptr, nullptr);
  // On a read-only file system the write-ahead log's index cannot be made, so
  // the database is read as a file nothing can change: accounts and bookmarks
  // stay readable and every write is refused.
  struct statvfs volume;
  std::string folder = path.substr(0, path.find_last_of('/') + 1);
  bool readOnly = statvfs(folder.empty() ? "." : folder.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY);
  if (status != SQLITE_OK && readOnly) {
    storeClose(store);
    std::string uri = "file:";
    for (char c : path) uri += c == '%' ? "%25" : c == '?' ? "%3f" : c == '#' ? "%23" : std::string(1, c);
    uri += "?immutable=1";
    status = sqlite3_open_v2(uri.c_str(), &store->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (status == SQLITE_OK) status = sqlite3_exec(store->db, kSchema, nullptr, nullptr, nullptr);
  }
  if (status != SQLITE_OK) {
    *error = "cannot open the database " + path + ": " + (store->db ? sqlite3_errmsg(store->db) : "out of memory");
    storeClose(store);
    return false;
  }
  return true;
}

void storeClose(Store* store) {
  if (store->db) sqlite3_close_v2(store->db);
  store->db = nullptr;
}

std::string storeError(Store* store) { return store->db ? sqlite3_errmsg(store->db) : "no database"; }

// ---- Statements ----

namespace {

// One prepared statement with its parameters bound in order; finalised when
// it goes out of scope.
struct Statement {
  sqlite3_stmt* s = nullptr;
  int bound = 0;
  Statement(Store* store, const char* sql) { sqlite3_prepare_v2(store->db, sql, -1, &s, nullptr); }
  ~Statement() { sqlite3_finalize(s); }
  Statement& text(const std::string& value) {
    sqlite3_bind_text(s, ++bound, value.data(), int(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& integer(i64 value) {
    sqlite3_bind_int64(s, ++bound, value);
    return *this;
  }
  Statement& real(f64 value) {
    sqlite3_bind_double(s, ++bound, value);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int step() { return s ? sqlite3_step(s) : SQLITE_ERROR; }
  std::string columnText(int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(s, i))) : std::string();
  }
  i64 columnInteger(int i) { return sqlite3_column_int64(s, i); }
};

bool run(Store* store, const char* sql) { return sqlite3_exec(store->db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// A hex digest of a secret: what the database keeps of codes and tokens.
std::string digest(const std::string& secret) {
  u8 hash[32];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const u8*>(secret.data()), secret.size(), nullptr, 0);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return hex;
}

// Random bytes in the URL-safe base64 alphabet, no padding: nothing in them
// needs escaping in a URL, a cookie or the reader's parser.
std::string randomSecret(u32 bytes) {
  u8 raw[48];
  randombytes_buf(raw, bytes);
  char text[80];
  sodium_bin2base64(text, sizeof text, raw, bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return text;
}

}  // namespace

// ---- Accounts ----

StoreResult storeAddUser(Store* store, const std::string& name, const std::string& password) {
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return StoreFailed;
  std::lock_guard<std::mutex> hold(store->lock);
  Statement insert(store, "insert into users (name, hash) values (?, ?)");
  int status = insert.text(name).text(hash).step();
  if (status == SQLITE_CONSTRAINT) return StoreExists;
  return status == SQLITE_DONE ? StoreOk : StoreFailed;
}

StoreResult storeRemoveUser(Store* store, const std::string& name) {
  std::lock_guard<std::mutex> hold(store->lock);
  if (!run(store, "begin immediate")) return StoreFailed;
  Statement remove(store, "delete from users where name = ?");
  bool ok = remove.text(name).step() == SQLITE_DONE;
  bool found = ok && sqlite3_changes(store->db) > 0;
  for (const char* sql : {"delete from tokens where user = ?", "delete from codes where user = ?",
                          "delete from bookmarks where user = ?", "delete from tries where user = ?"}) {
    Statement s(store, sql);
    ok = ok && s.text(name).step() == SQLITE_DONE;
  }
  ok = ok && run(store, "commit");
  if (!ok) run(store, "rollback");
  return !ok ? StoreFailed : found ? StoreOk : StoreNotFound;
}

bool storeListUsers(Store* store, std::vector<std::string>* names) {
  std::lock_guard<std::mutex> hold(store->lock);
  Statement list(store, "select name from users order by name");
  int status;
  while ((status = list.step()) == SQLITE_ROW) names->push_back(list.columnText(0));
  return status == SQLITE_DONE;
}

PasswordCheck storeCheckPassword(Store* store, const std::string& name, const std::string& password, i64 now) {
  // 1. Too many recent failures: refused before any hashing.
  std::string hash;
  {
    std::lock_guard<std::mutex> hold(store->lock);
    Statement count(store, "select count(*) from tries where user = ? and at > ?");
    if (count.text(name).integer(now - 60).step() != SQLITE_ROW) return PasswordStoreFailed;
    if (count.columnInteger(0) >= kTriesPerMinute) return PasswordTooManyTries;
    Statement find(store, "select hash from users where name = ?");
    int status = find.text(name).step();
    if (status == SQLITE_ROW) hash = find.columnText(0);
    else if (status != SQLITE_DONE) return PasswordStoreFailed;
  }
  // 2. The hash, outside the lock. An unknown name costs the same time as a known one.
  bool right = false;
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
  std::lock_guard<std::mutex> hold(store->lock);
  Statement forget(store, "delete from tries where at <= ?");
  forget.integer(now - 60).step();
  Statement remember(store, "insert into tries (user, at) values (?, ?)");
  remember.text(name).integer(now).step();
  return PasswordWrong;
}

// ---- Codes and tokens ----

StoreResult storeIssueCode(Store* store, const std::string& user, u32 port, i64 now, std::string* code) {
  *code = randomSecret(24);
  std::lock_guard<std::mutex> hold(store->lock);
  Statement forget(store, "delete from codes where expires <= ?");
  forget.integer(now).step();
  Statement insert(store, "insert into codes (hash, user, port, expires) values (?, ?, ?, ?)");
  return insert.text(digest(*code)).text(user).integer(port).integer(now + kCodeSeconds).step() == SQLITE_DONE
             ? StoreOk
             : StoreFailed;
}

StoreResult storeExchangeCode(Store* store, const std::string& code, u32 port, i64 now, std::string* user,
                              std::string* token) {
  std::lock_guard<std::mutex> hold(store->lock);
  if (!run(store, "begin immediate")) return StoreFailed;
  // 1. The code is spent whatever follows: a second try with it finds nothing.
  Statement find(store, "select user, port, expires from codes where hash = ?");
  std::string hash = digest(code);
  int status = find.text(hash).step();
  bool found = status == SQLITE_ROW && find.columnInteger(1) == i64(port) && find.columnInteger(2) > now;
  if (status == SQLITE_ROW) *user = find.columnText(0);
  Statement spend(store, "delete from codes where hash = ?");
  bool ok = (status == SQLITE_ROW || status == SQLITE_DONE) && spend.text(hash).step() == SQLITE_DONE;
  // 2. A new token; each reader signed in holds its own.
  if (ok && found) {
    *token = randomSecret(32);
    Statement insert(store, "insert into tokens (hash, user, created) values (?, ?, ?)");
    ok = insert.text(digest(*token)).text(*user).integer(now).step() == SQLITE_DONE;
  }
  ok = ok && run(store, "commit");
  if (!ok) run(store, "rollback");
  return !ok ? StoreFailed : found ? StoreOk : StoreNotFound;
}

StoreResult storeUserOfToken(Store* store, const std::string& token, std::string* user) {
  if (token.empty() || token.size() > 63) return StoreNotFound;
  std::lock_guard<std::mutex> hold(store->lock);
  Statement find(store, "select user from tokens where hash = ?");
  int status = find.text(digest(token)).step();
  if (status == SQLITE_ROW) *user = find.columnText(0);
  return status == SQLITE_ROW ? StoreOk : status == SQLITE_DONE ? StoreNotFound : StoreFailed;
}

// ---- Bookmarks ----

StoreResult storeBookmarks(Store* store, const std::string& user, const std::string& book, i32 slots[3]) {
  slots[0] = slots[1] = slots[2] = -1;
  std::lock_guard<std::mutex> hold(store->lock);
  Statement find(store, "select slot, page from bookmarks where user = ? and book = ?");
  find.text(user).text(book);
  int status;
  while ((status = find.step()) == SQLITE_ROW) {
    i64 slot = find.columnInteger(0);
    if (slot >= 0 && slot < 3) slots[slot] = i32(find.columnInteger(1));
  }
  return status == SQLITE_DONE ? StoreOk : StoreFailed;
}

StoreResult storeSetBookmark(Store* store, const std::string& user, const std::string& book, i32 slot, i32 page) {
  std::lock_guard<std::mutex> hold(store->lock);
  Statement upsert(store,
                   "insert into bookmarks (user, book, slot, page) values (?, ?, ?, ?)"
                   " on conflict (user, book, slot) do update set page = excluded.page");
  return upsert.text(user).text(book).integer(slot).integer(page).step() == SQLITE_DONE ? StoreOk : StoreFailed;
}

// ---- Packed books ----

bool storePackedRows(Store* store, std::vector<PackedRow>* rows) {
  std::lock_guard<std::mutex> hold(store->lock);
  Statement list(store, "select path, size, modified, id, htw, high, low from packed");
  int status;
  while ((status = list.step()) == SQLITE_ROW)
    rows->push_back({list.columnText(0), u64(list.columnInteger(1)), list.columnInteger(2), list.columnText(3),
                     sqlite3_column_double(list.s, 4), u64(list.columnInteger(5)), u64(list.columnInteger(6))});
  return status == SQLITE_DONE;
}

StoreResult storePutPacked(Store* store, const PackedRow& row) {
  std::lock_guard<std::mutex> hold(store->lock);
  Statement put(store, "insert or replace into packed (path, size, modified, id, htw, high, low)"
                       " values (?, ?, ?, ?, ?, ?, ?)");
  put.text(row.path).integer(i64(row.size)).integer(row.modified).text(row.id).real(row.heightToWidth);
  return put.integer(i64(row.highBytes)).integer(i64(row.lowBytes)).step() == SQLITE_DONE ? StoreOk : StoreFailed;
}

StoreResult storeForgetPacked(Store* store, const std::string& path) {
  std::lock_guard<std::mutex> hold(store->lock);
  Statement forget(store, "delete from packed where path = ?");
  return forget.text(path).step() == SQLITE_DONE ? StoreOk : StoreFailed;
}
