// The two connections behind Database and Query: SQLite in write-ahead-log
// mode, and PostgreSQL through libpq with parameters sent as text.
#include "server/database.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/statvfs.h>

// A statement that finds the PostgreSQL connection broken resets it first; a
// reset waits at most this long, so a request meets a lost database with a
// quick failure, never a hang.
static const char kConnectSeconds[] = "3";

bool isPostgresAddress(const std::string& location) {
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

// ---- Connections ----

static bool openSqlite(Database* db, std::string* error) {
  int status = sqlite3_open_v2(db->location.c_str(), &db->lite,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // Readers and the one writer do not block each other under the write-ahead log.
  if (status == SQLITE_OK) sqlite3_busy_timeout(db->lite, 5000);
  if (status == SQLITE_OK) status = sqlite3_exec(db->lite, "pragma journal_mode=wal;", nullptr, nullptr, nullptr);
  if (status == SQLITE_OK) status = sqlite3_exec(db->lite, "pragma synchronous=normal;", nullptr, nullptr, nullptr);
  // On a read-only file system the write-ahead log's index cannot be made, so
  // the database is read as a file nothing can change: accounts and bookmarks
  // stay readable and every write is refused.
  struct statvfs volume;
  const std::string& path = db->location;
  std::string folder = path.substr(0, path.find_last_of('/') + 1);
  bool readOnly = statvfs(folder.empty() ? "." : folder.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY);
  if (status != SQLITE_OK && readOnly) {
    sqlite3_close(db->lite);
    db->lite = nullptr;
    std::string uri = "file:";
    for (char c : path) uri += c == '%' ? "%25" : c == '?' ? "%3f" : c == '#' ? "%23" : std::string(1, c);
    uri += "?immutable=1";
    status = sqlite3_open_v2(uri.c_str(), &db->lite, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
  }
  if (status != SQLITE_OK) {
    *error = "cannot open the database " + db->location + ": " + (db->lite ? sqlite3_errmsg(db->lite) : "out of memory");
    return false;
  }
  return true;
}

static bool openPostgres(Database* db, std::string* error) {
  const char* keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
  const char* values[] = {db->location.c_str(), kConnectSeconds, "vadovarede-server", nullptr};
  db->pg = PQconnectdbParams(keys, values, 1);
  if (!db->pg || PQstatus(db->pg) != CONNECTION_OK) {
    *error = "cannot reach the database: " + databaseError(db);
    return false;
  }
  // Notices (a table that already exists) are not the log's business.
  PQsetNoticeProcessor(db->pg, [](void*, const char*) {}, nullptr);
  return true;
}

bool databaseOpen(Database* db, const std::string& location, std::string* error) {
  db->location = location;
  db->kind = isPostgresAddress(location) ? DatabasePostgres : DatabaseSqlite;
  bool ok = db->kind == DatabasePostgres ? openPostgres(db, error) : openSqlite(db, error);
  if (!ok) databaseClose(db);
  return ok;
}

void databaseClose(Database* db) {
  if (db->lite) sqlite3_close_v2(db->lite);
  if (db->pg) PQfinish(db->pg);
  db->lite = nullptr;
  db->pg = nullptr;
}

std::string databaseLocationForLog(const Database* db) {
  if (db->kind == DatabaseSqlite) return db->location;
  // postgresql://user:secret@host/... keeps the user and drops the secret.
  u64 scheme = db->location.find("://") + 3, at = db->location.find('@', scheme);
  u64 colon = db->location.find(':', scheme);
  if (at == std::string::npos || colon == std::string::npos || colon > at) return db->location;
  std::string shown = db->location;
  shown.erase(colon, at - colon);
  return shown;
}

std::string databaseError(Database* db) {
  if (db->kind == DatabaseSqlite) return db->lite ? sqlite3_errmsg(db->lite) : "no database";
  if (!db->pg) return "out of memory";
  std::string text = PQerrorMessage(db->pg);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text.empty() ? "the connection is lost" : text;
}

// A broken connection is made again, but never inside a transaction: its
// earlier statements died with the old connection, and what follows must
// fail with them rather than run on its own.
static bool connected(Database* db, bool inTransaction) {
  if (!db->pg) return false;
  if (PQstatus(db->pg) == CONNECTION_OK) return true;
  if (inTransaction) return false;
  PQreset(db->pg);
  return PQstatus(db->pg) == CONNECTION_OK;
}

bool databaseRun(Database* db, const char* sql) {
  if (db->kind == DatabaseSqlite) return sqlite3_exec(db->lite, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  bool ending = strncmp(sql, "commit", 6) == 0 || strncmp(sql, "rollback", 8) == 0;
  bool ok = connected(db, db->inTransaction);
  if (ending) db->inTransaction = false;
  if (!ok) db->failure = databaseError(db);
  if (!ok) return false;
  PGresult* result = PQexec(db->pg, sql);
  ExecStatusType status = PQresultStatus(result);
  PQclear(result);
  ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  if (!ok) db->failure = databaseError(db);
  return ok;
}

bool databaseBegin(Database* db) {
  if (db->kind == DatabaseSqlite) return databaseRun(db, "begin immediate");
  bool ok = databaseRun(db, "begin");
  db->inTransaction = ok;
  return ok;
}

// ---- Statements ----

Query::Query(Database* database, const char* text) : db(database) {
  if (db->kind == DatabaseSqlite) {
    sqlite3_prepare_v2(db->lite, text, -1, &statement, nullptr);
    failed = statement == nullptr;
    return;
  }
  u32 n = 0;
  for (const char* c = text; *c; ++c) {
    if (*c != '?') {
      sql += *c;
      continue;
    }
    sql += '$';
    sql += std::to_string(++n);
  }
}

Query::~Query() {
  sqlite3_finalize(statement);
  PQclear(result);
}

Query& Query::text(const std::string& value) {
  ++bound;
  if (db->kind == DatabaseSqlite) sqlite3_bind_text(statement, bound, value.data(), int(value.size()), SQLITE_TRANSIENT);
  else parameters.push_back(value);
  return *this;
}

Query& Query::integer(i64 value) {
  ++bound;
  if (db->kind == DatabaseSqlite) sqlite3_bind_int64(statement, bound, value);
  else parameters.push_back(std::to_string(value));
  return *this;
}

Query& Query::real(f64 value) {
  ++bound;
  if (db->kind == DatabaseSqlite) {
    sqlite3_bind_double(statement, bound, value);
  } else {
    char text[40];
    snprintf(text, sizeof text, "%.17g", value);
    parameters.push_back(text);
  }
  return *this;
}

QueryStep Query::step() {
  if (failed) return QueryFailed;
  if (db->kind == DatabaseSqlite) {
    int status = sqlite3_step(statement);
    return status == SQLITE_ROW ? QueryRow : status == SQLITE_DONE ? QueryDone
                                         : status == SQLITE_CONSTRAINT ? QueryConstraint : QueryFailed;
  }
  // 1. The first step runs the statement and holds every row it gives.
  if (!result) {
    if (!connected(db, db->inTransaction)) {
      db->failure = databaseError(db);
      return failed = true, QueryFailed;
    }
    std::vector<const char*> values;
    for (const std::string& p : parameters) values.push_back(p.c_str());
    result = PQexecParams(db->pg, sql.c_str(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_FATAL_ERROR) {
      const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
      db->failure = databaseError(db);
      failed = true;
      return state && strncmp(state, "23", 2) == 0 ? QueryConstraint : QueryFailed;
    }
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      db->failure = databaseError(db);
      return failed = true, QueryFailed;
    }
  }
  // 2. Then one row at a time.
  return ++row < PQntuples(result) ? QueryRow : QueryDone;
}

i64 Query::changes() {
  if (db->kind == DatabaseSqlite) return sqlite3_changes(db->lite);
  return result ? atoll(PQcmdTuples(result)) : 0;
}

std::string Query::columnText(int i) {
  if (db->kind == DatabaseSqlite) {
    const unsigned char* t = sqlite3_column_text(statement, i);
    return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(statement, i))) : std::string();
  }
  return std::string(PQgetvalue(result, row, i), size_t(PQgetlength(result, row, i)));
}

i64 Query::columnInteger(int i) {
  if (db->kind == DatabaseSqlite) return sqlite3_column_int64(statement, i);
  return atoll(PQgetvalue(result, row, i));
}

f64 Query::columnReal(int i) {
  if (db->kind == DatabaseSqlite) return sqlite3_column_double(statement, i);
  return strtod(PQgetvalue(result, row, i), nullptr);
}
