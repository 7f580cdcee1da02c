// One connection to the service's database, SQLite (a file in the data folder)
// or PostgreSQL (a "postgresql://" address, through libpq), and statements run
// on it the same way on both: "?" parameters bound in order, rows stepped
// through, a constraint told apart from a failure. store.cpp writes every
// operation once over this; nothing else talks to the database.
#pragma once

#include "base/base.h"

#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct pg_conn;
struct pg_result;

enum DatabaseKind : u32 { DatabaseSqlite = 0, DatabasePostgres };

struct Database {
  DatabaseKind kind;
  sqlite3* lite;          // DatabaseSqlite
  pg_conn* pg;            // DatabasePostgres; reset when a statement finds it broken
  std::string location;   // the file, or the address as given
  bool inTransaction;     // PostgreSQL: between databaseBegin and commit or rollback
  std::string failure;    // PostgreSQL: the text of its last failure, until the store takes it
};

// An address of the PostgreSQL form; anything else is a file.
bool isPostgresAddress(const std::string& location);
bool databaseOpen(Database* db, const std::string& location, std::string* error);
void databaseClose(Database* db);
// The location without a password, for messages.
std::string databaseLocationForLog(const Database* db);
// The text of the last failure, for the log; never holds a password.
std::string databaseError(Database* db);
// Runs statements without parameters or rows (schema, begin, commit).
bool databaseRun(Database* db, const char* sql);
// "begin immediate" on SQLite, so that a read-then-write sequence never meets
// another writer half-way; "begin" on PostgreSQL, whose statements lock rows.
bool databaseBegin(Database* db);

enum QueryStep : u32 { QueryRow = 0, QueryDone, QueryConstraint, QueryFailed };

// One statement with its parameters bound in order; released when it goes out
// of scope. Written "?" placeholders become "$1".. on PostgreSQL.
struct Query {
  Database* db;
  sqlite3_stmt* statement = nullptr;    // DatabaseSqlite
  std::string sql;                      // DatabasePostgres: numbered placeholders
  std::vector<std::string> parameters;  // DatabasePostgres: as text
  pg_result* result = nullptr;          // DatabasePostgres: every row, after the first step
  int row = -1, bound = 0;
  bool failed = false;

  Query(Database* database, const char* text);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  Query& text(const std::string& value);
  Query& integer(i64 value);
  Query& real(f64 value);
  QueryStep step();
  // Rows the last statement inserted, changed or deleted.
  i64 changes();
  std::string columnText(int i);
  i64 columnInteger(int i);
  f64 columnReal(int i);
};
