// The settings and library-list files: layouts, reading rules, bad input and
// writes that never leave a part of a file.
#include "library/files.h"

#include "library/storage.h"
#include "view/camera.h"
#include "fixture.h"
#include "tests/address_space.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <random>

using FilesTest = LibraryTest;

// Starts from defaultSettings and sets the stored fields so that a write followed by a read shows
// each one survived. The folder is strdup'd, so the caller must release the result with
// releaseSettings.
static Settings sampleSettings() {
  Settings s = defaultSettings();
  s.sidebarHidden = 1;
  s.scrollToZoom = 0;
  s.followPageTurn = 1;
  s.pointerMode = PointerPush;
  s.defaultDirection = 1;
  s.coverSize = 0.25f;
  s.booksFolder = strdup("/home/ann/Comics");
  strcpy(s.userName, "Ann");
  strcpy(s.accessToken, "tok-123");
  return s;
}

// ---- Settings ----

TEST_F(FilesTest, SettingsAreWrittenInTheVersionTwoLayout) {
  // The fields are x, y, width, height, positioned, maximised and full screen, in the order
  // checked below. The negative y checks that a signed value survives being written as a u32.
  Settings s = sampleSettings();
  s.window = {40, -30, 1000, 700, 1, 0, 1};
  // The expected file is built by hand: version 2, then the three flag bytes (sidebar hidden,
  // scroll to zoom, follow page turn), pointer mode, direction and cover size.
  Bytes expected;
  putU32(expected, 2);
  expected.insert(expected.end(), {1, 0, 1});
  putU32(expected, 1);  // pointer mode
  putU32(expected, 1);  // direction
  putF32(expected, 0.25f);
  // The folder's byte length, 16, goes as its own u64 before the folder text.
  putU64(expected, 16);
  putText(expected, "/home/ann/Comics");
  putString(expected, "Ann");
  putString(expected, "tok-123");
  for (i32 v : {40, -30, 1000, 700}) putU32(expected, u32(v));  // the window: place and size
  expected.insert(expected.end(), {1, 0, 1});                    // positioned, maximised, full screen

  Arena arena{};
  ASSERT_EQ(createStorageFolders(&arena), nullptr);
  // writeSettings returns null on success and a message on failure, as the failing writes below
  // show.
  ASSERT_EQ(writeSettings(&arena, &s), nullptr);
  EXPECT_EQ(readFile(in("settings")), expected);
  Settings back = readSettings();
  EXPECT_EQ(back.sidebarHidden, 1);
  EXPECT_EQ(back.scrollToZoom, 0);
  EXPECT_EQ(back.followPageTurn, 1);
  EXPECT_EQ(back.pointerMode, PointerPush);
  EXPECT_EQ(back.defaultDirection, 1);
  EXPECT_EQ(back.coverSize, 0.25f);
  EXPECT_STREQ(back.booksFolder, "/home/ann/Comics");
  EXPECT_STREQ(back.userName, "Ann");
  EXPECT_STREQ(back.accessToken, "tok-123");
  EXPECT_EQ(back.window.x, 40);
  EXPECT_EQ(back.window.y, -30);
  EXPECT_EQ(back.window.width, 1000);
  EXPECT_EQ(back.window.height, 700);
  EXPECT_EQ(back.window.positioned, 1);
  EXPECT_EQ(back.window.maximised, 0);
  EXPECT_EQ(back.window.fullScreen, 1);
  // The mode is checked with the umask removed: only the owner may read or write.
  struct stat info;
  ASSERT_EQ(stat(in("settings").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file holds the access token";
  releaseSettings(&s);
  releaseSettings(&back);
  arenaRelease(&arena);
}

// A version 1 body lacks the direction field, so the cover size follows the pointer mode directly.
// The folder length 3 matches "abc".
static Bytes settingsV1(i32 pointerMode, f32 coverSize) {
  Bytes b;
  putU32(b, 1);
  b.insert(b.end(), {0, 7, 0});  // any non-zero byte is on
  putU32(b, u32(pointerMode));
  putF32(b, coverSize);
  putU64(b, 3);
  putText(b, "abc");
  putString(b, "Bob");
  putString(b, "t");
  return b;
}

// A version 2 body with no window placement, like a file written before the window was remembered.
static Bytes settingsV2(const std::string& folder, const std::string& name, const std::string& token,
                        i32 pointerMode = 0, i32 direction = 0, f32 coverSize = 0.5f) {
  Bytes b;
  putU32(b, 2);
  b.insert(b.end(), {0, 1, 1});
  putU32(b, u32(pointerMode));
  putU32(b, u32(direction));
  putF32(b, coverSize);
  putU64(b, folder.size());
  putText(b, folder);
  putString(b, name);
  putString(b, token);
  return b;
}

// Takes the bytes by value, so the caller's copy stays whole while this one is shortened to size.
static Bytes cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

// what names the case in SCOPED_TRACE, and check inspects the settings read from bytes.
struct SettingsCase {
  const char* what;
  Bytes bytes;
  std::function<void(const Settings&)> check;
};

// A file from before the window was remembered, or one cut inside the
// placement, has none; a placement out of all reason is dropped.
TEST(SettingsReading, TheWindowsPlacementIsOptional) {
  // Placement 10, 20, 900 by 600: positioned, maximised, not full screen.
  Bytes placed = settingsV2("/b", "Ann", "t");
  for (i32 v : {10, 20, 900, 600}) putU32(placed, u32(v));
  placed.insert(placed.end(), {1, 1, 0});
  // The same placement with a width of 900000, which the reader is expected to drop whole.
  Bytes huge = settingsV2("/b", "Ann", "t");
  for (i32 v : {10, 20, 900000, 600}) putU32(huge, u32(v));
  huge.insert(huge.end(), {1, 1, 0});
  struct Case {
    Bytes bytes;
    i32 width;
  } cases[] = {{settingsV2("/b", "Ann", "t"), 0}, {placed, 900}, {cut(placed, placed.size() - 1), 0}, {huge, 0}};
  for (const Case& c : cases) {
    Settings s = settingsFromBytes(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(s.window.width, c.width);
    EXPECT_STREQ(s.userName, "Ann") << "the account is read either way";
    if (c.width) {
      EXPECT_EQ(s.window.maximised, 1);
      EXPECT_EQ(s.window.y, 20);
    }
    releaseSettings(&s);
  }
}

TEST(SettingsReading, Rules) {
  // Both are longer than the limits checked below: 25 for the name and 63 for the token.
  const std::string name30(30, 'n'), token70(70, 't');
  const SettingsCase cases[] = {
      {"version 1 has no direction: the next four bytes are the cover size", settingsV1(2, 0.75f),
       [](const Settings& s) {
         EXPECT_EQ(s.pointerMode, PointerLook);
         EXPECT_EQ(s.defaultDirection, 0);
         EXPECT_EQ(s.coverSize, 0.75f);
         EXPECT_EQ(s.scrollToZoom, 1);
         EXPECT_STREQ(s.booksFolder, "abc");
         EXPECT_STREQ(s.userName, "Bob");
       }},
      {"version 3 gives the defaults",
       [] {
         // A valid version 2 body with its version byte overwritten; an unknown version discards
         // the whole body, as the expected defaults show.
         Bytes b = settingsV2("x", "y", "z", 1, 1, 0.1f);
         b[0] = 3;
         return b;
       }(),
       [](const Settings& s) {
         EXPECT_EQ(s.scrollToZoom, 1);
         EXPECT_EQ(s.followPageTurn, 1);
         EXPECT_EQ(s.coverSize, 0.5f);
         EXPECT_EQ(s.pointerMode, 0);
         EXPECT_EQ(s.booksFolder, nullptr);
         EXPECT_STREQ(s.userName, "");
       }},
      {"a 30-byte user name is cut to 25, a 70-byte token to 63", settingsV2("", name30, token70),
       [&](const Settings& s) {
         EXPECT_EQ(std::string(s.userName), name30.substr(0, 25));
         EXPECT_EQ(std::string(s.accessToken), token70.substr(0, 63));
       }},
      {"an absent books folder reads as none, never as the current folder", settingsV2("", "a", "b"),
       [](const Settings& s) {
         EXPECT_EQ(s.booksFolder, nullptr);
         EXPECT_STREQ(s.userName, "a") << "the fields after it are still read";
       }},
      {"a name stops at a zero byte", settingsV2("f", std::string("ab\0cd", 5), "b"),
       [](const Settings& s) { EXPECT_STREQ(s.userName, "ab"); }},
      {"a file cut inside the folder has no folder and no account", cut(settingsV2("/some/folder", "a", "b"), 30),
       [](const Settings& s) {
         EXPECT_EQ(s.booksFolder, nullptr);
         EXPECT_STREQ(s.userName, "");
         EXPECT_EQ(s.followPageTurn, 1);
       }},
      {"a file cut after the flags gives zeros for the rest", cut(settingsV2("f", "a", "b", 2, 1, 0.9f), 7),
       [](const Settings& s) {
         EXPECT_EQ(s.scrollToZoom, 1);
         EXPECT_EQ(s.pointerMode, 0);
         EXPECT_EQ(s.coverSize, 0.0f);
         EXPECT_EQ(s.booksFolder, nullptr);
       }},
      {"values out of their range take the defaults", settingsV2("f", "a", "b", 7, -3, NAN),
       [](const Settings& s) {
         EXPECT_EQ(s.pointerMode, 0);
         EXPECT_EQ(s.defaultDirection, 0);
         EXPECT_EQ(s.coverSize, 0.5f);
       }},
      {"a cover size past the slider's end is held at its end", settingsV2("f", "a", "b", 0, 0, 4.0f),
       [](const Settings& s) { EXPECT_EQ(s.coverSize, 1.0f); }},
      {"an empty file gives the defaults", {}, [](const Settings& s) { EXPECT_EQ(s.coverSize, 0.5f); }},
  };
  // SCOPED_TRACE labels any failure with the case's description.
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.what);
    Settings s = settingsFromBytes(c.bytes.data(), c.bytes.size());
    c.check(s);
    releaseSettings(&s);
  }
}

TEST_F(FilesTest, MissingSettingsGiveTheDefaults) {
  Settings s = readSettings();
  EXPECT_EQ(s.scrollToZoom, 1);
  EXPECT_EQ(s.coverSize, 0.5f);
  EXPECT_EQ(s.booksFolder, nullptr);
}

// ---- Library lists ----

static Library sampleList(u32 count) {
  // The strings live in the list's own arena. Odd entries get a label and even ones none, to test
  // an absent label. The ratio 1 + i/7 gives each entry a distinct value with a fraction.
  Library list{};
  list.entries = arenaPush<LibraryEntry>(&list.arena, count);
  for (u32 i = 0; i < count; ++i) {
    LibraryEntry* e = &list.entries[i];
    e->name = formatToArena(&list.arena, "book-%u", i);
    e->label = i % 2 ? formatToArena(&list.arena, "label %u", i) : nullptr;
    e->title = formatToArena(&list.arena, "Title %u", i);
    e->heightToWidth = 1.0f + f32(i) / 7.0f;
    e->highSizeMB = 12;                // not stored
    e->location = LocationUserFolder;  // not stored
  }
  // The count is set only after every entry is filled.
  list.count = count;
  return list;
}

TEST_F(FilesTest, LibraryListsRoundTripTheirFourFields) {
  Arena arena{};
  ASSERT_EQ(createStorageFolders(&arena), nullptr);
  Library list = sampleList(3);
  for (const char* file : {"library", "online-library"}) {
    ASSERT_EQ(writeLibraryFile(&arena, &list, file), nullptr);
    Library back = readLibraryFile(file);
    ASSERT_EQ(back.count, 3u);
    for (u32 i = 0; i < 3; ++i) {
      EXPECT_STREQ(back.entries[i].name, list.entries[i].name);
      // A null label comes back as an empty string, not as null.
      EXPECT_STREQ(back.entries[i].label, list.entries[i].label ? list.entries[i].label : "");
      EXPECT_STREQ(back.entries[i].title, list.entries[i].title);
      EXPECT_EQ(back.entries[i].heightToWidth, list.entries[i].heightToWidth);
      // Fields that are not stored come back zeroed: no size, LocationOnline and no cover.
      EXPECT_EQ(back.entries[i].highSizeMB, 0.0f);
      EXPECT_EQ(back.entries[i].location, LocationOnline);
      EXPECT_EQ(back.entries[i].cover.width, 0u);
    }
    arenaRelease(&back.arena);
  }
  // The file opens with version 1, then the count 3, then the first name, then a zero u32 where an
  // absent label's string would be.
  Bytes bytes = readFile(in("library"));
  Bytes head;
  putU32(head, 1);
  putU32(head, 3);
  putString(head, "book-0");
  putU32(head, 0);  // absent label
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + i64(head.size())), head);
  arenaRelease(&list.arena);
  arenaRelease(&arena);
}

TEST(LibraryFileReading, AShortEntryThrowsTheWholeListAway) {
  Arena arena{};
  Library list = sampleList(4);
  u64 size = 0;
  // The encoder returns arena memory and its size; the full buffer must decode to all four
  // entries.
  u8* bytes = bytesFromLibrary(&arena, &list, &size);
  Library whole = libraryFromBytes(bytes, size);
  EXPECT_EQ(whole.count, 4u);
  arenaRelease(&whole.arena);
  // Every cut, from the last entry's missing ratio down to a lone version.
  for (u64 cutAt = 0; cutAt < size; ++cutAt) {
    Library back = libraryFromBytes(bytes, cutAt);
    EXPECT_EQ(back.count, 0u) << cutAt;
    // newest being null shows that a refused file leaves no allocation behind, so nothing partial
    // is returned.
    EXPECT_EQ(back.arena.newest, nullptr) << cutAt;
  }
  // A count far beyond the file allocates nothing.
  Bytes huge;
  // The count is 0xFFFFFFFF, but only one short name follows.
  putU32(huge, 1);
  putU32(huge, 0xFFFFFFFF);
  putString(huge, "a");
  EXPECT_EQ(libraryFromBytes(huge.data(), huge.size()).count, 0u);
  // A count as large as the bytes left cannot be met either, since every
  // entry takes more than one byte: refused before the entries are reserved.
  Bytes zeros(u64(4) << 20, 0);
  putU32(zeros, 1);
  putU32(zeros, u32(zeros.size() - 8));
  std::rotate(zeros.begin(), zeros.end() - 8, zeros.end());
  // addressSpaceGrowth measures how much address space the lambda maps. The 64 MiB limit catches a
  // reader that reserves entries from the count before checking it against the bytes.
  u64 growth = addressSpaceGrowth([&] {
    Library back = libraryFromBytes(zeros.data(), zeros.size());
    arenaRelease(&back.arena);
  });
  EXPECT_LT(growth, u64(64) << 20);
  EXPECT_EQ(libraryFromBytes(zeros.data(), zeros.size()).count, 0u);
  arenaRelease(&list.arena);
  arenaRelease(&arena);
}

TEST(LibraryFileReading, RandomAndTruncatedFilesNeverCrash) {
  // The fixed seed makes every run feed the same inputs.
  std::mt19937 random(16);
  Arena arena{};
  Settings s = sampleSettings();
  u64 settingsSize = 0;
  u8* settings = bytesFromSettings(&arena, &s, &settingsSize);
  // Every prefix of a valid settings file, from empty to whole, must read without fault.
  for (u64 cutAt = 0; cutAt <= settingsSize; ++cutAt) {
    Settings back = settingsFromBytes(settings, cutAt);
    releaseSettings(&back);
  }
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 95, and about one byte in four is zero, which keeps the decoded
    // lengths and counts small.
    Bytes bytes(random() % 96);
    for (u8& b : bytes) b = u8(random() % 4 ? random() : 0);  // plenty of zeros: small counts
    // On odd rounds the leading u32 is forced to version 1 (round % 4 == 1) or 2 (round % 4 == 3),
    // so the body is parsed rather than refused at the version.
    if (bytes.size() >= 4 && round % 2) bytes[0] = u8(1 + round % 4 / 2), bytes[1] = bytes[2] = bytes[3] = 0;
    Settings back = settingsFromBytes(bytes.data(), bytes.size());
    // Whatever the input, the values read must stay in range: pointer mode 0..2, cover size 0..1
    // and a name of at most 25 bytes.
    EXPECT_TRUE(back.pointerMode >= 0 && back.pointerMode <= 2);
    EXPECT_TRUE(back.coverSize >= 0 && back.coverSize <= 1);
    EXPECT_LE(strlen(back.userName), 25u);
    releaseSettings(&back);
    // The same bytes go through the library reader, which only has to return and have its arena
    // released.
    Library list = libraryFromBytes(bytes.data(), bytes.size());
    arenaRelease(&list.arena);
  }
  releaseSettings(&s);
  arenaRelease(&arena);
}

// ---- Writes that fail ----

TEST_F(FilesTest, AFailedWriteKeepsTheOldFileAndSaysSo) {
  Arena arena{};
  ASSERT_EQ(createStorageFolders(&arena), nullptr);
  Settings s = sampleSettings();
  ASSERT_EQ(writeSettings(&arena, &s), nullptr);
  Bytes before = readFile(in("settings"));
  // Something in the way of the temporary file stands for a full disk or a broken one.
  std::string blocker = in("settings.saving-" + std::to_string(getpid()));
  // A folder at the temporary file's name (settings.saving-<pid>) makes the save fail before
  // anything is written.
  makeFolder(blocker);
  strcpy(s.userName, "Changed");
  char* message = writeSettings(&arena, &s);
  ASSERT_NE(message, nullptr);
  // The message must name the settings file and say that the earlier contents stay.
  EXPECT_NE(strstr(message, in("settings").c_str()), nullptr) << message;
  EXPECT_NE(strstr(message, "previous file was kept"), nullptr) << message;
  EXPECT_EQ(readFile(in("settings")), before);
  // The blocker is removed so the second failure below comes from a different step.
  rmdir(blocker.c_str());
  // A save that fails after its temporary file was made (a folder that is
  // not empty where the settings go) takes the temporary file with it.
  std::string settings = in("settings");
  // The settings file is replaced by a folder holding a file, so moving the finished temporary
  // file into place fails.
  ASSERT_EQ(unlink(settings.c_str()), 0);
  makeFolder(settings);
  touchFile(settings + "/mine");
  message = writeSettings(&arena, &s);
  ASSERT_NE(message, nullptr);
  // The blocker path is the temporary file's name, so this checks that the failed save removed it.
  EXPECT_FALSE(exists(blocker));
  EXPECT_TRUE(exists(settings + "/mine"));
  releaseSettings(&s);
  arenaRelease(&arena);
}

TEST_F(FilesTest, AReadOnlyFolderKeepsEveryFile) {
  Arena arena{};
  ASSERT_EQ(createStorageFolders(&arena), nullptr);
  Settings s = sampleSettings();
  Library list = sampleList(2);
  ASSERT_EQ(writeSettings(&arena, &s), nullptr);
  ASSERT_EQ(writeLibraryFile(&arena, &list, "library"), nullptr);
  Bytes settingsBefore = readFile(in("settings")), libraryBefore = readFile(in("library"));
  // The settings stay readable; the program folder loses write permission so no file in it can be
  // replaced.
  chmod(in("settings").c_str(), 0644);
  chmod((root + "/data").c_str(), 0755);
  chmod(program.c_str(), 0555);
  // The lambda returns 0 only if both files still read and both writes failed, with the settings
  // message carrying the EACCES text.
  int status = runUnprivileged([&] {
    Arena messages{};
    Settings seen = readSettings();
    bool readable = strcmp(seen.userName, "Ann") == 0 && readLibraryFile("library").count == 2;
    strcpy(s.userName, "Other");
    char* settingsMessage = writeSettings(&messages, &s);
    char* libraryMessage = writeLibraryFile(&messages, &list, "library");
    return readable && settingsMessage && libraryMessage && strstr(settingsMessage, strerror(EACCES)) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  // Both files must be byte-for-byte what they were before the refused writes.
  EXPECT_EQ(readFile(in("settings")), settingsBefore);
  EXPECT_EQ(readFile(in("library")), libraryBefore);
  releaseSettings(&s);
  arenaRelease(&list.arena);
  arenaRelease(&arena);
}

TEST_F(FilesTest, UnfinishedSavesOfEndedProcessesAreRemovedAtStart) {
  Arena arena{};
  ASSERT_EQ(createStorageFolders(&arena), nullptr);
  // A child that exits at once and is reaped gives a process id that is no longer running.
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  // The temporary files of the ended process are removed; the one named with this process's id
  // stays, and so does the name the program does not save.
  std::string gone = in("settings.saving-" + std::to_string(ended));
  std::string gone2 = in("online-library.saving-" + std::to_string(ended));
  std::string live = in("library.saving-" + std::to_string(getpid()));
  std::string foreign = in("notes.saving-" + std::to_string(ended));
  for (const std::string& path : {gone, gone2, live, foreign}) touchFile(path);
  removeUnfinishedSaves();
  EXPECT_FALSE(exists(gone));
  EXPECT_FALSE(exists(gone2));
  EXPECT_TRUE(exists(live)) << "a running copy may be writing it";
  EXPECT_TRUE(exists(foreign)) << "not one of our files";
  arenaRelease(&arena);
}

// ---- Killed while writing ----

// Version k of both files; large enough that a kill often lands inside a write.
static std::string folderFor(u32 k) {
  // Lengths vary with k % 977 and the letter with k % 26. For example, k = 1000 gives 200023 'm's
  // followed by "#1000", so no two versions match.
  return std::string(200000 + k % 977, char('a' + k % 26)) + "#" + std::to_string(k);
}

// Writes the settings first and then the library. Failures are ignored, since the process may be
// killed during either write.
static void writeVersion(u32 k) {
  Arena arena{};
  Settings s = defaultSettings();
  s.booksFolder = strdup(folderFor(k).c_str());
  snprintf(s.userName, sizeof s.userName, "u%u", k);
  snprintf(s.accessToken, sizeof s.accessToken, "t%u", k);
  writeSettings(&arena, &s);
  releaseSettings(&s);
  Library list{};
  // The entry count, 2000 + k % 50, also encodes the version, so a list cut at an entry boundary
  // is caught.
  list.count = 2000 + k % 50;
  list.entries = arenaPush<LibraryEntry>(&list.arena, list.count);
  for (u32 i = 0; i < list.count; ++i) {
    list.entries[i].name = formatToArena(&list.arena, "%u-%u", k, i);
    list.entries[i].title = formatToArena(&list.arena, "A title long enough to take some room, number %u", i);
  }
  writeLibraryFile(&arena, &list, "library");
  arenaRelease(&list.arena);
  arenaRelease(&arena);
}

// The complete version the files hold (each checked whole), or -1.
static i64 settingsVersionOnDisk() {
  Settings s = readSettings();
  u32 k = 0;
  // The name, the folder and the token must all name the same k, so any mix of two versions, or a
  // cut file, gives -1.
  bool whole = sscanf(s.userName, "u%u", &k) == 1 && s.booksFolder && folderFor(k) == s.booksFolder &&
               std::string(s.accessToken) == "t" + std::to_string(k);
  releaseSettings(&s);
  return whole ? i64(k) : -1;
}

static i64 libraryVersionOnDisk() {
  Library list = readLibraryFile("library");
  u32 k = 0, i = 0;
  // Whole only when the count matches 2000 + k % 50 and every name is "k-n" in order.
  bool whole = list.count > 0 && sscanf(list.entries[0].name, "%u-%u", &k, &i) == 2 && list.count == 2000 + k % 50;
  for (u32 n = 0; whole && n < list.count; ++n)
    whole = list.entries[n].name == std::to_string(k) + "-" + std::to_string(n);
  arenaRelease(&list.arena);
  return whole ? i64(k) : -1;
}

TEST_F(FilesTest, AProcessKilledWhileWritingLeavesTheOldOrTheNewFile) {
  Arena arena{};
  ASSERT_EQ(createStorageFolders(&arena), nullptr);
  arenaRelease(&arena);
  // Version 0 is written first, so both files start whole and the first comparisons have a floor
  // of 0.
  writeVersion(0);
  std::mt19937 random(7);
  i64 settingsSeen = 0, librarySeen = 0;
  u32 next = 1, killedMidway = 0;
  for (int kill = 0; kill < 40; ++kill) {
    // The pipe signals the end of the child's first version: read returns 0 only once every write
    // end is closed.
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    pid_t child = fork();
    if (child == 0) {
      close(started[0]);
      // The child writes ever higher versions until it is killed, and never returns.
      for (u32 k = next;; ++k) {
        writeVersion(k);
        if (k == next) close(started[1]);  // one whole version written: from now on kills land anywhere
      }
    }
    // On a loaded machine the child may start late: the kill waits for its first version.
    close(started[1]);
    char none;
    ASSERT_EQ(read(started[0], &none, 1), 0);
    close(started[0]);
    // A random delay of up to 20 ms spreads the kills over different points of the writes.
    usleep(random() % 20000);
    ::kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    i64 settingsNow = settingsVersionOnDisk(), libraryNow = libraryVersionOnDisk();
    // The versions on disk may only stay or rise. A cut file reads as -1, which is below any
    // version seen, so it fails here.
    ASSERT_GE(settingsNow, settingsSeen) << "after kill " << kill;
    ASSERT_GE(libraryNow, librarySeen) << "after kill " << kill;
    // A temporary file left under the child's id shows that this kill landed inside a write.
    killedMidway +=
        exists(in("settings.saving-" + std::to_string(child))) || exists(in("library.saving-" + std::to_string(child)));
    // The dead child's temporary files are cleared before the next round.
    removeUnfinishedSaves();
    settingsSeen = settingsNow;
    librarySeen = libraryNow;
    // The next child starts 100 above what is on disk. For example, 57 and 56 make it start at
    // 157, so a rise always means a newer whole version.
    next = u32(std::max(settingsNow, libraryNow)) + 100;
  }
  EXPECT_GT(killedMidway, 0u) << "no kill landed inside a write: the test proved nothing";
  // The parent never saved settings itself, so no temporary file under its own id holds any bytes.
  EXPECT_EQ(readFile(in("settings.saving-" + std::to_string(getpid()))), Bytes{});
}
