// The bookmarks database on SQLite: opening (with damaged files kept aside),
// and each statement prepared, bound, stepped once and finalized on the spot.
// Results are not examined except whether a select gave a row: a write that
// fails is as if it had not been asked for.
#include "library/bookmarks.h"

#include <cstdio>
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

static CheckedOpen openChecked(const char* path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open(path, &db);
  CheckedOpen opened = rc == SQLITE_OK ? checkDatabase(db) : CheckedOpen{nullptr, DatabaseUnusable, nullptr};
  // Damage confined to the indexes goes with rebuilding them from the
  // tables, which hold everything the user had.
  if (opened.health == DatabaseDamaged && sqlite3_exec(db, "reindex;", nullptr, nullptr, nullptr) == SQLITE_OK)
    opened = checkDatabase(db);
  if (rc != SQLITE_OK) {
    int error = db ? sqlite3_system_errno(db) : 0;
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

static void runStatement(sqlite3* db, const char* sql, const char* name, std::initializer_list<i32> numbers) {
  sqlite3_stmt* statement = prepareStatement(db, sql, name, numbers);
  if (!statement) return;
  sqlite3_step(statement);
  sqlite3_finalize(statement);
}

// ---- Per book ----

StoredPosition readStoredPosition(BookmarkStore store, const char* name, i32 defaultDirection) {
  StoredPosition position{0, {kNoBookmark, kNoBookmark, kNoBookmark}, defaultDirection, 0};
  if (!store.database || !name) return position;
  sqlite3_stmt* statement = prepareStatement(store.database, kSelectBookmarks, name, {});
  if (statement && sqlite3_step(statement) == SQLITE_ROW) {
    position.pageIndex = sqlite3_column_int(statement, 0);
    for (u32 slot = 0; slot < kBookmarkSlots; ++slot)
      position.bookmarks[slot] = sqlite3_column_int(statement, int(1 + slot));
    position.direction = sqlite3_column_int(statement, 4);
    position.found = 1;
  }
  sqlite3_finalize(statement);
  return position;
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

void saveReadingPosition(BookmarkStore store, const char* name, i32 page) {
  if (!store.database || !name) return;
  sqlite3_exec(store.database, kCreateBookmarks, nullptr, nullptr, nullptr);
  runStatement(store.database, kSavePage, name, {page, page});
}

void saveBookmark(BookmarkStore store, const char* name, u32 slot, i32 value) {
  if (!store.database || !name || slot >= kBookmarkSlots) return;
  sqlite3_exec(store.database, kCreateBookmarks, nullptr, nullptr, nullptr);
  char* sql = formatToHeap(kSaveBookmarkFormat, int(slot), int(slot));
  runStatement(store.database, sql, name, {value, value});
  free(sql);
}

void saveDirection(BookmarkStore store, const char* name, i32 direction) {
  if (!store.database || !name) return;
  sqlite3_exec(store.database, kCreateBookmarks, nullptr, nullptr, nullptr);
  runStatement(store.database, kSaveDirection, name, {direction, direction});
}

// ---- Post queue ----

void queueBookmarkPost(BookmarkStore store, const char* name, u32 slot, i32 value) {
  if (!store.database || !name || slot >= kBookmarkSlots) return;
  sqlite3_exec(store.database, kCreatePostQueue, nullptr, nullptr, nullptr);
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
