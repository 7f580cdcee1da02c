// The library list: folder scans, merging, and rebuilds from the online list,
// "books" and the user's folder.
#include "library/library.h"

#include "library/files.h"
#include "library/storage.h"
#include "fixture.h"

#include <cstring>

using LibraryListTest = LibraryTest;

// Joins a scan's names with single spaces so a whole scan compares against one expected string; an
// empty list gives "", which the empty-folder case expects.
static std::string joined(const NameList& names) {
  std::string text;
  for (u32 i = 0; i < names.count; ++i) {
    if (i) text += ' ';
    text += names.names[i];
  }
  return text;
}

// One table row: a label printed on failure, the file names to create in a fresh folder, and the
// names the scan should return, joined by spaces.
struct ScanCase {
  const char* what;
  std::vector<std::string> files;
  const char* expected;
};

TEST_F(LibraryListTest, ScanningFindsEachBookOnceInByteOrder) {
  // Each row is traced by name, e.g. "a.cbz.txt" ends in .txt and is skipped, "b.txt.cbz" ends in
  // .cbz and becomes "b.txt", and "c" has no extension, so the row expects "b.txt".
  const ScanCase cases[] = {
      {"a cbz and a pdf of one name give one name", {"x.pdf", "b.vmb", "x.cbz", "a.cbz"}, "a b x"},
      {"so does a name that sorts first, listed apart",
       {"a.vmb", "b.cbz", "a.cbz", "c.cbz", "a.pdf", "d.cbz", "a.cbr", "e.cbz", "a.cb7", "f.cbz", "a.cbt"},
       "a b c d e f"},
      {"capitals are not books", {"a.CBZ", "b.Pdf", "c.vmb"}, "c"},
      {"only the last extension counts", {"a.cbz.txt", "b.txt.cbz", "c"}, "b.txt"},
      {"byte order puts capitals first", {"b.cbz", "B.cbz", "a.cbz"}, "B a b"},
      {"a bare extension has no name", {".cbz", "ok.cbz"}, "ok"},
      {"an empty folder", {}, ""},
      {"the other archive kinds are books too", {"r.cbr", "s.cb7", "t.cbt", "u.CBR", "v.cb8"}, "r s t"},
  };
  // The folder is deleted and remade per row so one row's files cannot show up in the next; on the
  // first pass the folder does not exist yet and nftw simply finds nothing to remove.
  for (const ScanCase& c : cases) {
    std::string folder = root + "/scan";
    nftw(folder.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
    makeFolder(folder);
    for (const std::string& f : c.files) touchFile(folder + "/" + f);
    Arena arena{};
    // The names are placed in the arena, so it is released after each row and before the next
    // scan.
    EXPECT_EQ(joined(scanFolder(&arena, folder.c_str(), kBookExtensions, kBookExtensionCount)), c.expected) << c.what;
    arenaRelease(&arena);
  }
}

// The scan here reads one level only: a folder named like a book (sub.cbz) is skipped, the book
// inside sub is not listed, and a missing folder or a null path gives an empty list rather than
// failing.
TEST_F(LibraryListTest, ScanningSkipsFoldersAndMissingPlaces) {
  std::string folder = root + "/scan";
  makeFolder(folder);
  makeFolder(folder + "/sub.cbz");
  makeFolder(folder + "/sub");
  touchFile(folder + "/sub/deep.cbz");
  touchFile(folder + "/real.pdf");
  // The link is listed as "link" by its own name and extension, not by the file it points to.
  symlink((folder + "/real.pdf").c_str(), (folder + "/link.cbz").c_str());
  Arena arena{};
  EXPECT_EQ(joined(scanFolder(&arena, folder.c_str(), kBookExtensions, kBookExtensionCount)), "link real");
  EXPECT_EQ(scanFolder(&arena, (root + "/none").c_str(), kBookExtensions, kBookExtensionCount).count, 0u);
  EXPECT_EQ(scanFolder(&arena, nullptr, kBookExtensions, kBookExtensionCount).count, 0u);
  arenaRelease(&arena);
}

// The strings point at literals, so the entry owns nothing; the casts only fit the char* fields.
// Width and height are set alike and the width is what later tells fake covers apart.
static LibraryEntry entry(const char* name, const char* title, f32 ratio, EntryLocation location, u32 coverWidth = 0) {
  LibraryEntry e{};
  e.name = const_cast<char*>(name);
  e.title = const_cast<char*>(title);
  e.heightToWidth = ratio;
  e.location = location;
  e.cover.width = coverWidth;
  e.cover.height = coverWidth;
  return e;
}

// Tests the rule that a field comes from the first entry when it has a value there and from the
// second when the first's is null or zero, with the cover moved out of the second.
TEST(MergeEntries, TheFirstWinsWhereItHasSomething) {
  Arena arena{};
  LibraryEntry a = entry("a", nullptr, 0, LocationOnline, 0);
  a.highSizeMB = 5;
  a.coverFailed = 1;
  LibraryEntry b = entry("other", "Title", 1.5f, LocationDownloaded, 64);
  b.label = const_cast<char*>("label");
  b.highSizeMB = 9;
  b.lowSizeMB = 2;
  LibraryEntry m = mergeEntries(&arena, &a, &b);
  EXPECT_STREQ(m.name, "a");
  EXPECT_STREQ(m.title, "Title");
  EXPECT_STREQ(m.label, "label");
  EXPECT_NE(m.title, b.title) << "strings are copied";
  EXPECT_EQ(m.heightToWidth, 1.5f);
  // The first's 5 is kept over the second's 9 because the first has a size, while lowSizeMB is 0
  // in the first and so comes from the second.
  EXPECT_EQ(m.highSizeMB, 5.0f);
  EXPECT_EQ(m.lowSizeMB, 2.0f);
  EXPECT_EQ(m.cover.width, 64u);
  EXPECT_EQ(b.cover.width, 0u) << "the cover is moved, not shared";
  // The merged cover came from the second entry, so the first's failed flag does not carry over.
  EXPECT_EQ(m.coverFailed, 0);
  EXPECT_EQ(m.location, LocationDownloaded);

  // Each row is {first, second, merged}. As describe's output shows online 0, downloaded 1 and
  // user folder 2, in each row the merged location is the larger of the two, whatever the order.
  const EntryLocation locations[][3] = {
      {LocationOnline, LocationOnline, LocationOnline},
      {LocationOnline, LocationDownloaded, LocationDownloaded},
      {LocationUserFolder, LocationDownloaded, LocationUserFolder},
      {LocationDownloaded, LocationUserFolder, LocationUserFolder},
  };
  for (const auto& l : locations) {
    LibraryEntry x = entry("x", nullptr, 0, l[0]), y = entry("x", nullptr, 0, l[1]);
    EXPECT_EQ(mergeEntries(&arena, &x, &y).location, l[2]);
  }
  arenaRelease(&arena);
}

// Covers are fake textures: the width tells them apart, the release list says
// which went back to the renderer.
struct Released {
  // The width of each released cover, in the order of release.
  std::vector<u32> widths;
};
// Passed with a Released as context to rebuildLibrary and releaseLibrary; it only records which
// fake cover was handed back.
static void releaseCover(void* context, GpuTexture* cover) {
  static_cast<Released*>(context)->widths.push_back(cover->width);
}

static Library listOf(std::initializer_list<LibraryEntry> entries) {
  Library list{};
  // At least one slot is pushed, so an empty list still gets an entries array.
  list.entries = arenaPush<LibraryEntry>(&list.arena, entries.size() ? entries.size() : 1);
  for (const LibraryEntry& e : entries) {
    LibraryEntry copy = e;
    // Merging an entry with itself copies its strings into the list's arena. The merge moves the
    // cover out of its second argument, which here is the same copy, so the next line sets the
    // fake cover again from the original.
    list.entries[list.count++] = mergeEntries(&list.arena, &copy, &copy);
    list.entries[list.count - 1].cover = e.cover;
  }
  return list;
}

// Renders each entry as name@location-number and, if present, its title, e.g. "zeta@0 Zeta",
// joined by " | ".
static std::string describe(const Library& list) {
  std::string text;
  for (u32 i = 0; i < list.count; ++i) {
    const LibraryEntry& e = list.entries[i];
    if (i) text += " | ";
    text += e.name;
    text += '@';
    text += std::to_string(e.location);
    if (e.title) {
      text += ' ';
      text += e.title;
    }
  }
  return text;
}

TEST_F(LibraryListTest, RebuildOrdersTheUsersBooksFirstThenTheAccounts) {
  Arena arena{};
  // createStorageFolders returns nullptr on success and makes the program folder, including the
  // "books" folder that the downloads below go into.
  ASSERT_EQ(createStorageFolders(&arena), nullptr);
  std::string user = root + "/user";
  makeFolder(user);
  for (const char* f : {"mine.cbz", "both.vmb", "both.cbz", "also.pdf"}) touchFile(user + "/" + f);
  for (const char* f : {"got.vmb", "stray.vmb"}) touchFile(in("books/" + std::string(f)));
  Library online = listOf({entry("zeta", "Zeta", 1.3f, LocationOnline), entry("got", "Got", 1.4f, LocationOnline),
                           entry("both", "Both from the service", 1.5f, LocationOnline)});
  Library library{};
  Released released;
  // The user folder comes first, by file name: also.pdf, both.cbz, both.vmb, mine.cbz, all @2. The
  // top-level both.vmb takes the service's title, while both.cbz keeps its full name as title
  // because a same-stem book sits beside it. Then the service's list: zeta is only online (@0),
  // got is also in "books" (@1), and stray.vmb, which the service does not name, is dropped.
  rebuildLibrary(&library, &online, user.c_str(), {releaseCover, &released});
  EXPECT_EQ(describe(library),
            "also.pdf@2 also | both.cbz@2 both.cbz | both.vmb@2 Both from the service | mine.cbz@2 mine | zeta@0 Zeta | "
            "got@1 Got")
      << "a download the service does not name is not listed; a .vmb at the top is the service's book";
  // The online list's entries are taken over by the rebuild, so its count drops to 0.
  EXPECT_EQ(online.count, 0u) << "the online list is consumed";
  releaseLibrary(&library, {});
  arenaRelease(&arena);
}

TEST_F(LibraryListTest, RebuildKeepsCoversOfListedBooksAndReleasesTheOthers) {
  Arena arena{};
  ASSERT_EQ(createStorageFolders(&arena), nullptr);
  Library library =
      listOf({entry("stays", "Old title", 1.1f, LocationUserFolder, 11),
              entry("goes", "Gone", 1.2f, LocationOnline, 22), entry("plain", nullptr, 0, LocationOnline)});
  // A failed cover on plain is marked, so the test can check that the rebuild clears the flag.
  library.entries[2].coverFailed = 1;
  Library online = listOf({entry("stays", "New title", 1.9f, LocationOnline), entry("plain", "P", 1, LocationOnline)});
  Released released;
  // With no user folder, stays keeps its previous title, ratio, location and cover 11, goes is not
  // in the new list so its cover 22 is released, and plain takes the online title P.
  rebuildLibrary(&library, &online, nullptr, {releaseCover, &released});
  EXPECT_EQ(describe(library), "stays@2 Old title | plain@0 P")
      << "the previous entry wins: title and location stay until restart";
  EXPECT_EQ(library.entries[0].cover.width, 11u);
  EXPECT_EQ(library.entries[0].heightToWidth, 1.1f);
  EXPECT_EQ(library.entries[1].coverFailed, 0) << "a failed cover is tried again";
  EXPECT_EQ(released.widths, std::vector<u32>{22});

  // Releasing the library hands back the one cover still held, 11, after the 22 from the rebuild.
  releaseLibrary(&library, {releaseCover, &released});
  EXPECT_EQ(released.widths, (std::vector<u32>{22, 11}));
  arenaRelease(&arena);
}

// A book of the same name in the newly chosen folder is another book: the
// previous folder's cover goes and the new one is made; a rebuild that keeps
// the folder keeps the covers.
TEST_F(LibraryListTest, ChangingTheBooksFolderDropsTheOtherFoldersCovers) {
  Arena arena{};
  ASSERT_EQ(createStorageFolders(&arena), nullptr);
  std::string first = root + "/first", second = root + "/second";
  makeFolder(first);
  makeFolder(second);
  for (const std::string& folder : {first, second}) touchFile(folder + "/Same.cbz");
  touchFile(first + "/Only.cbz");
  touchFile(second + "/Only.cbz");
  Library library{};
  Library none{};
  Released released;
  // The first build from an empty online list lists both books of the first folder at @2.
  rebuildLibrary(&library, &none, first.c_str(), {releaseCover, &released});
  ASSERT_EQ(describe(library), "Only.cbz@2 Only | Same.cbz@2 Same");
  // Fake covers 31 and 32 stand for covers made from the first folder's files.
  library.entries[0].cover.width = 31, library.entries[1].cover.width = 32;
  rebuildLibrary(&library, &none, first.c_str(), {releaseCover, &released});
  EXPECT_EQ(library.entries[1].cover.width, 32u) << "the same folder keeps its covers";
  EXPECT_TRUE(released.widths.empty());
  // The keys are the same in the second folder but the files differ, so both covers are released
  // in list order (31, then 32) and reset to width 0.
  rebuildLibrary(&library, &none, second.c_str(), {releaseCover, &released});
  ASSERT_EQ(describe(library), "Only.cbz@2 Only | Same.cbz@2 Same");
  EXPECT_EQ(library.entries[0].cover.width, 0u);
  EXPECT_EQ(library.entries[1].cover.width, 0u);
  EXPECT_EQ(released.widths, (std::vector<u32>{31, 32}));
  releaseLibrary(&library, {});
  arenaRelease(&arena);
}

TEST_F(LibraryListTest, RebuildIfDirtyReadsTheCachedOnlineList) {
  Arena arena{};
  ASSERT_EQ(createStorageFolders(&arena), nullptr);
  Library cached = listOf({entry("zeta", "Zeta", 1.3f, LocationOnline)});
  // The cached list is written under the online list's file name, which is where rebuildIfDirty
  // reads it from.
  ASSERT_EQ(writeLibraryFile(&arena, &cached, kOnlineLibraryFileName), nullptr);
  Settings settings = defaultSettings();
  Library library{};
  u8 dirty = 0;
  // With the flag at 0 nothing is rebuilt, the call returns false and the library stays empty.
  EXPECT_FALSE(rebuildIfDirty(&dirty, &library, &settings, {}));
  EXPECT_EQ(library.count, 0u);
  dirty = 1;
  // With the flag set, the library is rebuilt from the cached file, the call returns true and the
  // flag is cleared.
  EXPECT_TRUE(rebuildIfDirty(&dirty, &library, &settings, {}));
  EXPECT_EQ(dirty, 0);
  EXPECT_EQ(describe(library), "zeta@0 Zeta");

  // A new list from the service is kept for the next start and shown at once.
  Library arrived = listOf({entry("new", "New", 1.0f, LocationOnline)});
  // The arrived list both replaces the shown library and is written to disk; the readLibraryFile
  // call below checks the written copy.
  EXPECT_EQ(collectOnlineList(&arena, &library, &arrived, &settings, {}), nullptr);
  EXPECT_EQ(describe(library), "new@0 New");
  Library kept = readLibraryFile(kOnlineLibraryFileName);
  EXPECT_EQ(describe(kept), "new@0 New");
  releaseLibrary(&kept, {});
  releaseLibrary(&library, {});
  releaseLibrary(&cached, {});
  arenaRelease(&arena);
}

// A new online list is merged with the last scan, without reading the
// folders again; while another folder's scan is on its way it is only kept.
TEST_F(LibraryListTest, ANewOnlineListIsMergedWithTheLastScan) {
  Arena arena{};
  ASSERT_EQ(createStorageFolders(&arena), nullptr);
  std::string user = root + "/user";
  makeFolder(user);
  touchFile(user + "/Mine.cbz");
  Settings settings = defaultSettings();
  settings.booksFolder = strdup(user.c_str());
  // The scan is taken while Mine.cbz exists; removing the file afterwards shows that the merge
  // uses this scan and does not read the disk again.
  LibraryScan last = scanLibraryFolders(user.c_str());
  remove((user + "/Mine.cbz").c_str());  // the disk is not read again
  Library library{};
  Library arrived = listOf({entry("new", "New", 1.0f, LocationOnline)});
  EXPECT_EQ(collectOnlineList(&arena, &library, &arrived, &settings, {}, &last), nullptr);
  EXPECT_EQ(describe(library), "Mine.cbz@2 Mine | new@0 New");
  // The merge leaves the scan's own list in place, so the next online list can be merged with it
  // too.
  EXPECT_EQ(last.own.count, 1u) << "the last scan stays for the next list";

  free(settings.booksFolder);
  // The scan belongs to the user folder, so once the settings name another folder it no longer
  // matches.
  settings.booksFolder = strdup((root + "/other").c_str());
  Library again = listOf({entry("newer", "Newer", 1.0f, LocationOnline)});
  // The call still succeeds, but the shown library stays as it was; only the written file takes
  // the new list.
  EXPECT_EQ(collectOnlineList(&arena, &library, &again, &settings, {}, &last), nullptr);
  EXPECT_EQ(describe(library), "Mine.cbz@2 Mine | new@0 New") << "unchanged until the other folder's scan";
  Library kept = readLibraryFile(kOnlineLibraryFileName);
  EXPECT_EQ(describe(kept), "newer@0 Newer");
  releaseLibrary(&kept, {});
  releaseLibrary(&library, {});
  // The scan owns its lists and is released apart from the library.
  releaseLibraryScan(&last);
  releaseSettings(&settings);
  arenaRelease(&arena);
}
