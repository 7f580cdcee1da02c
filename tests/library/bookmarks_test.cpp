// The bookmarks store: what each statement leaves in the tables, the post
// queue, sign-out, and databases that cannot be used.
#include "library/bookmarks.h"

#include "fixture.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <chrono>
#include <functional>
#include <sqlite3.h>
#include <sys/mount.h>
#include <thread>

// Opens the store; message is what the user would be told ("" for nothing).
static BookmarkStore openStore(const std::string& path, std::string* message = nullptr) {
  // This arena only holds the message; text is copied into the std::string before the arena is
  // released.
  Arena arena{};
  char* text = nullptr;
  BookmarkStore store = openBookmarkStore(&arena, path.c_str(), &text);
  if (message) *message = text ? text : "";
  arenaRelease(&arena);
  return store;
}

struct BookmarksTest : LibraryTest {
  std::string path;
  BookmarkStore store{};
  // LibraryTest supplies root; every test starts from a new store in it, and opening it must
  // produce no message.
  void SetUp() override {
    LibraryTest::SetUp();
    path = root + "/bookmarksdb";
    std::string message;
    store = openStore(path, &message);
    ASSERT_NE(store.database, nullptr);
    EXPECT_EQ(message, "");
  }
  void TearDown() override {
    // The store is closed before the base TearDown runs.
    closeBookmarkStore(&store);
    LibraryTest::TearDown();
  }
  // The row of one book as "page b0 b1 b2 direction", or "" when it has none.
  std::string row(const char* name) {
    // A caller's default direction of 7 is passed, so a 7 in the row shows the stored direction
    // was absent or unusable.
    StoredPosition p = readStoredPosition(store, name, 7);
    if (!p.found) return "";
    return std::to_string(p.pageIndex) + " " + std::to_string(p.bookmarks[0]) + " " + std::to_string(p.bookmarks[1]) +
           " " + std::to_string(p.bookmarks[2]) + " " + std::to_string(p.direction);
  }
  // The queue is read straight from post_queue in rowid order as "name:slot=value " entries; if
  // the table is missing, prepare fails, statement stays null and the result is empty.
  std::string queue() {
    std::string text;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(store.database,
                       "select name, bookmark_index, bookmarked_page_index from post_queue order by rowid;", -1,
                       &statement, nullptr);
    while (statement && sqlite3_step(statement) == SQLITE_ROW)
      text += std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) + ":" +
              std::to_string(sqlite3_column_int(statement, 1)) + "=" +
              std::to_string(sqlite3_column_int(statement, 2)) + " ";
    sqlite3_finalize(statement);
    return text;
  }
};

TEST_F(BookmarksTest, ABookWithoutARowReadsTheDefaults) {
  // No table exists yet, and the read must still give the defaults.
  StoredPosition p = readStoredPosition(store, "a", 1);  // before any table exists
  EXPECT_EQ(p.found, 0);
  EXPECT_EQ(p.pageIndex, 0);
  EXPECT_EQ(p.bookmarks[0], -1);
  EXPECT_EQ(p.bookmarks[2], -1);
  EXPECT_EQ(p.direction, 1) << "the caller's default direction";
}

struct WriteCase {
  const char* what;
  std::function<void(BookmarkStore)> write;
  const char* expected;  // the row of "a"
};

TEST_F(BookmarksTest, EachWriteSetsItsOwnColumnAndANewRowGetsDefaults) {
  // A new row made by any one write holds page 0, bookmarks -1 and direction 0 apart from the
  // column written; only slots 0 to 2 exist.
  const WriteCase cases[] = {
      {"page", [](BookmarkStore s) { saveReadingPosition(s, "a", 6); }, "6 -1 -1 -1 0"},
      {"bookmark 0", [](BookmarkStore s) { saveBookmark(s, "a", 0, 4); }, "0 4 -1 -1 0"},
      {"bookmark 1", [](BookmarkStore s) { saveBookmark(s, "a", 1, 8); }, "0 -1 8 -1 0"},
      {"bookmark 2", [](BookmarkStore s) { saveBookmark(s, "a", 2, 10); }, "0 -1 -1 10 0"},
      {"direction", [](BookmarkStore s) { saveDirection(s, "a", 1); }, "0 -1 -1 -1 1"},
      {"a slot past the last does nothing", [](BookmarkStore s) { saveBookmark(s, "a", 3, 2); }, ""},
      {"no name does nothing", [](BookmarkStore s) { saveReadingPosition(s, nullptr, 2); }, ""},
      {"an existing row keeps its other columns",
       [](BookmarkStore s) {
         // The final -1 clears bookmark 2 again, while the page keeps its latest value and the
         // direction keeps 1.
         saveReadingPosition(s, "a", 6);
         saveBookmark(s, "a", 2, 12);
         saveDirection(s, "a", 1);
         saveReadingPosition(s, "a", 14);
         saveBookmark(s, "a", 2, -1);
       },
       "14 -1 -1 -1 1"},
  };
  for (const WriteCase& c : cases) {
    // Each case starts from empty tables, so rows never carry over between cases.
    forgetAllBookmarks(store);
    c.write(store);
    EXPECT_EQ(row("a"), c.expected) << c.what;
    EXPECT_EQ(row("b"), "") << c.what;
  }
}

TEST_F(BookmarksTest, AChangedSlotIsQueuedOnceWithItsLatestValue) {
  queueBookmarkPost(store, "a", 0, 4);
  queueBookmarkPost(store, "a", 1, -1);
  queueBookmarkPost(store, "a", 0, 8);
  queueBookmarkPost(store, "b", 0, 2);
  // The second post for a:0 keeps the entry's first place in the order but takes the value 8, so a
  // slot is updated in place rather than queued again.
  EXPECT_EQ(queue(), "a:0=8 a:1=-1 b:0=2 ");

  // Sending goes row by row: the first row, then it is removed once delivered.
  Arena arena{};
  for (const char* expected : {"a:0=8", "a:1=-1", "b:0=2"}) {
    QueuedPost post = firstQueuedPost(&arena, store);
    ASSERT_NE(post.name, nullptr);
    EXPECT_EQ(std::string(post.name) + ":" + std::to_string(post.slot) + "=" + std::to_string(post.value), expected);
    // Removal is by name and slot, so the next firstQueuedPost call returns the following entry.
    removeQueuedPost(store, post.name, u32(post.slot));
  }
  EXPECT_EQ(firstQueuedPost(&arena, store).name, nullptr);
  arenaRelease(&arena);
}

TEST_F(BookmarksTest, SignOutDropsBothTables) {
  saveReadingPosition(store, "a", 6);
  saveBookmark(store, "a", 0, 2);
  queueBookmarkPost(store, "a", 0, 2);
  forgetAllBookmarks(store);
  EXPECT_EQ(row("a"), "");
  Arena arena{};
  EXPECT_EQ(firstQueuedPost(&arena, store).name, nullptr);
  // Forgetting drops the tables, and the next write must create them again.
  saveReadingPosition(store, "b", 2);  // the next write makes the table again
  EXPECT_EQ(row("b"), "2 -1 -1 -1 0");
  arenaRelease(&arena);
}

TEST_F(BookmarksTest, WritesLastAcrossOpenings) {
  saveReadingPosition(store, "a", 6);
  closeBookmarkStore(&store);
  store = openStore(path);
  EXPECT_EQ(row("a"), "6 -1 -1 -1 0");
}

// Runs sql on a connection of its own, as another program would.
static void runElsewhere(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
}

TEST_F(BookmarksTest, StoredValuesThatDoNotFitAreNoValue) {
  struct Case {
    const char* table;  // made in place of the program's
    const char* expected;
  };
  // Out-of-range values read as defaults: a negative page as 0, a negative, text, real or null
  // bookmark as -1, and an unknown direction as the caller's 7. Case 2 sets a page too large to
  // keep; case 3's table has only a page column.
  const Case cases[] = {
      {"create table bookmarks (name unique, page_index, bookmark0, bookmark1, bookmark2, direction);"
       "insert into bookmarks values ('a', -5, -3, 'x', 4, 9);",
       "0 -1 -1 4 7"},
      {"create table bookmarks (name unique, page_index, bookmark0, bookmark1, bookmark2, direction);"
       "insert into bookmarks values ('a', 1099511627776, 2.5, null, 6, 1);",
       "0 -1 -1 6 1"},
      // Another shape: the page it holds is read, not taken for 0.
      {"create table bookmarks (name unique, page_index); insert into bookmarks values ('a', 9);", "9 -1 -1 -1 7"},
  };
  for (const Case& c : cases) {
    // Forgetting drops the table first, so the other connection's create statement does not clash
    // with an existing one.
    forgetAllBookmarks(store);
    runElsewhere(path, c.table);
    EXPECT_EQ(row("a"), c.expected) << c.table;
  }
}

TEST_F(BookmarksTest, ALockHeldByAnotherProgramIsWaitedFor) {
  saveReadingPosition(store, "a", 2);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // The other connection holds an exclusive lock for 300 ms; the save returns true only if the
  // store waits for the lock instead of failing.
  ASSERT_EQ(sqlite3_exec(other, "begin exclusive;", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread holder([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "commit;", nullptr, nullptr, nullptr);
  });
  EXPECT_TRUE(saveReadingPosition(store, "a", 6));
  holder.join();
  sqlite3_close(other);
  EXPECT_EQ(row("a"), "6 -1 -1 -1 0");
}

TEST_F(BookmarksTest, AWriteTheFileRefusesIsReported) {
  // The check makes the file itself refuse pages of 100 or more.
  runElsewhere(path,
               "create table bookmarks (name unique, page_index check (page_index < 100), bookmark0, bookmark1, "
               "bookmark2, direction);");
  EXPECT_TRUE(saveReadingPosition(store, "a", 6));
  // The refused write returns false, and the store's error text names the constraint.
  EXPECT_FALSE(saveReadingPosition(store, "a", 106));
  EXPECT_NE(std::string(bookmarkStoreError(store)).find("constraint"), std::string::npos) << bookmarkStoreError(store);
  EXPECT_TRUE(saveBookmark(store, "a", 0, 4));
  // && runs the second save only if the first returns true; the null name or the page of 200 makes
  // the whole expression false either way.
  EXPECT_FALSE(saveBookmark(store, nullptr, 0, 4) && saveReadingPosition(store, "b", 200));
  // The direction reads the caller's 7 here, unlike the 0 a new row gets in the program's own
  // table.
  EXPECT_EQ(row("a"), "6 4 -1 -1 7");
}

// A full disk: a 2 MiB file system of the test's own, filled up, where the
// machine lets the test mount one.
TEST_F(BookmarksTest, AWriteOnAFullDiskIsReportedAndTheNextOneAfterRoomIsMadeGetsThrough) {
  const std::string disk = root + "/disk";
  makeFolder(disk);
  // Mounting needs privileges, so the test is skipped where the mount is refused.
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "cannot mount a file system here";
  struct Unmount {
    std::string at;
    // The destructor detaches the mount on every exit, including a failed ASSERT.
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  BookmarkStore small = openStore(disk + "/bookmarksdb");
  ASSERT_NE(small.database, nullptr);
  EXPECT_TRUE(saveReadingPosition(small, "a", 2));
  // Fill what is left.
  const std::string filler = disk + "/filler";
  FILE* file = fopen(filler.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  const std::vector<char> block(4096, 'x');
  // Writes stop as soon as a write or a flush comes up short, that is, once the disk is full.
  while (fwrite(block.data(), 1, block.size(), file) == block.size() && fflush(file) == 0) {
  }
  fclose(file);
  const std::string longName(200000, 'n');  // needs new pages of the database
  EXPECT_FALSE(saveReadingPosition(small, longName.c_str(), 4));
  // SQLite reports "not an error" when nothing failed, so a real error must have been recorded.
  EXPECT_NE(std::string(bookmarkStoreError(small)), "not an error");
  unlink(filler.c_str());
  // After room is made, the same open store succeeds without being reopened.
  EXPECT_TRUE(saveReadingPosition(small, longName.c_str(), 6));
  EXPECT_EQ(readStoredPosition(small, longName.c_str(), 0).pageIndex, 6);
  closeBookmarkStore(&small);
}

TEST(NullBookmarkStore, EveryCallDoesNothing) {
  // A zero store has a null database, and each call must return without touching it.
  BookmarkStore none{};
  saveReadingPosition(none, "a", 6);
  saveBookmark(none, "a", 0, 2);
  saveDirection(none, "a", 1);
  queueBookmarkPost(none, "a", 0, 2);
  removeQueuedPost(none, "a", 0);
  forgetAllBookmarks(none);
  StoredPosition p = readStoredPosition(none, "a", 0);
  EXPECT_EQ(p.found, 0);
  EXPECT_EQ(p.pageIndex, 0);
  Arena arena{};
  EXPECT_EQ(firstQueuedPost(&arena, none).name, nullptr);
}

using DamagedDatabase = LibraryTest;

TEST_F(DamagedDatabase, AFileThatIsNotADatabaseIsKeptAsideAndAFreshOneMade) {
  std::string path = root + "/bookmarksdb";
  // The second pass finds the first kept file already taken, so the next one goes to .damaged-2.
  for (const char* aside : {"/bookmarksdb.damaged", "/bookmarksdb.damaged-2"}) {
    // The file is 4096 bytes of filler behind a text line, with no SQLite header.
    Bytes bytes(4096, 0x5A);
    memcpy(bytes.data(), "not a database\n", 15);
    writeFile(path, bytes);
    // A journal left by the program that damaged it belongs to it, not to the
    // fresh database. (This one starts with a zero byte: SQLite leaves such a
    // journal alone instead of playing it back or deleting it itself.)
    Bytes journal(512, 0);
    journal[100] = 0x3C;
    writeFile(path + "-journal", journal);
    std::string message;
    BookmarkStore store = openStore(path, &message);
    ASSERT_NE(store.database, nullptr);
    EXPECT_EQ(readFile(root + aside), bytes) << "nothing the user had is deleted";
    EXPECT_EQ(readFile(root + aside + "-journal"), journal);
    EXPECT_FALSE(exists(path + "-journal"));
    // The message gives the path each file was kept as.
    EXPECT_NE(message.find("was kept as\n" + root + aside + "\n"), std::string::npos) << message;
    saveReadingPosition(store, "a", 6);
    EXPECT_EQ(readStoredPosition(store, "a", 0).pageIndex, 6);
    closeBookmarkStore(&store);
  }
}

TEST_F(DamagedDatabase, ADatabaseWithDamagedPagesIsKeptAside) {
  std::string path = root + "/bookmarksdb";
  BookmarkStore store = openStore(path);
  // Run on the store's own connection, the 300 saves go into one transaction.
  sqlite3_exec(store.database, "begin;", nullptr, nullptr, nullptr);  // one commit, not 300
  for (int i = 0; i < 300; ++i) saveReadingPosition(store, std::to_string(i).c_str(), i);
  sqlite3_exec(store.database, "commit;", nullptr, nullptr, nullptr);
  closeBookmarkStore(&store);
  Bytes bytes = readFile(path);
  ASSERT_GT(bytes.size(), 8192u);
  // The test assumes 4096-byte pages, so this overwrites bytes 4104 to 4295 of the second page.
  for (size_t i = 4096 + 8; i < 4096 + 200; ++i) bytes[i] = 0xEE;  // the second page's header and cells
  writeFile(path, bytes);
  store = openStore(path);
  ASSERT_NE(store.database, nullptr);
  // The damaged file is kept byte for byte, and the fresh database does not have its rows.
  EXPECT_EQ(readFile(path + ".damaged"), bytes);
  EXPECT_EQ(readStoredPosition(store, "5", 0).found, 0);
  closeBookmarkStore(&store);
}

// Damage to the index of names alone, of the kinds a rebuilt index mends: the
// database stays where it is, with every reading position.
TEST_F(DamagedDatabase, ADamagedIndexIsRebuiltAndTheDatabaseKept) {
  std::string path = root + "/bookmarksdb";
  BookmarkStore store = openStore(path);
  sqlite3_exec(store.database, "begin;", nullptr, nullptr, nullptr);
  for (int i = 0; i < 300; ++i) saveReadingPosition(store, ("book " + std::to_string(i)).c_str(), i);
  sqlite3_exec(store.database, "commit;", nullptr, nullptr, nullptr);
  closeBookmarkStore(&store);
  const Bytes whole = readFile(path);
  // A leaf page of the index (type 10): its cell count wrong, or two cells out of order.
  u64 leaf = 0;
  // Page 1 is skipped since it starts with the file header; each later page's first byte is its
  // type.
  for (u64 at = 4096; at + 4096 <= whole.size() && !leaf; at += 4096)
    if (whole[at] == 10) leaf = at;
  ASSERT_NE(leaf, 0u);
  const std::function<void(Bytes*)> damages[] = {
      [&](Bytes* b) { (*b)[leaf + 4] = u8((*b)[leaf + 4] - 5); },
      [&](Bytes* b) { std::swap((*b)[leaf + 8], (*b)[leaf + 10]), std::swap((*b)[leaf + 9], (*b)[leaf + 11]); },
  };
  for (const auto& damage : damages) {
    Bytes bytes = whole;
    damage(&bytes);
    writeFile(path, bytes);
    std::string message;
    store = openStore(path, &message);
    ASSERT_NE(store.database, nullptr);
    // An index the store can rebuild gives no message and no kept-aside copy.
    EXPECT_EQ(message, "");
    EXPECT_FALSE(exists(path + ".damaged"));
    for (int i : {0, 77, 150, 299})
      EXPECT_EQ(readStoredPosition(store, ("book " + std::to_string(i)).c_str(), 0).pageIndex, i);
    closeBookmarkStore(&store);
  }
}

TEST_F(DamagedDatabase, AFolderInItsPlaceGivesTheNullStoreAndIsLeftAlone) {
  std::string path = root + "/bookmarksdb";
  // A folder with a file inside stands where the database should be.
  makeFolder(path);
  touchFile(path + "/mine");
  std::string message;
  BookmarkStore store = openStore(path, &message);
  EXPECT_EQ(store.database, nullptr);
  EXPECT_NE(message.find(path + "\ncannot be opened: "), std::string::npos) << message;
  EXPECT_TRUE(exists(path + "/mine"));
  EXPECT_FALSE(exists(path + ".damaged"));
  saveReadingPosition(store, "a", 6);  // does nothing, and does not crash
}

TEST_F(DamagedDatabase, ALoopOfSymbolicLinksIsNamedAsTheReason) {
  std::string path = root + "/bookmarksdb", other = root + "/other";
  // Each link points at the other, so opening the path fails with ELOOP.
  ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
  ASSERT_EQ(symlink(path.c_str(), other.c_str()), 0);
  std::string message;
  BookmarkStore store = openStore(path, &message);
  EXPECT_EQ(store.database, nullptr);
  EXPECT_NE(message.find("cannot be opened: " + std::string(strerror(ELOOP))), std::string::npos) << message;
  unlink(other.c_str());
}

TEST_F(DamagedDatabase, AReadOnlyFolderStillReadsPositions) {
  std::string folder = root + "/ro";
  makeFolder(folder);
  std::string path = folder + "/bookmarksdb";
  BookmarkStore store = openStore(path);
  saveReadingPosition(store, "a", 6);
  closeBookmarkStore(&store);
  chmod(path.c_str(), 0644);
  // The folder becomes read-only, so no file can be created beside the database.
  chmod(folder.c_str(), 0555);
  // The check runs unprivileged because a privileged process passes permission checks regardless
  // of mode bits.
  int status = runUnprivileged([&] {
    BookmarkStore readOnly = openStore(path);
    bool read = readStoredPosition(readOnly, "a", 0).pageIndex == 6;
    saveReadingPosition(readOnly, "a", 8);  // refused by the file system, ignored
    bool kept = readStoredPosition(readOnly, "a", 0).pageIndex == 6;
    closeBookmarkStore(&readOnly);
    // The status is 0 only if the position was readable and the refused write left it at 6.
    return read && kept ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(exists(path + ".damaged"));
}
