// The program's folder, book lookup and removal of uninstalled downloads.
#include "library/storage.h"

#include "fixture.h"

#include <cstring>

using StorageTest = LibraryTest;

// createStorageFolders returns null when it succeeds and a message when it fails. The loop checks
// three paths: the empty suffix (the program's folder itself), its books folder and its covers
// folder, and each must now be a directory.
TEST_F(StorageTest, FirstStartMakesTheFolderWithBooksAndCovers) {
  Arena arena{};
  EXPECT_EQ(createStorageFolders(&arena), nullptr);
  struct stat info;
  for (const char* name : {"", "/books", "/covers"}) {
    ASSERT_EQ(stat((program + name).c_str(), &info), 0) << name;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
  }
  // A second call on folders that already exist must also return null, so creating the folders has
  // to accept a directory that is already there.
  EXPECT_EQ(createStorageFolders(&arena), nullptr) << "existing folders are fine";
  // storagePath joins the program's folder and the given name with one slash, for example
  // "settings" gives program + "/settings".
  EXPECT_EQ(std::string(storagePath(&arena, "settings")), program + "/settings");
  arenaRelease(&arena);
}

// With XDG_DATA_HOME unset, appDataFolder falls back to HOME followed by
// ".local/share/Vadovarede", and it also creates that folder on disk, as the next check shows.
TEST_F(StorageTest, WithoutXdgDataHomeTheFolderIsUnderHome) {
  unsetenv("XDG_DATA_HOME");
  std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", root.c_str(), 1);
  Arena arena{};
  EXPECT_EQ(std::string(appDataFolder(&arena)), root + "/.local/share/Vadovarede");
  EXPECT_TRUE(exists(root + "/.local/share/Vadovarede"));
  // HOME is put back so later tests see the old value. A HOME that was unset comes back as an
  // empty string.
  setenv("HOME", oldHome.c_str(), 1);
  arenaRelease(&arena);
}

// A folder that cannot be made stops start-up with a message that names it and says why.
TEST_F(StorageTest, AFolderThatCannotBeMadeIsNamedWithTheReason) {
  // The data folder under root is made first, so the file that sits where the program's folder
  // belongs is the reason the creation fails.
  makeFolder(root + "/data");
  touchFile(program);  // a file where the program's folder belongs
  Arena arena{};
  char* message = createStorageFolders(&arena);
  ASSERT_NE(message, nullptr);
  EXPECT_NE(strstr(message, program.c_str()), nullptr) << message;
  EXPECT_NE(strstr(message, "a file of that name is in the way"), nullptr) << message;
  // The failing call only reports the problem. It leaves the blocking file where it is.
  EXPECT_TRUE(exists(program)) << "the file in the way is left alone";

  // The books folder in the way, inside a good program folder.
  remove(program.c_str());
  // The program's folder is now a real directory, but a plain file named books sits inside it, so
  // the message must name the books path instead.
  makeFolder(program);
  touchFile(program + "/books");
  message = createStorageFolders(&arena);
  ASSERT_NE(message, nullptr);
  EXPECT_NE(strstr(message, (program + "/books").c_str()), nullptr) << message;
  arenaRelease(&arena);
}

// Mode 0555 takes away write permission on the data folder. The call runs unprivileged because a
// root process would pass the permission check. The lambda returns 0 only when the message names
// the program's folder and also holds the text strerror gives for EACCES.
TEST_F(StorageTest, AFolderWithoutWritePermissionIsNamedWithTheReason) {
  makeFolder(root + "/data");
  chmod((root + "/data").c_str(), 0555);
  std::string expected = program;
  int status = runUnprivileged([&] {
    Arena arena{};
    char* message = createStorageFolders(&arena);
    return message && strstr(message, expected.c_str()) && strstr(message, strerror(EACCES)) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

// One row of the lookup table. The files in userFiles are created in root/user, the files in
// downloads are created in books, and an empty expected means no file should be found.
struct FindCase {
  const char* what;
  std::vector<std::string> userFiles;  // in the user's folder
  std::vector<std::string> downloads;  // in "books"
  const char* name;
  const char* expected;  // "user/..." or "books/..." or ""
};

// The table fixes the lookup order. The user's folder wins over books. Within a folder vmb comes
// before cbz, cbz before pdf, and those three before cbt, cbr or cb7. Extensions match only in
// lower case, and a name with ".." finds nothing.
TEST_F(StorageTest, FindBookFileLooksInTheUsersFolderFirstThenInBooks) {
  const FindCase cases[] = {
      {"user's pdf before a download", {"a.pdf"}, {"a.vmb"}, "a", "user/a.pdf"},
      {"cbz before pdf", {"a.pdf", "a.cbz"}, {}, "a", "user/a.cbz"},
      {"vmb before cbz", {"a.cbz", "a.vmb"}, {}, "a", "user/a.vmb"},
      {"a download", {"b.cbz"}, {"a.vmb"}, "a", "books/a.vmb"},
      {"capitals are not books", {"a.CBZ"}, {}, "a", ""},
      {"no file", {}, {}, "a", ""},
      {"a name that climbs out", {}, {"a.vmb"}, "../books/a", ""},
      {"the first three kinds before the other archives", {"a.cbt", "a.pdf"}, {}, "a", "user/a.pdf"},
      {"an rar archive", {"a.cbr"}, {}, "a", "user/a.cbr"},
      {"the user's 7z archive before a download", {"a.cb7"}, {"a.vmb"}, "a", "user/a.cb7"},
  };
  for (const FindCase& c : cases) {
    // TearDown and then SetUp give each case a fresh root, so files from earlier cases cannot
    // change the result.
    TearDown();
    SetUp();
    Arena arena{};
    ASSERT_EQ(createStorageFolders(&arena), nullptr);
    std::string user = root + "/user";
    makeFolder(user);
    for (const std::string& f : c.userFiles) touchFile(user + "/" + f);
    for (const std::string& f : c.downloads) touchFile(in("books/" + f));
    std::string expected = c.expected;
    // rfind(prefix, 0) == 0 tests whether the string starts with prefix. "user/a.pdf" becomes root
    // + "/user/a.pdf" and "books/a.vmb" becomes program + "/books/a.vmb". An empty expected stays
    // empty.
    if (expected.rfind("user/", 0) == 0) expected = root + "/" + expected;
    if (expected.rfind("books/", 0) == 0) expected = program + "/" + expected;
    EXPECT_EQ(std::string(findBookFile(&arena, c.name, user.c_str())), expected) << c.what;
    arenaRelease(&arena);
  }
}

// An empty user's folder makes the lookup relative to the current directory, so the result is the
// bare "here.cbz". A null folder skips the user's folder entirely, and here.cbz is not in books.
TEST_F(StorageTest, AnEmptyUsersFolderMeansTheCurrentFolder) {
  Arena arena{};
  ASSERT_EQ(createStorageFolders(&arena), nullptr);
  char previous[4096];
  // The current directory is saved so it can be restored at the end and later tests are not
  // affected.
  ASSERT_TRUE(getcwd(previous, sizeof previous));
  ASSERT_EQ(chdir(root.c_str()), 0);
  touchFile(root + "/here.cbz");
  EXPECT_STREQ(findBookFile(&arena, "here", ""), "here.cbz");
  EXPECT_STREQ(findBookFile(&arena, "here", nullptr), "") << "no user's folder: only books";
  ASSERT_EQ(chdir(previous), 0);
  arenaRelease(&arena);
}

// The first pass deletes the files for a and b, keeps their names queued and drops "missing",
// whose file is absent, while keeping the order a then b. The second pass finds both files gone
// and empties the queue.
TEST_F(StorageTest, UninstallingTakesTwoFramesAndKeepsOtherNames) {
  Arena arena{};
  ASSERT_EQ(createStorageFolders(&arena), nullptr);
  touchFile(in("books/a.vmb"));
  touchFile(in("books/b.vmb"));
  touchFile(in("books/keep.vmb"));
  PendingRemovals pending{};
  for (const char* name : {"a", "missing", "b"}) ASSERT_TRUE(addPendingRemoval(&pending, name));

  processPendingRemovals(&pending);  // deletes a and b, drops the name without a file
  EXPECT_FALSE(exists(in("books/a.vmb")));
  EXPECT_FALSE(exists(in("books/b.vmb")));
  ASSERT_EQ(pending.count, 2u);
  EXPECT_STREQ(pending.names[0], "a");
  EXPECT_STREQ(pending.names[1], "b");

  processPendingRemovals(&pending);  // finds them gone
  EXPECT_EQ(pending.count, 0u);
  EXPECT_TRUE(exists(in("books/keep.vmb")));
  releasePendingRemovals(&pending);
  arenaRelease(&arena);
}

TEST_F(StorageTest, ARemovalThatFailsIsTriedAgain) {
  Arena arena{};
  ASSERT_EQ(createStorageFolders(&arena), nullptr);
  touchFile(in("books/a.vmb"));
  // Removing write permission from books makes deleting a.vmb fail for an unprivileged process.
  // After two passes the name is still queued (count 1) and the file still exists.
  chmod(in("books").c_str(), 0555);
  PendingRemovals pending{};
  ASSERT_TRUE(addPendingRemoval(&pending, "a"));
  int status = runUnprivileged([&] {
    processPendingRemovals(&pending);
    processPendingRemovals(&pending);
    return pending.count == 1 ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(exists(in("books/a.vmb")));
  releasePendingRemovals(&pending);
  arenaRelease(&arena);
}
