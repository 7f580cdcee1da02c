// The scan of the user's books folder in depth, the keys that name books,
// and the cover cache's file names made from them.
#include "library/library.h"

#include "books/comic_info.h"
#include "library/bookmarks.h"
#include "library/storage.h"
#include "fixture.h"

#include <cstring>
#include <zip.h>

using ScanTest = LibraryTest;

// Lists each entry's key, and its title after " = " when asked, joined by " | ", to check order
// and titles in one comparison.
static std::string keys(const Library& list, bool titles = false) {
  std::string text;
  for (u32 i = 0; i < list.count; ++i) {
    if (i) text += " | ";
    text += list.entries[i].name;
    if (titles && list.entries[i].title) text += std::string(" = ") + list.entries[i].title;
  }
  return text;
}

// A zip with one page and, when given, a ComicInfo.xml.
static void writeComic(const std::string& path, const char* comicInfo) {
  // libzip writes the archive to disk only when zip_close succeeds, which the last line asserts.
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_TRUE(zip) << path;
  static const char kPage[] = "not really an image";
  // With 0 as the last argument the buffer is not freed by libzip, and the static array outlives
  // zip_close; the page is not a real image, since only opening the archive matters here.
  zip_add(zip, "01.jpg", zip_source_buffer(zip, kPage, sizeof kPage, 0));
  if (comicInfo) zip_add(zip, "ComicInfo.xml", zip_source_buffer(zip, comicInfo, strlen(comicInfo), 0));
  ASSERT_EQ(zip_close(zip), 0);
}

TEST_F(ScanTest, EveryBookUnderTheFolderInNaturalOrderGroupedByFolder) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    const char* expected;
  };
  // Traced rows: "Issue 2" sorts before "Issue 10" because digit runs compare by value. In "A
  // B/y.cbz" against "A/x.cbz", byte order would put the space before the slash, but a folder's
  // name ends at its slash, so "A" sorts first.
  const Case cases[] = {
      {"numbers by value", {"Issue 10.cbz", "Issue 2.cbz", "Issue 1.cbz"}, "Issue 1.cbz | Issue 2.cbz | Issue 10.cbz"},
      {"same stems are separate books",
       {"Issue 2.pdf", "Issue 2.cbz", "A/Issue 1.cbz", "B/Issue 1.cbz"},
       "Issue 2.cbz | Issue 2.pdf | A/Issue 1.cbz | B/Issue 1.cbz"},
      {"a folder's books before its sub-folders, folders in natural order",
       {"S10/a.cbz", "S2/b.cbz", "S2/x/c.cbz", "S2/z.cbz", "top.vmb"},
       "top.vmb | S2/b.cbz | S2/z.cbz | S2/x/c.cbz | S10/a.cbz"},
      {"a folder's name ends before a longer one", {"A B/y.cbz", "A/x.cbz"}, "A/x.cbz | A B/y.cbz"},
      {"all six kinds, no capitals, no hidden ones",
       {"a.vmb", "b.cbz", "c.pdf", "d.cbr", "e.cb7", "f.cbt", "g.CBZ", ".h.cbz", ".hidden/i.cbz", "j.txt"},
       "a.vmb | b.cbz | c.pdf | d.cbr | e.cb7 | f.cbt"},
  };
  for (const Case& c : cases) {
    std::string folder = root + "/scan";
    nftw(folder.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
    makeFolder(folder);
    for (const std::string& f : c.files) {
      // Makes each parent of the path in turn, so "S2/x/c.cbz" gets S2 and then S2/x; a folder
      // that already exists is just left as it is.
      for (u64 slash = f.find('/'); slash != std::string::npos; slash = f.find('/', slash + 1))
        makeFolder(folder + "/" + f.substr(0, slash));
      touchFile(folder + "/" + f);
    }
    // The scan gives its own Library, which is released before the next row.
    Library list = scanBooks(folder.c_str(), LocationUserFolder);
    EXPECT_EQ(keys(list), c.expected) << c.what;
    releaseLibrary(&list, {});
  }
}

TEST_F(ScanTest, BooksNamedAlikeAreToldApartByFolderAndExtension) {
  std::string folder = root + "/alike";
  for (const char* sub : {"", "/Moon", "/Harbour"}) makeFolder(folder + sub);
  for (const char* f : {"Issue 2.cbz", "Issue 2.pdf", "Moon/Issue 1.cbz", "Harbour/Issue 1.cbz", "Harbour/Solo.cbz"})
    touchFile(folder + "/" + f);
  Library list = scanBooks(folder.c_str(), LocationUserFolder);
  // A stem shared by books in one folder keeps the full file name as title, a stem shared across
  // folders gets the folder's name before it, and a stem found once (Solo) is just the stem.
  // Harbour's books come before Moon's by folder order.
  EXPECT_EQ(keys(list, true),
            "Issue 2.cbz = Issue 2.cbz | Issue 2.pdf = Issue 2.pdf | Harbour/Issue 1.cbz = Harbour \xc2\xb7 Issue 1 | "
            "Harbour/Solo.cbz = Solo | Moon/Issue 1.cbz = Moon \xc2\xb7 Issue 1");
  releaseLibrary(&list, {});
}

TEST_F(ScanTest, LinksAreFollowedOnceAndLoopsAndUnreadableFoldersEndNothing) {
  std::string folder = root + "/scan";
  makeFolder(folder);
  makeFolder(folder + "/Series");
  makeFolder(folder + "/Series/Deep");
  touchFile(folder + "/Series/Issue 1.cbz");
  touchFile(folder + "/Series/Deep/Issue 2.cbz");
  // "up" leads back to Series and "root" to the top; the expected list holds each book once, so
  // following these links does not list anything twice or keep the scan going.
  symlink("..", (folder + "/Series/Deep/up").c_str());             // a loop
  symlink(folder.c_str(), (folder + "/Series/root").c_str());       // another, to the top
  symlink("Issue 1.cbz", (folder + "/Series/Link.cbz").c_str());  // a link to a book is a book
  // A dangling link is not listed.
  symlink("nowhere.cbz", (folder + "/Dangling.cbz").c_str());
  makeFolder(folder + "/Locked");
  touchFile(folder + "/Locked/secret.cbz");
  // A folder with no permissions cannot be read except by root, which is why the expected list
  // depends on the user the test runs as.
  chmod((folder + "/Locked").c_str(), 0);
  Library list = scanBooks(folder.c_str(), LocationUserFolder);
  const std::string expected = "Series/Issue 1.cbz | Series/Link.cbz | Series/Deep/Issue 2.cbz";
  if (geteuid() == 0) {
    EXPECT_EQ(keys(list), "Locked/secret.cbz | " + expected) << "root reads every folder";
  } else {
    EXPECT_EQ(keys(list), expected);
  }
  releaseLibrary(&list, {});
  // Permissions are given back so TearDown's walk can read the folder and remove what is inside.
  chmod((folder + "/Locked").c_str(), 0755);
  Library none = scanBooks((root + "/missing").c_str(), LocationUserFolder);
  EXPECT_EQ(none.count, 0u);
  // A missing folder and a null path both give an empty list.
  EXPECT_EQ(scanBooks(nullptr, LocationUserFolder).count, 0u);
}

// One hundred folders of one hundred files each, to check that nothing is lost at this size.
TEST_F(ScanTest, TenThousandFilesAreAllListed) {
  std::string folder = root + "/many";
  makeFolder(folder);
  for (u32 f = 0; f < 100; ++f) {
    std::string sub = folder + "/Series " + std::to_string(f);
    makeFolder(sub);
    for (u32 i = 0; i < 100; ++i) touchFile(sub + "/Issue " + std::to_string(i) + ".pdf");
  }
  Library list = scanBooks(folder.c_str(), LocationUserFolder);
  ASSERT_EQ(list.count, 10000u);
  EXPECT_STREQ(list.entries[0].name, "Series 0/Issue 0.pdf");
  // By value, "Issue 10" follows "Issue 0" to "Issue 9", so it sits at index 10, and "Series
  // 99/Issue 99" comes last.
  EXPECT_STREQ(list.entries[10].name, "Series 0/Issue 10.pdf");
  EXPECT_STREQ(list.entries[9999].name, "Series 99/Issue 99.pdf");
  releaseLibrary(&list, {});
}

TEST_F(ScanTest, AComicArchivesOwnDescriptionGivesItsTitleAndOrder) {
  std::string folder = root + "/comics";
  makeFolder(folder);
  writeComic(folder + "/zzz.cbz",
             "<?xml version=\"1.0\"?><ComicInfo><Series>Moon &amp; Tide</Series><Number>2</Number>"
             "<Title>The Ebb</Title></ComicInfo>");
  writeComic(folder + "/aaa.cbz", "<ComicInfo><Series>Moon &amp; Tide</Series><Number>10</Number></ComicInfo>");
  writeComic(folder + "/Moon & Tide 5.cbz", nullptr);
  writeComic(folder + "/broken.cbz", "<ComicInfo><Series>Cut");
  touchFile(folder + "/notazip.cbz");
  Library list = scanBooks(folder.c_str(), LocationUserFolder);
  // Titles come from ComicInfo's Series and Number, with Title after ": ", and "&amp;" read as
  // "&". The entries are ordered by these titles with numbers by value (2, 5, 10), not by file
  // name, so zzz.cbz comes first. A book without a description, with a cut one or that is not a
  // zip falls back to its stem.
  EXPECT_EQ(keys(list, true),
            "zzz.cbz = Moon & Tide 2: The Ebb | Moon & Tide 5.cbz = Moon & Tide 5 | aaa.cbz = Moon & Tide 10 | "
            "broken.cbz = broken | notazip.cbz = notazip");
  releaseLibrary(&list, {});
}

// ---- Keys ----

TEST_F(ScanTest, KeysNameBooksByTheirPlace) {
  Arena arena{};
  // The "books" folder has to exist before Downloaded.vmb is put into it.
  ASSERT_EQ(createStorageFolders(&arena), nullptr);
  std::string user = root + "/user";
  makeFolder(user);
  makeFolder(user + "/Series");
  makeFolder(root + "/elsewhere");
  for (const char* f : {"Series/Issue 1.cbz", "Top.vmb", "Top.cbz"}) touchFile(user + "/" + f);
  touchFile(in("books/Downloaded.vmb"));
  touchFile(root + "/elsewhere/Loose.cbz");
  struct Case {
    std::string path;
    const char* key;     // null: the absolute path itself
    const char* online;  // null: not kept in step with the service
  };
  // Each row is {path, key, name online}: books in the user folder are keyed by their path
  // relative to it, a .vmb at the top or a download in "books" gets an online name (its stem), and
  // a file outside both keeps its absolute path.
  const Case cases[] = {
      {user + "/Series/Issue 1.cbz", "Series/Issue 1.cbz", nullptr},
      {user + "//Top.vmb", nullptr, nullptr},  // not by the letters; by the real path below
      {user + "/Top.vmb", "Top.vmb", "Top"},
      {user + "/Top.cbz", "Top.cbz", nullptr},
      {in("books/Downloaded.vmb"), "Downloaded", "Downloaded"},
      {root + "/elsewhere/Loose.cbz", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const char* key = bookKeyFromPath(&arena, c.path.c_str(), user.c_str());
    // The doubled slash resolves to the same file as Top.vmb; it is skipped before the round trip
    // because the path rebuilt from the key has a single slash.
    if (c.path.find("//") != std::string::npos) {
      EXPECT_STREQ(key, "Top.vmb") << "resolved, the doubled slash is the same file";
      continue;
    }
    std::string expected = c.key ? c.key : c.path;
    EXPECT_EQ(std::string(key), expected) << c.path;
    const char* online = onlineNameOf(&arena, key);
    EXPECT_EQ(std::string(online ? online : "(none)"), std::string(c.online ? c.online : "(none)")) << key;
    // Every other key gives back exactly the path it was made from.
    EXPECT_EQ(std::string(bookPathFromKey(&arena, key, user.c_str())), c.path) << "the key finds its file again";
  }
  // A key that leads out of the user folder gives an empty string, as does one whose file is gone.
  EXPECT_STREQ(bookPathFromKey(&arena, "../user/Top.vmb", user.c_str()), "") << "a key never climbs out";
  EXPECT_STREQ(bookPathFromKey(&arena, "Series/Gone.cbz", user.c_str()), "");
  // A key without an extension, as stored before keys had one, finds Top.vmb even though Top.cbz
  // exists beside it.
  EXPECT_STREQ(bookPathFromKey(&arena, "Top", user.c_str()), (user + "/Top.vmb").c_str()) << "an older key: the stem";
  arenaRelease(&arena);
}

TEST(CoverFileNames, EveryKeyBecomesOnePlainFileNameOfItsOwn) {
  Arena arena{};
  struct Case {
    const char* key;
    const char* name;
  };
  // Traced rows: a slash becomes %2F, a percent sign %25, a tab %09, and a leading dot %2E, so
  // ".." becomes "%2E." and no name is hidden or points to a parent folder.
  const Case cases[] = {
      {"Plain", "Plain"},
      {"Series/Issue 1.cbz", "Series%2FIssue 1.cbz"},
      {"100%.cbz", "100%25.cbz"},
      {".hidden.cbz", "%2Ehidden.cbz"},
      {"..", "%2E."},
      {"/abs/Book.pdf", "%2Fabs%2FBook.pdf"},
      {"tab\there", "tab%09here"},
  };
  for (const Case& c : cases) EXPECT_STREQ(coverFileNameOf(&arena, c.key), c.name) << c.key;
  // An empty key has no file name and gives nullptr.
  EXPECT_EQ(coverFileNameOf(&arena, ""), nullptr);
  // Long keys are cut and told apart by a hash of the whole.
  std::string a = std::string(300, 'x') + "/a.cbz", b = std::string(300, 'x') + "/b.cbz";
  std::string slashes(300, '/');
  for (const std::string& key : {a, b, slashes}) {
    const char* name = coverFileNameOf(&arena, key.c_str());
    EXPECT_LE(strlen(name), kMaxCoverFileName) << key;
    EXPECT_EQ(strchr(name, '/'), nullptr);
  }
  EXPECT_STRNE(coverFileNameOf(&arena, a.c_str()), coverFileNameOf(&arena, b.c_str()));
  arenaRelease(&arena);
}

TEST_F(ScanTest, AnOlderKeysPositionIsTakenOverOnce) {
  Arena arena{};
  char* message = nullptr;
  BookmarkStore store = openBookmarkStore(&arena, (root + "/db").c_str(), &message);
  ASSERT_TRUE(store.database);
  ASSERT_TRUE(saveReadingPosition(store, "Issue 2", 7));
  ASSERT_TRUE(saveBookmark(store, "Issue 2", 1, 4));
  // The first take-over moves the stem key's position and bookmark to "Issue 2.cbz"; the old rows
  // are gone after it, so the second take-over has nothing to move to "Issue 2.pdf".
  ASSERT_TRUE(takeOverBookmarks(store, "Issue 2.cbz", "Issue 2"));
  ASSERT_TRUE(takeOverBookmarks(store, "Issue 2.pdf", "Issue 2"));
  StoredPosition taken = readStoredPosition(store, "Issue 2.cbz", 0);
  EXPECT_EQ(taken.pageIndex, 7);
  EXPECT_EQ(taken.bookmarks[1], 4);
  EXPECT_FALSE(readStoredPosition(store, "Issue 2.pdf", 0).found) << "the other same-stem book starts afresh";
  EXPECT_FALSE(readStoredPosition(store, "Issue 2", 0).found);
  ASSERT_TRUE(saveReadingPosition(store, "Issue 3", 5));
  ASSERT_TRUE(saveReadingPosition(store, "Issue 3.cbz", 9));
  // "Issue 3.cbz" already has a row, so the take-over keeps its page 9 and does not apply the
  // stem's 5.
  ASSERT_TRUE(takeOverBookmarks(store, "Issue 3.cbz", "Issue 3"));
  EXPECT_EQ(readStoredPosition(store, "Issue 3.cbz", 0).pageIndex, 9) << "a key with its own row keeps it";
  closeBookmarkStore(&store);
  arenaRelease(&arena);
}

// ---- Books opened from elsewhere ----

TEST_F(ScanTest, BooksOpenedFromElsewhereFollowTheFoldersLatestFirstAndMissingOnesGo) {
  Arena arena{};
  ASSERT_EQ(createStorageFolders(&arena), nullptr);
  std::string user = root + "/user", away = root + "/away";
  makeFolder(user);
  makeFolder(away);
  touchFile(user + "/Mine.cbz");
  // 1. The last twenty, the latest first, each once.
  for (u32 i = 0; i < 25; ++i) {
    touchFile(away + "/Book " + std::to_string(i) + ".pdf");
    EXPECT_TRUE(noteRecentBook((away + "/Book " + std::to_string(i) + ".pdf").c_str()));
  }
  // Noting the book that is already first changes nothing and returns false, and a relative path
  // is refused the same way.
  EXPECT_FALSE(noteRecentBook((away + "/Book 24.pdf").c_str())) << "already the latest";
  // Book 10 moves to the front, giving 10, 24, 23 … 11, 9 … 5, twenty in all, which the checks
  // below confirm.
  EXPECT_TRUE(noteRecentBook((away + "/Book 10.pdf").c_str()));
  EXPECT_FALSE(noteRecentBook("relative.pdf"));
  NameList recent = readRecentBooks(&arena);
  ASSERT_EQ(recent.count, kMaxRecentBooks);
  EXPECT_EQ(std::string(recent.names[0]), away + "/Book 10.pdf");
  EXPECT_EQ(std::string(recent.names[1]), away + "/Book 24.pdf");
  EXPECT_EQ(std::string(recent.names[19]), away + "/Book 5.pdf");
  // 2. In the library after the folder's books, before the account's; one
  //    gone from the disk is dropped, one inside the folder is listed there.
  remove((away + "/Book 24.pdf").c_str());
  touchFile(user + "/Inside.cbz");
  // Inside goes to the front and pushes Book 5 out, so the recent list is now Inside, 10, 24 … 11,
  // 9 … 6.
  EXPECT_TRUE(noteRecentBook((user + "/Inside.cbz").c_str()));
  Library online{};
  // A one-entry online list made by hand, holding only a name.
  online.entries = arenaPush<LibraryEntry>(&online.arena, 1);
  online.entries[0].name = formatToArena(&online.arena, "zeta");
  online.count = 1;
  Library library{};
  rebuildLibrary(&library, &online, user.c_str(), {});
  // The folder gives Inside and Mine; of the recent books Inside is already in the folder and Book
  // 24 is gone from the disk, which leaves 10, 23 … 11, 9 … 6, eighteen books; then zeta.
  ASSERT_EQ(library.count, 2u + 18u + 1u);
  EXPECT_STREQ(library.entries[0].name, "Inside.cbz");
  EXPECT_STREQ(library.entries[1].name, "Mine.cbz");
  EXPECT_EQ(std::string(library.entries[2].name), away + "/Book 10.pdf");
  EXPECT_STREQ(library.entries[2].title, "Book 10");
  // A book from elsewhere keeps its absolute path as key, takes its stem as title and is placed
  // with the user's books.
  EXPECT_EQ(library.entries[2].location, LocationUserFolder);
  EXPECT_EQ(std::string(library.entries[3].name), away + "/Book 23.pdf");
  EXPECT_STREQ(library.entries[20].name, "zeta");
  releaseLibrary(&library, {});
  arenaRelease(&arena);
}
