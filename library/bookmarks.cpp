// The bookmarks database on SQLite: opening (with damaged files kept aside),
// and each statement prepared, bound, stepped once and finalized on the spot.
// A write reports whether it reached the file, so that the caller can say so;
// a stored value of the wrong kind or out of range reads as no value.
#include "library/bookmarks.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sqlite3.h>
#include <sys/stat.h>

// ---- Opening ----

enum DatabaseHealth { DatabaseHealthy, DatabaseDamaged, DatabaseUnusable };

struct CheckedOpen {
  sqlite3* db;  // null unless healthy
  DatabaseHealth health;
  const char* reason;  // why it is not healthy, for the user
};

// The check reads every page once and every index against its table; the
// database is small.
static CheckedOpen checkDatabase(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, "pragma integrity_check(1);", -1, &statement, nullptr);
  bool ok = false;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(statement);
    const unsigned char* text = rc == SQLITE_ROW ? sqlite3_column_text(statement, 0) : nullptr;
    ok = text && strcmp(reinterpret_cast<const char*>(text), "ok") == 0;
  }
  sqlite3_finalize(statement);
  int primary = rc & 0xff;
  // Busy or locked: another copy of the program is writing; the file is fine.
  if (ok || primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return {db, DatabaseHealthy, nullptr};
  if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_ROW)
    return {nullptr, DatabaseDamaged, "it is damaged"};
  int error = sqlite3_system_errno(db);
  return {nullptr, DatabaseUnusable, error ? strerror(error) : sqlite3_errstr(rc)};
}

// Another program (or copy of this one) holding a write lock is waited for,
// not taken for a failed write.
constexpr int kBusyWaitMs = 5000;

static CheckedOpen openChecked(const char* path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open(path, &db);
  if (rc == SQLITE_OK) sqlite3_busy_timeout(db, kBusyWaitMs);
  CheckedOpen opened = rc == SQLITE_OK ? checkDatabase(db) : CheckedOpen{nullptr, DatabaseUnusable, nullptr};
  // Damage confined to the indexes goes with rebuilding them from the
  // tables, which hold everything the user had.
  if (opened.health == DatabaseDamaged && sqlite3_exec(db, "reindex;", nullptr, nullptr, nullptr) == SQLITE_OK)
    opened = checkDatabase(db);
  if (rc != SQLITE_OK) {
    int error = db ? sqlite3_system_errno(db) : 0;
    // The library's last system error may come from a later step than the
    // one that failed (a loop of symbolic links reported as "File exists"):
    // the path's own fault, when it has one, is the reason to give.
    struct stat info;
    if (stat(path, &info) != 0 && errno != ENOENT) error = errno;
    opened.reason = error ? strerror(error) : sqlite3_errstr(rc);
  }
  if (!opened.db) sqlite3_close(db);
  return opened;
}

static bool isRegularFile(const char* path) {
  struct stat info;
  return lstat(path, &info) == 0 && S_ISREG(info.st_mode);
}

static bool pathFree(const char* path) {
  struct stat info;
  return lstat(path, &info) != 0;
}

// Keeps the damaged file (and a journal that belongs to it) under the first
// free ".damaged" name, so that nothing the user had is lost. Returns that
// name, or null when the file could not be moved.
static char* moveAside(Arena* arena, const char* path) {
  char* aside = formatToArena(arena, "%s.damaged", path);
  for (u32 n = 2; !pathFree(aside) && n < 1000; ++n) aside = formatToArena(arena, "%s.damaged-%u", path, n);
  if (!pathFree(aside) || rename(path, aside) != 0) return nullptr;
  Arena scratch{};
  const char* suffixes[] = {"-journal", "-wal", "-shm"};
  for (const char* suffix : suffixes) {
    char* from = formatToArena(&scratch, "%s%s", path, suffix);
    // A journal left beside a fresh database would be played back into it.
    if (!pathFree(from)) rename(from, formatToArena(&scratch, "%s%s", aside, suffix));
  }
  arenaRelease(&scratch);
  return aside;
}

BookmarkStore openBookmarkStore(Arena* messages, const char* path, char** message) {
  *message = nullptr;
  if (!path) return {};
  CheckedOpen opened = openChecked(path);
  if (opened.health == DatabaseDamaged && isRegularFile(path)) {
    char* aside = moveAside(messages, path);
    if (aside) {
      opened = openChecked(path);
      if (opened.db) {
        *message = formatToArena(messages,
                                 "The bookmarks database\n%s\nwas damaged. It was kept as\n%s\nand a new one was "
                                 "started: reading positions and bookmarks begin again.",
                                 path, aside);
        return {opened.db};
      }
    }
  }
  if (!opened.db)
    *message = formatToArena(messages,
                             "The bookmarks database\n%s\ncannot be opened: %s.\nBooks open at their first page, and "
                             "reading positions and bookmarks are not kept.",
                             path, opened.reason ? opened.reason : "unknown error");
  return {opened.db};
}

void closeBookmarkStore(BookmarkStore* store) {
  sqlite3_close(store->database);
  store->database = nullptr;
}

// ---- Statements ----

// Binds the name as parameter 1 and the numbers after it; null when the
// statement does not prepare (a table not made yet, no database).
static sqlite3_stmt* prepareStatement(sqlite3* db, const char* sql, const char* name,
                                      std::initializer_list<i32> numbers) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  int index = 1;
  if (name) sqlite3_bind_text(statement, index++, name, -1, SQLITE_TRANSIENT);
  for (i32 number : numbers) sqlite3_bind_int(statement, index++, number);
  return statement;
}

static bool runStatement(sqlite3* db, const char* sql, const char* name, std::initializer_list<i32> numbers) {
  sqlite3_stmt* statement = prepareStatement(db, sql, name, numbers);
  if (!statement) return false;
  const bool done = sqlite3_step(statement) == SQLITE_DONE;
  sqlite3_finalize(statement);
  return done;
}

static bool createBookmarksTable(sqlite3* db) {
  return sqlite3_exec(db, kCreateBookmarks, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// ---- Per book ----

// A column's value when it is an integer within [least, most]; else fallback.
static i32 storedInteger(sqlite3_stmt* statement, int column, i32 least, i32 most, i32 fallback) {
  if (sqlite3_column_type(statement, column) != SQLITE_INTEGER) return fallback;
  const sqlite3_int64 value = sqlite3_column_int64(statement, column);
  return value >= least && value <= most ? i32(value) : fallback;
}

// The columns in the order of the select, with the range each value must lie in.
struct StoredColumn {
  const char* name;
  i32 least, most;
};
static const StoredColumn kStoredColumns[] = {
    {"page_index", 0, INT32_MAX},           {"bookmark0", kNoBookmark, INT32_MAX},
    {"bookmark1", kNoBookmark, INT32_MAX},  {"bookmark2", kNoBookmark, INT32_MAX},
    {"direction", 0, 1},
};

static i32* storedField(StoredPosition* position, u32 column) {
  return column == 0 ? &position->pageIndex : column == 4 ? &position->direction : &position->bookmarks[column - 1];
}

static void readStoredColumn(StoredPosition* position, sqlite3_stmt* statement, int from, u32 column) {
  const StoredColumn& c = kStoredColumns[column];
  i32* field = storedField(position, column);
  *field = storedInteger(statement, from, c.least, c.most, *field);
}

StoredPosition readStoredPosition(BookmarkStore store, const char* name, i32 defaultDirection) {
  StoredPosition position{0, {kNoBookmark, kNoBookmark, kNoBookmark}, defaultDirection, 0};
  if (!store.database || !name) return position;
  sqlite3_stmt* statement = prepareStatement(store.database, kSelectBookmarks, name, {});
  if (statement) {
    if (sqlite3_step(statement) == SQLITE_ROW) {
      for (u32 column = 0; column < 5; ++column) readStoredColumn(&position, statement, int(column), column);
      position.found = 1;
    }
    sqlite3_finalize(statement);
    return position;
  }
  // A table of another shape (a column missing, say): each column it has is
  // read on its own, so that the page stored there is not taken for 0 and
  // then written over at the next save.
  for (u32 column = 0; column < 5; ++column) {
    char* sql = formatToHeap("select %s from bookmarks where name = ?;", kStoredColumns[column].name);
    statement = prepareStatement(store.database, sql, name, {});
    if (statement && sqlite3_step(statement) == SQLITE_ROW) {
      readStoredColumn(&position, statement, 0, column);
      position.found = 1;
    }
    sqlite3_finalize(statement);
    free(sql);
  }
  return position;
}

const char* bookmarkStoreError(BookmarkStore store) {
  return store.database ? sqlite3_errmsg(store.database) : "there is no database";
}

i32 peekStoredPage(const char* databasePath, const char* name) {
  sqlite3* db = nullptr;
  if (!databasePath || !name || sqlite3_open_v2(databasePath, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return 0;
  }
  i32 page = readStoredPosition({db}, name, 0).pageIndex;
  sqlite3_close(db);
  return page;
}

bool saveReadingPosition(BookmarkStore store, const char* name, i32 page) {
  if (!store.database || !name) return true;
  return createBookmarksTable(store.database) && runStatement(store.database, kSavePage, name, {page, page});
}

bool saveBookmark(BookmarkStore store, const char* name, u32 slot, i32 value) {
  if (!store.database || !name || slot >= kBookmarkSlots) return true;
  if (!createBookmarksTable(store.database)) return false;
  char* sql = formatToHeap(kSaveBookmarkFormat, int(slot), int(slot));
  const bool ok = runStatement(store.database, sql, name, {value, value});
  free(sql);
  return ok;
}

bool saveDirection(BookmarkStore store, const char* name, i32 direction) {
  if (!store.database || !name) return true;
  return createBookmarksTable(store.database) &&
         runStatement(store.database, kSaveDirection, name, {direction, direction});
}

bool takeOverBookmarks(BookmarkStore store, const char* name, const char* oldName) {
  if (!store.database || !name || !oldName) return true;
  sqlite3_stmt* statement = nullptr;
  if (!createBookmarksTable(store.database) ||
      sqlite3_prepare_v2(store.database, kRenameBookmarks, -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return false;
  }
  sqlite3_bind_text(statement, 1, name, -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 2, oldName, -1, SQLITE_TRANSIENT);
  const bool done = sqlite3_step(statement) == SQLITE_DONE;
  sqlite3_finalize(statement);
  return done;
}

// ---- Post queue ----

bool queueBookmarkPost(BookmarkStore store, const char* name, u32 slot, i32 value) {
  if (!store.database || !name || slot >= kBookmarkSlots) return true;
  return sqlite3_exec(store.database, kCreatePostQueue, nullptr, nullptr, nullptr) == SQLITE_OK &&
         runStatement(store.database, kQueuePost, name, {i32(slot), value, value});
}

QueuedPost firstQueuedPost(Arena* arena, BookmarkStore store) {
  QueuedPost post{};
  if (!store.database) return post;
  sqlite3_stmt* statement = prepareStatement(store.database, kSelectPosts, nullptr, {});
  if (statement && sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(statement, 0);
    post.name = formatToArena(arena, "%s", name ? reinterpret_cast<const char*>(name) : "");
    post.slot = sqlite3_column_int(statement, 1);
    post.value = sqlite3_column_int(statement, 2);
  }
  sqlite3_finalize(statement);
  return post;
}

void removeQueuedPost(BookmarkStore store, const char* name, u32 slot) {
  if (!store.database || !name) return;
  runStatement(store.database, kDeletePost, name, {i32(slot)});
}

void forgetAllBookmarks(BookmarkStore store) {
  if (!store.database) return;
  sqlite3_exec(store.database, kDropBookmarks, nullptr, nullptr, nullptr);
  sqlite3_exec(store.database, kDropPostQueue, nullptr, nullptr, nullptr);
}
