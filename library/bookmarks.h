// The bookmarks database: per book, the last page read, three bookmarks and
// the reading direction, plus the queue of bookmark changes still to be sent
// to the service. Opened once at start-up; used only by the application
// thread, one statement at a time. A store that could not be opened is null
// and every call on it does nothing (reads give the defaults).
#pragma once

#include "base/base.h"

struct sqlite3;

// The statements, written once for the store and its tests. The bookmark
// statement takes the slot number in both of its %d.
constexpr char kCreateBookmarks[] =
    "create table if not exists bookmarks (name unique, page_index default 0, bookmark0 default -1, bookmark1 default "
    "-1, bookmark2 default -1, direction default 0);";
constexpr char kCreatePostQueue[] =
    "create table if not exists post_queue (name, bookmark_index, bookmarked_page_index, constraint name_bookmark_pair "
    "unique (name, bookmark_index));";
constexpr char kSelectBookmarks[] =
    "select page_index, bookmark0, bookmark1, bookmark2, direction from bookmarks where name = ?;";
constexpr char kSavePage[] =
    "insert into bookmarks (name, page_index) values (?, ?) on conflict do update set page_index=?;";
constexpr char kSaveBookmarkFormat[] =
    "insert into bookmarks (name, bookmark%d) values (?, ?) on conflict do update set bookmark%d=?;";
constexpr char kSaveDirection[] =
    "insert into bookmarks (name, direction) values (?, ?) on conflict do update set direction=?;";
constexpr char kQueuePost[] =
    "insert into post_queue (name, bookmark_index, bookmarked_page_index) values (?, ?, ?) on conflict do update set "
    "bookmarked_page_index=?;";
constexpr char kSelectPosts[] = "select name, bookmark_index, bookmarked_page_index from post_queue;";
constexpr char kDeletePost[] = "delete from post_queue where name = ? and bookmark_index = ?;";
// Hands a book's row to another name that has none (?1 the new name, ?2 the old).
constexpr char kRenameBookmarks[] =
    "update bookmarks set name = ?1 where name = ?2 and not exists (select 1 from bookmarks where name = ?1);";
constexpr char kDropBookmarks[] = "drop table bookmarks;";
constexpr char kDropPostQueue[] = "drop table post_queue;";

constexpr u32 kBookmarkSlots = 3;
constexpr i32 kNoBookmark = -1;

struct BookmarkStore {
  sqlite3* database;  // null: no database; never closed by the program, the exit ends it
};

// What a book's row holds, or the defaults when it has none.
struct StoredPosition {
  i32 pageIndex;                  // 0 by default
  i32 bookmarks[kBookmarkSlots];  // kNoBookmark by default; else the even page of a spread
  i32 direction;                  // the caller's default when the book has no row
  u8 found;                       // the book has a row
};

// One queued bookmark change, the first the queue gives.
struct QueuedPost {
  char* name;  // in the caller's arena; null when the queue is empty
  i32 slot;
  i32 value;  // a page index, or kNoBookmark when the bookmark was removed
};

// ---- Opening ----

// Opens "bookmarksdb" at path. A file that is not a database, or a damaged one,
// is renamed aside (path + ".damaged", then ".damaged-2", ...) and a fresh one
// made; anything else that stops it gives the null store. Either way message
// gets a text for the user (in messages); null when all went well.
BookmarkStore openBookmarkStore(Arena* messages, const char* path, char** message);
// Only for tests and tools: the program keeps its store to the end.
void closeBookmarkStore(BookmarkStore* store);

// ---- Per book ----

StoredPosition readStoredPosition(BookmarkStore store, const char* name, i32 defaultDirection);
// The stored page of the book, read through a read-only connection of its own
// that never waits for a lock, nor creates, checks or repairs the file: for
// reading ahead while start-up opens the database. 0 when there is none.
i32 peekStoredPage(const char* databasePath, const char* name);
// The writes: false when the value did not reach the file (a lock held past
// the busy wait, a read-only file, a full disk); bookmarkStoreError says why.
// With no database or no name there is nothing to store, which is no failure.
bool saveReadingPosition(BookmarkStore store, const char* name, i32 page);
bool saveBookmark(BookmarkStore store, const char* name, u32 slot, i32 value);
bool saveDirection(BookmarkStore store, const char* name, i32 direction);
// The row kept under an older name becomes the row of name, when name has
// none yet. False when it could not be written.
bool takeOverBookmarks(BookmarkStore store, const char* name, const char* oldName);
// Why the last statement failed, for the user.
const char* bookmarkStoreError(BookmarkStore store);

// ---- Post queue ----

// A change made while signed in; a later change of the same slot replaces it.
bool queueBookmarkPost(BookmarkStore store, const char* name, u32 slot, i32 value);
QueuedPost firstQueuedPost(Arena* arena, BookmarkStore store);
// The post was delivered.
void removeQueuedPost(BookmarkStore store, const char* name, u32 slot);

// Sign-out: every book's positions, bookmarks, directions and unsent changes.
void forgetAllBookmarks(BookmarkStore store);
