// The library subsystem inside the App: start-up opens the settings, folder,
// database and list; opening a book restores what the database holds; Escape,
// a dropped file and the exit store the page; a database that cannot be used
// leaves books opening at page 0 and the program running.
#include "app/app.h"
#include "tests/books/fixture.h"

#include <cerrno>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <future>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

// The nftw callback for TearDown. It gives each entry owner rights first, so folders left
// read-only by a test can still be emptied and removed. A nonzero result from remove stops the
// walk.
int removeOne(const char* path, const struct stat*, int, struct FTW*) {
  chmod(path, 0700);
  return remove(path);
}

// An App whose program folder lies in a fresh folder of the test's own.
struct LibraryApp : testing::Test {
  // root is the fresh folder made for this test. program is the folder the App uses once
  // XDG_DATA_HOME points under root.
  std::string root, program;
  WindowContext window{};
  // app.window is set to &window in SetUp. window is declared before app, so it is destroyed after
  // app.
  App app{};
  MessageCatcher catcher;
  // Receives every code passed to the window message hook set in SetUp.
  std::vector<u32> sent;

  void SetUp() override {
    std::string pattern = testing::TempDir() + "vd-app-library-XXXXXX";
    // mkdtemp fills in the XXXXXX inside pattern's own buffer. root copies the resulting name.
    root = mkdtemp(pattern.data());
    // Overwrite is 1, so each test's App looks under its own root and never under a folder an
    // earlier test set.
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    program = root + "/data/Vadovarede";
    // The lambda captures nothing, so it converts to the plain function pointer the hook takes.
    // The vector comes back through user.
    setWindowMessageHook([](u32 code, void* user) { static_cast<std::vector<u32>*>(user)->push_back(code); }, &sent);
    app.window = &window;
    app.uiScale = 1.0f;
    app.dpiScale = 1.0f;
    app.gui.screenTransition = 1.0f;
  }
  void TearDown() override {
    // The App is destroyed while the hook still points at sent. nftw then walks depth-first
    // (FTW_DEPTH), so each folder is already empty when removed. FTW_PHYS keeps it from following
    // links out of root.
    destroyApp(&app);
    setWindowMessageHook(nullptr, nullptr);
    nftw(root.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
  }
  std::string in(const std::string& name) const { return program + "/" + name; }
  // Writes a sample container with the given page count under root, not under the program folder,
  // and returns its path.
  std::string book(const std::string& name, u32 pages, BookHeader header = {}) {
    std::string path = root + "/" + name + ".vmb";
    writeSampleContainer(path, pages, header);
    return path;
  }
  void key(u32 code) {
    AppEvent e;
    // Zeroing the whole event leaves ctrlDown and every unset payload field at 0.
    memset(&e, 0, sizeof e);
    e.type = EventKey;
    e.payload.key.key = i32(code);
    handleEvent(&e, &app);
  }
  void drop(const std::string& path) {
    AppEvent e;
    memset(&e, 0, sizeof e);
    e.type = EventFileDropped;
    // The handler gets a heap copy of the path. The test frees it after handleEvent returns.
    e.payload.file.path = strdup(path.c_str());
    handleEvent(&e, &app);
    free(e.payload.file.path);
  }
  // The key a book of the test's folder is kept under.
  std::string keyOf(const char* name) {
    Arena arena{};
    // The key points into arena memory. The std::string copies it before the arena is released on
    // the next line.
    std::string key = bookKeyFromPath(&arena, (root + "/" + name + ".vmb").c_str(), app.settings.booksFolder);
    arenaRelease(&arena);
    return key;
  }
  // Reads the row stored under the key that the App itself would compute for root/name.vmb.
  StoredPosition stored(const char* name) { return readStoredPosition(app.library.database, keyOf(name).c_str(), 0); }
};

}  // namespace

TEST_F(LibraryApp, StartUpMakesTheFolderAndOpensAnEmptyDatabase) {
  openLibrary(&app);
  struct stat info;
  // The empty suffix checks the program folder itself.
  for (const char* folder : {"", "/books", "/covers"})
    EXPECT_TRUE(stat((program + folder).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) << folder;
  EXPECT_NE(app.library.database.database, nullptr);
  // A fresh start asks for a list rebuild and for the post queue to be processed.
  EXPECT_EQ(app.library.listDirty, 1);
  EXPECT_EQ(app.library.postQueueWanted, 1);
  EXPECT_EQ(app.settings.scrollToZoom, 1) << "no settings file: the defaults";
  EXPECT_EQ(app.settings.booksFolder, nullptr);
  EXPECT_TRUE(catcher.caught.texts.empty());
}

TEST_F(LibraryApp, ThePageIsStoredOnEscapeOnADropAndRestoredOnOpening) {
  openLibrary(&app);
  std::string first = book("first", 10), second = book("second", 4);
  openBookInApp(&app, first.c_str());
  // goToPage moves the page without storing it. Only Escape, the drop or the exit write it.
  goToPage(&app.reader.reading, 6);
  key(VK_ESCAPE);
  EXPECT_EQ(stored("first").pageIndex, 6) << "Escape stores the page";
  EXPECT_EQ(app.reader.book.pageCount, 10u) << "and keeps the book";

  goToPage(&app.reader.reading, 8);
  drop(second);
  // The drop stores the first book's page 8 before the second book replaces it.
  EXPECT_EQ(stored("first").pageIndex, 8) << "the old book's page, stored before the new one opens";
  EXPECT_STREQ(app.reader.book.name, "second");
  EXPECT_EQ(app.reader.reading.pageIndex, 0u) << "a book without a row starts at page 0";

  openBookInApp(&app, first.c_str());
  EXPECT_EQ(app.reader.reading.pageIndex, 8u);
  // Ten pages give five leaves. Side is 0 for leaves whose first page 2*i lies before page 8 (i =
  // 0..3) and 1 for i = 4.
  EXPECT_EQ(app.reader.reading.leafCount, 5u);
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(app.reader.reading.leaves[i].side, 2 * i < 8 ? 0u : 1u) << i;
}

TEST_F(LibraryApp, StoredRowsAreTakenWithinTheBook) {
  openLibrary(&app);
  BookmarkStore db = app.library.database;
  std::string path = book("marks", 10);
  struct Case {
    const char* what;
    i32 page, marks[3], direction;
    u32 expectedPage;
    i32 expectedMarks[3];
  };
  // For the ten-page book: 99 becomes the last page 9, and -3 becomes 0. Bookmarks 10 and -7 lie
  // outside 0..9 and become -1, while 8 stays.
  const Case cases[] = {
      {"as stored", 4, {2, -1, 6}, 1, 4, {2, -1, 6}},
      {"a page past the end: the last page", 99, {-1, -1, -1}, 0, 9, {-1, -1, -1}},
      {"a negative page is no page: the first", -3, {-1, -1, -1}, 0, 0, {-1, -1, -1}},
      {"bookmarks that are no page of the book are none", 2, {10, -7, 8}, 0, 2, {-1, -1, 8}},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same row before the book is reopened, so no case sees an earlier
    // one's values.
    saveReadingPosition(db, keyOf("marks").c_str(), c.page);
    for (u32 k = 0; k < 3; ++k) saveBookmark(db, keyOf("marks").c_str(), k, c.marks[k]);
    saveDirection(db, keyOf("marks").c_str(), c.direction);
    openBookInApp(&app, path.c_str());
    EXPECT_EQ(app.reader.reading.pageIndex, c.expectedPage) << c.what;
    for (u32 k = 0; k < 3; ++k) EXPECT_EQ(app.reader.reading.bookmark[k], c.expectedMarks[k]) << c.what << " " << k;
    // The first case stores direction 1, yet the opened book still reports 0.
    EXPECT_EQ(app.reader.reading.direction, 0) << c.what << ": a container follows its header";
  }
}

TEST_F(LibraryApp, BookmarkButtonsStoreAndQueueOnlyWhenSignedIn) {
  openLibrary(&app);
  // A ".vmb" at the top of the books folder is the service's book of its stem.
  app.settings.booksFolder = strdup(root.c_str());
  std::string path = book("marks", 10);
  openBookInApp(&app, path.c_str());
  goToPage(&app.reader.reading, 4);
  // The first toggle on page 4 fills slot 1.
  toggleBookmark(&app, 1);
  EXPECT_EQ(stored("marks").bookmarks[1], 4);
  Arena arena{};
  EXPECT_EQ(firstQueuedPost(&arena, app.library.database).name, nullptr) << "signed out: nothing queued";

  // A non-empty access token counts as signed in.
  strcpy(app.settings.accessToken, "token");
  // Toggling slot 1 again on the same page clears it to -1. This time a post for "marks" is queued
  // with slot 1 and value -1.
  toggleBookmark(&app, 1);
  EXPECT_EQ(stored("marks").bookmarks[1], -1);
  QueuedPost post = firstQueuedPost(&arena, app.library.database);
  ASSERT_NE(post.name, nullptr);
  EXPECT_STREQ(post.name, "marks");
  // Any other book keeps its bookmarks here only.
  std::string loose = root + "/loose";
  mkdir(loose.c_str(), 0700);
  writeSampleContainer(loose + "/deep.vmb", 10);
  // The queued post is removed, so the next firstQueuedPost can only find something the sub-folder
  // book added.
  removeQueuedPost(app.library.database, "marks", 1);
  openBookInApp(&app, (loose + "/deep.vmb").c_str());
  toggleBookmark(&app, 0);
  // A book under the books folder but in a sub-folder is keyed by its path relative to that
  // folder. Its bookmark on page 0 is stored as 0.
  EXPECT_EQ(readStoredPosition(app.library.database, "loose/deep.vmb", 0).bookmarks[0], 0);
  EXPECT_EQ(firstQueuedPost(&arena, app.library.database).name, nullptr) << "a book in a sub-folder does not sync";
  // post was read earlier. Its strings live in arena, which stays alive until the end of the test.
  EXPECT_EQ(post.slot, 1);
  EXPECT_EQ(post.value, -1);
  EXPECT_EQ(app.library.postQueueWanted, 1);
  arenaRelease(&arena);
}

TEST_F(LibraryApp, ADatabaseThatIsNotOneIsKeptAsideAndAFreshOneStarted) {
  mkdir((root + "/data").c_str(), 0700);
  mkdir(program.c_str(), 0700);
  const std::vector<u8> junk(5000, 'x');
  // 5000 bytes of 'x' give SQLite nothing it can open as a database.
  writeFile(in("bookmarksdb"), junk);
  openLibrary(&app);
  ASSERT_NE(app.library.database.database, nullptr);
  EXPECT_EQ(readFile(in("bookmarksdb.damaged")), junk) << "nothing the user had is deleted";
  // Exactly one message is shown, and it names the path the bad file was moved to.
  ASSERT_EQ(catcher.caught.texts.size(), 1u);
  EXPECT_NE(catcher.caught.texts[0].find(in("bookmarksdb.damaged")), std::string::npos);
  std::string path = book("fresh", 10);
  openBookInApp(&app, path.c_str());
  goToPage(&app.reader.reading, 6);
  key(VK_ESCAPE);
  // The fresh database accepts the page that Escape stores.
  EXPECT_EQ(stored("fresh").pageIndex, 6);
}

TEST_F(LibraryApp, WithoutADatabaseBooksOpenAtTheirFirstPageAndNothingIsWritten) {
  mkdir((root + "/data").c_str(), 0700);
  mkdir(program.c_str(), 0700);
  // The database path exists but is a folder, so SQLite cannot open it, and it cannot be moved
  // aside like a file.
  mkdir(in("bookmarksdb").c_str(), 0700);  // a folder in its place
  openLibrary(&app);
  EXPECT_EQ(app.library.database.database, nullptr);
  ASSERT_EQ(catcher.caught.texts.size(), 1u);
  EXPECT_NE(catcher.caught.texts[0].find(in("bookmarksdb")), std::string::npos);
  std::string path = book("nodb", 10);
  openBookInApp(&app, path.c_str());
  goToPage(&app.reader.reading, 6);
  key(VK_ESCAPE);
  // Escape and the bookmark button run with a null database handle and must return without
  // stopping the process.
  toggleBookmark(&app, 0);
  openBookInApp(&app, path.c_str());
  EXPECT_EQ(app.reader.reading.pageIndex, 0u);
  struct stat info;
  EXPECT_TRUE(stat(in("bookmarksdb").c_str(), &info) == 0 && S_ISDIR(info.st_mode)) << "left as it was";
}

// Closing the window, or Ctrl+Q on either screen, ends the process: run it in
// a child and read what it left.
TEST_F(LibraryApp, ClosingTheWindowOrCtrlQWritesSettingsPageAndListThenExitsZero) {
  openLibrary(&app);
  std::string path = book("closing", 10);
  // booksFolder is set after openLibrary, so the settings written on exit must carry this value.
  app.settings.booksFolder = strdup(root.c_str());
  openBookInApp(&app, path.c_str());
  struct Way {
    const char* what;
    i32 type, key;
    u8 ctrl;
    i32 screen;
    u32 page;
  } ways[] = {{"window closed", EventDestroy, 0, 0, ScreenReading, 6},
              {"Ctrl+Q reading", EventKey, 'Q', 1, ScreenReading, 4},
              {"Ctrl+Q on the library", EventKey, 'Q', 1, ScreenLibrary, 2}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    goToPage(&app.reader.reading, way.page);
    app.gui.screen = way.screen;
    // Flipping the value each round means the settings file can only match if this round's child
    // rewrote it.
    app.settings.sidebarHidden = !app.settings.sidebarHidden;
    // The list file is removed first, so finding it afterwards proves this round's child wrote it.
    unlink(in("library").c_str());
    // The child works on its own copy of app. The parent's app keeps the values the child was
    // given, so the parent compares against them.
    pid_t child = fork();
    if (child == 0) {
      AppEvent e;
      memset(&e, 0, sizeof e);
      e.type = way.type;
      e.payload.key.key = way.key;
      e.ctrlDown = way.ctrl;
      handleEvent(&e, &app);
      // If handleEvent returned, exit status 3 fails the check for 0.
      _exit(3);  // never reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent reads, through its own handle, the page the child wrote to the shared database
    // file.
    EXPECT_EQ(stored("closing").pageIndex, i32(way.page));
    Settings back = readSettings();
    EXPECT_EQ(back.sidebarHidden, app.settings.sidebarHidden);
    EXPECT_STREQ(back.booksFolder, root.c_str());
    releaseSettings(&back);
    struct stat info;
    EXPECT_EQ(stat(in("library").c_str(), &info), 0) << "the list is written, empty or not";
  }
}

TEST_F(LibraryApp, AFolderThatCannotBeMadeIsNamedAndStartUpEnds) {
  mkdir((root + "/data").c_str(), 0700);
  writeFile(program, {1, 2, 3});  // a file where the program's folder belongs
  int reported[2];
  // The child's message box hook writes each text into the pipe. The parent reads until end of
  // file.
  ASSERT_EQ(pipe(reported), 0);
  pid_t child = fork();
  if (child == 0) {
    // The child only writes, so it closes the read end.
    close(reported[0]);
    setMessageBoxHook([](const char* text, void* user) {
      ssize_t n = write(*static_cast<int*>(user), text, strlen(text));
      (void)n;
    }, &reported[1]);
    openLibrary(&app);
    // Reached only if openLibrary returns. The test needs a nonzero status, so start-up must end
    // the process itself.
    _exit(0);
  }
  // The parent closes its write end. Otherwise read would never see end of file after the child
  // exits.
  close(reported[1]);
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = read(reported[0], buffer, sizeof buffer)) > 0;) message.append(buffer, size_t(n));
  close(reported[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(message.find(program), std::string::npos) << message;
  EXPECT_NE(message.find("a file of that name is in the way"), std::string::npos) << message;
  EXPECT_EQ(readFile(program), (std::vector<u8>{1, 2, 3})) << "the file in the way stays";
}

// Permissions do not bind root: the child gives up root's rights first.
TEST_F(LibraryApp, AReadOnlyProgramFolderIsReadAndKeptAndTheFailedSaveIsSaid) {
  // 0755 lets the child, running as another user, pass through root to the program folder.
  chmod(root.c_str(), 0755);
  openLibrary(&app);
  std::string path = book("kept", 10);
  chmod(path.c_str(), 0644);
  // The database holds page 4 and the settings file holds sidebarHidden 1 before the folders are
  // made read-only.
  saveReadingPosition(app.library.database, keyOf("kept").c_str(), 4);
  app.settings.sidebarHidden = 1;
  Arena arena{};
  ASSERT_EQ(writeSettings(&arena, &app.settings), nullptr);
  arenaRelease(&arena);
  // The store is closed before the files are snapshotted, so the child opens the same bytes the
  // test compares against afterwards.
  closeBookmarkStore(&app.library.database);
  const std::vector<u8> settingsBefore = readFile(in("settings")), databaseBefore = readFile(in("bookmarksdb"));
  chmod(in("settings").c_str(), 0644);  // written for its owner only; the child is someone else
  chmod(in("bookmarksdb").c_str(), 0644);
  // Mode 0555 lets the folders be read and passed through, but nothing can be created, renamed or
  // removed in them.
  for (const std::string& folder : {root + "/data", program, in("books"), in("covers")}) chmod(folder.c_str(), 0555);

  pid_t child = fork();
  if (child == 0) {
    // setgid comes before setuid, since after dropping the user the group can no longer be
    // changed. Exit codes 90 to 93 show which step of the child failed.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    CaughtMessages seen;
    setMessageBoxHook(catchMessage, &seen);
    openLibrary(&app);
    if (app.settings.sidebarHidden != 1) _exit(91);  // read as it is
    openBookInApp(&app, path.c_str());
    if (app.reader.reading.pageIndex != 4) _exit(92);  // the database is read
    goToPage(&app.reader.reading, 8);
    // Writing is refused, so the save must keep the old files and say so in a message.
    saveOnExit(&app);
    bool said = false;
    for (const std::string& text : seen.texts) said = said || text.find("The previous file was kept") != std::string::npos;
    _exit(said ? 0 : 93);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Modes are restored before any ASSERT can leave the test, so TearDown can still remove the
  // folders.
  for (const std::string& folder : {root + "/data", program, in("books"), in("covers")}) chmod(folder.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(in("settings")), settingsBefore) << "nothing the user had is lost";
  EXPECT_EQ(readFile(in("bookmarksdb")), databaseBefore);
}

TEST_F(LibraryApp, APageTheDatabaseRefusesIsSaidOnceAndTriedAgainAtTheNextSave) {
  openLibrary(&app);
  // A table that takes pages below 5 only stands for a full disk or a lock held too long.
  ASSERT_EQ(sqlite3_exec(app.library.database.database,
                         "create table bookmarks (name unique, page_index check (page_index < 5), bookmark0 default "
                         "-1, bookmark1 default -1, bookmark2 default -1, direction default 0);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The book has 12 pages, so page 10 exists but breaks the table's check.
  openBookInApp(&app, book("refused", 12).c_str());
  auto said = [&] {
    u32 n = 0;
    for (const std::string& text : catcher.caught.texts) n += text.find("cannot be stored") != std::string::npos;
    return n;
  };
  // Page 6 is refused and the first message appears. 8 is refused without a second message. 2 is
  // stored, which resets the state. 10 is refused and gives the second message.
  const u32 pages[] = {6, 8, 2, 10};
  const u32 saidAfter[] = {1, 1, 1, 2};  // once, until a save gets through again
  for (u32 i = 0; i < 4; ++i) {
    goToPage(&app.reader.reading, pages[i]);
    saveOpenBookPosition(&app);
    EXPECT_EQ(said(), saidAfter[i]) << "page " << pages[i];
  }
  // The last accepted save, page 2, is what the row holds.
  EXPECT_EQ(stored("refused").pageIndex, 2);
}

// Runs step on a thread of its own; a step still blocked after five seconds
// (in open() on a FIFO) is freed by opening the FIFOs for writing, and fails.
static bool finishesWithoutBlocking(const std::function<void()>& step, const std::vector<std::string>& fifos) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // The thread signals through the promise when step returns, whether or not it ran past the
  // deadline.
  std::thread runner([&] {
    step();
    done.set_value();
  });
  const bool inTime = finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // A non-blocking open for writing only succeeds while a reader is waiting. Closing it at once
  // lets the blocked open go through, and the reader then sees end of file. Trying every 50 ms
  // frees each FIFO in turn.
  while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
    for (const std::string& fifo : fifos) {
      int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
  // The thread is always joined before returning, so it never outlives step or fifos, which it
  // holds by reference.
  runner.join();
  return inTime;
}

TEST_F(LibraryApp, DamagedFilesAreKeptAsideAndUnreadableOnesAreNeverReplaced) {
  openLibrary(&app);
  app.settings.booksFolder = strdup("/somewhere/books");
  // Gives a valid settings file to spoil. It holds booksFolder, so it is longer than an empty one.
  saveOnExit(&app);
  const std::vector<u8> settings = readFile(in("settings"));
  struct Case {
    const char* what;
    std::function<void()> make;  // spoils "settings" and "library"
    const char* said;            // in the messages, for each of the two
    bool keptAside;              // as ".damaged"
  };
  const Case cases[] = {
      {"damaged",
       [&] {
         // The valid settings file loses its last three bytes.
         writeFile(in("settings"), std::vector<u8>(settings.begin(), settings.end() - 3));
         writeFile(in("library"), {1, 0, 0, 0, 9, 0, 0, 0, 1});
       },
       "was damaged", true},
      {"FIFOs",
       [&] {
         ASSERT_EQ(mkfifo(in("settings").c_str(), 0600), 0);
         ASSERT_EQ(mkfifo(in("library").c_str(), 0600), 0);
       },
       "cannot be read", false},
      {"folders",
       [&] {
         ASSERT_EQ(mkdir(in("settings").c_str(), 0700), 0);
         ASSERT_EQ(mkdir(in("library").c_str(), 0700), 0);
       },
       "cannot be read", false},
  };
  for (const Case& c : cases) {
    // Both unlink and rmdir are tried, since an earlier case may have left a file, a FIFO or a
    // folder, together with any ".damaged" copies.
    for (const char* name : {"settings", "library", "settings.damaged", "library.damaged"}) {
      unlink(in(name).c_str());
      rmdir(in(name).c_str());
    }
    c.make();
    // Messages from earlier cases are cleared so the count covers this case only.
    catcher.caught.texts.clear();
    struct stat before{};
    lstat(in("settings").c_str(), &before);
    // Only the damaged case reads the content. Reading a FIFO here would block.
    const std::vector<u8> spoiled = c.keptAside ? readFile(in("settings")) : std::vector<u8>{};
    EXPECT_TRUE(finishesWithoutBlocking(
        [&] {
          openLibrary(&app);
          saveOnExit(&app);
        },
        {in("settings"), in("library")}))
        << c.what;
    u32 said = 0;
    for (const std::string& text : catcher.caught.texts) said += text.find(c.said) != std::string::npos;
    // One message for settings and one for the library list.
    EXPECT_EQ(said, 2u) << c.what;
    struct stat after{};
    if (c.keptAside) {
      EXPECT_EQ(readFile(in("settings.damaged")), spoiled) << c.what;
      EXPECT_EQ(access(in("library.damaged").c_str(), F_OK), 0) << c.what;
    } else {
      EXPECT_EQ(lstat(in("settings").c_str(), &after), 0) << c.what;
      // A FIFO or folder must still be the same kind of entry after saveOnExit tried to write its
      // name.
      EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << c.what << ": not replaced";
    }
  }
  // The last case leaves two folders, which TearDown would also remove.
  for (const char* name : {"settings", "library"}) rmdir(in(name).c_str());
}

TEST_F(LibraryApp, TruncatedFilesGiveTheDefaultsAndAnEmptyList) {
  openLibrary(&app);
  app.settings.pointerMode = 2;
  app.settings.booksFolder = strdup("/somewhere/books");
  Library list{};
  // Three entries give the written list file content to cut.
  list.count = 3;
  list.entries = arenaPush<LibraryEntry>(&list.arena, 3);
  for (u32 i = 0; i < 3; ++i) list.entries[i].name = formatToArena(&list.arena, "book %u", i);
  Arena arena{};
  ASSERT_EQ(writeSettings(&arena, &app.settings), nullptr);
  ASSERT_EQ(writeLibraryFile(&arena, &list, kLibraryFileName), nullptr);
  arenaRelease(&arena);
  arenaRelease(&list.arena);
  const std::vector<u8> settings = readFile(in("settings")), library = readFile(in("library"));
  // Settings is cut to its first 0, 3, 12 or 30 bytes (no more than its size). The library loses
  // its last cut+1 bytes.
  for (u64 cut : {u64(0), u64(3), u64(12), u64(30)}) {
    writeFile(in("settings"), std::vector<u8>(settings.begin(), settings.begin() + i64(std::min<u64>(cut, settings.size()))));
    writeFile(in("library"), std::vector<u8>(library.begin(), library.end() - 1 - i64(cut)));
    openLibrary(&app);
    EXPECT_EQ(app.library.list.count, 0u) << cut;
    EXPECT_EQ(app.settings.booksFolder, nullptr) << cut;
    // The cut at 12 or 30 may still carry pointerMode 2, while shorter cuts must fall back to 0.
    // booksFolder and the list are lost in each case.
    EXPECT_TRUE(app.settings.pointerMode == 0 || cut > 11) << cut;
  }
}

// A settings file that cannot be written is said only once the page read and
// the library list are saved: the message waits for the user, and the
// session may end meanwhile.
TEST_F(LibraryApp, AFailedSettingsWriteIsSaidAfterEverythingElseIsSaved) {
  openLibrary(&app);
  std::string path = book("read", 10);
  openBookInApp(&app, path.c_str());
  goToPage(&app.reader.reading, 6);
  // One entry gives the list file something to hold when saveOnExit writes it.
  app.library.list.entries = arenaPush<LibraryEntry>(&app.library.list.arena, 1);
  app.library.list.entries[0].name = formatToArena(&app.library.list.arena, "read");
  app.library.list.count = 1;
  // A folder in the settings file's place: it cannot be replaced.
  mkdir(in("settings").c_str(), 0700);
  // The inner folder keeps the settings folder non-empty, so it cannot be removed as an empty
  // folder.
  mkdir(in("settings/keep").c_str(), 0700);
  struct Seen {
    std::string databasePath, libraryPath, key;
    std::vector<i32> pages;
    std::vector<bool> listWritten;
  } seen{in("bookmarksdb"), in("library"), keyOf("read"), {}, {}};
  setMessageBoxHook(
      [](const char*, void* user) {
        Seen* s = static_cast<Seen*>(user);
        // At each message the hook reads the page on disk and whether the list file exists. The
        // single message therefore has to come after both saves.
        s->pages.push_back(peekStoredPage(s->databasePath.c_str(), s->key.c_str()));
        struct stat info;
        s->listWritten.push_back(stat(s->libraryPath.c_str(), &info) == 0);
      },
      &seen);
  saveOnExit(&app);
  // The hook is cleared before seen goes out of scope.
  setMessageBoxHook(nullptr, nullptr);
  ASSERT_EQ(seen.pages.size(), 1u);
  EXPECT_EQ(seen.pages[0], 6);
  EXPECT_TRUE(seen.listWritten[0]);
}

// A book dropped from outside the books folder stays in the library after
// Back, with its page, and a click on it opens it again.
TEST_F(LibraryApp, ABookOpenedFromElsewhereStaysInTheLibraryWithItsPage) {
  openLibrary(&app);
  mkdir((root + "/folder").c_str(), 0700);
  // The books folder is a sibling folder, so the dropped book at root lies outside it.
  app.settings.booksFolder = strdup((root + "/folder").c_str());
  std::string path = book("dropped", 10);
  drop(path);
  ASSERT_EQ(app.reader.book.pageCount, 10u);
  goToPage(&app.reader.reading, 6);
  key(VK_ESCAPE);
  // Escape on a book not yet in the list marks the list for a rebuild.
  EXPECT_EQ(app.library.listDirty, 1);
  ASSERT_TRUE(stepLibraryScan(&app));
  const std::string key = keyOf("dropped");
  // A book outside the books folder is keyed by its absolute path.
  ASSERT_EQ(key[0], '/');
  ASSERT_EQ(app.library.list.count, 1u);
  EXPECT_EQ(app.library.list.entries[0].name, key);
  EXPECT_EQ(app.library.list.entries[0].location, LocationUserFolder);
  Arena arena{};
  // The key maps back to the same path, which lets a click in the library reopen the book.
  EXPECT_EQ(std::string(bookPathFromKey(&arena, key.c_str(), app.settings.booksFolder)), path);
  arenaRelease(&arena);
  openBookInApp(&app, path.c_str());
  EXPECT_EQ(app.reader.reading.pageIndex, 6u);
  // Gone from the disk, it leaves the library at the next rebuild.
  remove(path.c_str());
  // The rebuild is requested by hand after the file is removed, and the entry must then be gone.
  app.library.listDirty = 1;
  ASSERT_TRUE(stepLibraryScan(&app));
  EXPECT_EQ(app.library.list.count, 0u);
}
