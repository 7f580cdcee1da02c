// The RAR, 7z and tar reader: the page rules of the zip reader over archives
// written here with libarchive, and archives it cannot read.
#include "books/archive.h"
#include "books/images.h"
#include "tests/address_space.h"
#include "tests/books/archive_fixture.h"
#include "tests/books/libarchive_writer.h"

#include <archive.h>
#include <archive_entry.h>

using Entries = std::vector<std::pair<std::string, std::vector<u8>>>;

// format: ARCHIVE_FORMAT_TAR_PAX_RESTRICTED or ARCHIVE_FORMAT_7ZIP.
static void writeArchive(const std::string& path, int format, const Entries& entries) {
  ASSERT_TRUE(writeLibarchive(path, format, entries));
}

static Entries sampleEntries() {
  std::vector<u8> jpeg = jpegBytes(solid(30, 40, 0, 200, 0));
  return {{"book/", {}},
          {"book/10.png", pagePng(10, 4)},
          {"book/2.png", pagePng(2, 4, 255, 0, 0)},
          {"book/1.jpg", jpeg},
          {"book/ComicInfo.xml", {'<', 'x', '/', '>'}},
          {"__MACOSX/book/._1.jpg", pagePng(9, 9)},
          {"book/3.jpg", std::vector<u8>(jpeg.begin(), jpeg.begin() + 150)}};
}

TEST(ArchivePages, TarAnd7zFollowTheZipRules) {
  struct Case {
    const char* name;
    int format;
  } cases[] = {{"sample.cbt", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED}, {"sample.cb7", ARCHIVE_FORMAT_7ZIP}};
  for (const Case& c : cases) {
    std::string path = archiveTempPath(c.name);
    writeArchive(path, c.format, sampleEntries());
    Arena arena{};
    CbzBook book{};
    const char* error = nullptr;
    ASSERT_EQ(archiveOpen(&arena, path.c_str(), &book, &error), CbzOk) << c.name << ": " << (error ? error : "");
    ASSERT_EQ(book.pageCount, 4u) << c.name;
    u32 widths[4] = {30, 2, 0, 10};  // 1.jpg, 2.png, 3.jpg (damaged), 10.png
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(book.pages[i].width, widths[i]) << c.name << " page " << i;
    EXPECT_FLOAT_EQ(book.pages[2].proportion, 1.0f / 2) << c.name;  // nearest measured: 2.png, 2 x 4
    for (u32 i = 0; i < 4; ++i) {
      PageImage image = archiveReadPage(path.c_str(), book.pages[i], 0);
      EXPECT_EQ(image.pixels != nullptr, i != 2) << c.name << " page " << i;
      if (image.pixels) {
        EXPECT_EQ(image.width, widths[i]);
      }
      freeImage(&image);
    }
    PageImage cover = archiveReadCover(path.c_str(), 0);
    EXPECT_EQ(cover.width, 30u) << c.name;
    freeImage(&cover);
    arenaRelease(&arena);
  }
}

// "tar -cf book.cbt -C pages ." names the folder "./" and every page
// "./name"; an image named as one that does not decode keeps its place.
TEST(ArchivePages, ATarMadeFromInsideItsFolderHasEveryPage) {
  std::string path = archiveTempPath("dot.cbt");
  writeArchive(path, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED,
               {{"./", {}}, {"./2.bmp", bmpBytes(solid(2, 4, 9, 9, 9))}, {"./1.png", pagePng(1, 4)},
                {"./3.png", {}}, {"./4.tif", tiffBytes(solid(4, 4, 9, 9, 9))}, {"./.DS_Store", {'x'}}});
  Arena arena{};
  CbzBook book{};
  const char* error = nullptr;
  ASSERT_EQ(archiveOpen(&arena, path.c_str(), &book, &error), CbzOk) << (error ? error : "");
  ASSERT_EQ(book.pageCount, 4u);
  u32 widths[4] = {1, 2, 0, 4};
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_EQ(book.pages[i].width, widths[i]) << i;
    PageImage image = archiveReadPage(path.c_str(), book.pages[i], 0);
    EXPECT_EQ(image.width, widths[i]) << i;
    freeImage(&image);
  }
  arenaRelease(&arena);
}

TEST(ArchivePages, UnreadableArchivesNameTheFile) {
  std::string garbage = archiveTempPath("broken.cbr"), text = archiveTempPath("notes.cbt");
  writeBytes(garbage, {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00, 0xFF, 0xFF, 0x13, 0x37});
  writeArchive(text, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, {{"readme.txt", {'h', 'i'}}});
  Arena arena{};
  CbzBook book{};
  const char* error = nullptr;
  EXPECT_NE(archiveOpen(&arena, garbage.c_str(), &book, &error), CbzOk);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(strstr(error, "broken.cbr"), nullptr) << error;
  EXPECT_EQ(archiveOpen(&arena, text.c_str(), &book, &error), CbzNoPages);
  EXPECT_NE(strstr(error, "notes.cbt"), nullptr) << error;
  EXPECT_EQ(archiveOpen(&arena, archiveTempPath("missing.cb7").c_str(), &book, &error), CbzCannotOpen);
  EXPECT_EQ(book.pageCount, 0u);
  // A cut archive: the pages before the cut still count, or it does not open.
  std::string path = archiveTempPath("cut.cb7");
  writeArchive(path, ARCHIVE_FORMAT_7ZIP, sampleEntries());
  std::vector<u8> whole = readBytes(path);
  for (u64 cut : {u64(40), whole.size() / 2, whole.size() - 10}) {
    writeBytes(path, std::vector<u8>(whole.begin(), whole.begin() + i64(cut)));
    if (archiveOpen(&arena, path.c_str(), &book, &error) == CbzOk)
      for (u32 i = 0; i < book.pageCount; ++i) {
        PageImage image = archiveReadPage(path.c_str(), book.pages[i], 0);
        freeImage(&image);
      }
  }
  arenaRelease(&arena);
}

// A tar header of the plain ustar layout for a file of `size` bytes.
static std::vector<u8> tarHeader(const char* name, u64 size) {
  std::vector<u8> h(512, 0);
  snprintf(reinterpret_cast<char*>(&h[0]), 100, "%s", name);
  snprintf(reinterpret_cast<char*>(&h[100]), 8, "%07o", 0644);
  snprintf(reinterpret_cast<char*>(&h[124]), 12, "%011llo", static_cast<unsigned long long>(size));
  snprintf(reinterpret_cast<char*>(&h[136]), 12, "%011o", 0);
  h[156] = '0';
  memcpy(&h[257], "ustar", 6);  // with its terminating zero
  memcpy(&h[263], "00", 2);
  memset(&h[148], ' ', 8);
  u32 sum = 0;
  for (u8 b : h) sum += b;
  snprintf(reinterpret_cast<char*>(&h[148]), 8, "%06o", sum);
  return h;
}

TEST(ArchiveHostile, AnEntryOverTheSizeLimitIsRefusedWithoutBeingHeld) {
  // 1.png, then 2.png: a PNG signature and zeros to just past the limit. The
  // zeros are a hole in the file, so the archive takes no room on the disk.
  std::vector<u8> first = pagePng(6, 6);
  std::vector<u8> tar = tarHeader("1.png", first.size());
  tar.insert(tar.end(), first.begin(), first.end());
  tar.resize((tar.size() + 511) / 512 * 512, 0);
  u64 hugeSize = kMaxCbzEntryBytes + 1;
  std::vector<u8> second = tarHeader("2.png", hugeSize);
  tar.insert(tar.end(), second.begin(), second.end());
  const u8 signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  tar.insert(tar.end(), signature, signature + 8);
  std::string path = archiveTempPath("over.cbt");
  writeBytes(path, tar);
  u64 end = tar.size() - 8 + (hugeSize + 511) / 512 * 512 + 1024;  // the data, then two empty blocks
  ASSERT_EQ(truncate(path.c_str(), off_t(end)), 0);

  Arena arena{};
  CbzBook book{};
  const char* message = nullptr;
  ASSERT_EQ(archiveOpen(&arena, path.c_str(), &book, &message), CbzOk);
  ASSERT_EQ(book.pageCount, 2u);
  u64 growth = addressSpaceGrowth([&] {
    PageImage image = archiveReadPage(path.c_str(), book.pages[1], 0);
    freeImage(&image);
  });
  EXPECT_LT(growth, u64(256) << 20);
  PageImage image = archiveReadPage(path.c_str(), book.pages[1], 0);
  EXPECT_EQ(image.pixels, nullptr);
  PageImage page = archiveReadPage(path.c_str(), book.pages[0], 0);
  EXPECT_NE(page.pixels, nullptr);
  freeImage(&page);
  arenaRelease(&arena);
  unlink(path.c_str());
}

// A solid 7z whose pages follow a filler that compresses to almost nothing:
// reaching any page from the archive's start inflates the whole filler.
static Entries solidEntries(u32 pages, u8 shade) {
  Entries entries{{"0-filler.bin", std::vector<u8>(u64(4) << 20, 0)}};
  for (u32 i = 0; i < pages; ++i)
    entries.push_back({"page-" + std::to_string(i + 1) + ".png", pagePng(10 + i, 20, shade, u8(20 * i), 0)});
  return entries;
}

TEST(ArchivePages, ASolidArchiveIsReadInOnePassAndAChangedOneAfresh) {
  std::string path = archiveTempPath("solid.cb7"), other = archiveTempPath("other.cb7");
  writeArchive(path, ARCHIVE_FORMAT_7ZIP, solidEntries(6, 200));
  writeArchive(other, ARCHIVE_FORMAT_7ZIP, solidEntries(2, 10));
  Arena arena{};
  CbzBook book{};
  ASSERT_EQ(archiveOpen(&arena, path.c_str(), &book, nullptr), CbzOk);
  ASSERT_EQ(book.pageCount, 6u);

  // 1. Every page, forwards, backwards and again, without another pass over
  // the filler; the first one straight after it too. A cover of another
  // book made meanwhile leaves them alone.
  const u64 passes = archivePagePasses();
  PageImage cover = archiveReadCover(other.c_str(), 0);
  EXPECT_EQ(cover.width, 10u);
  if (cover.pixels) {
    EXPECT_EQ(cover.pixels[0], 10);  // read from the entry's start, after the filler
  }
  freeImage(&cover);
  for (u32 round = 0; round < 2; ++round)
    for (u32 k = 0; k < 6; ++k) {
      const u32 i = round ? 5 - k : k;
      PageImage image = archiveReadPage(path.c_str(), book.pages[i], 0);
      EXPECT_EQ(image.width, 10 + i) << "page " << i;
      if (image.pixels) {
        EXPECT_EQ(image.pixels[0], 200) << "page " << i;
      }
      freeImage(&image);
    }
  EXPECT_EQ(archivePagePasses(), passes + 1) << "only the cover of the other book takes a pass";

  // 2. The file replaced by another of the same names: nothing kept from
  // the old one is shown; the page is read from the new file.
  writeArchive(path, ARCHIVE_FORMAT_7ZIP, solidEntries(6, 90));
  PageImage image = archiveReadPage(path.c_str(), book.pages[3], 0);
  EXPECT_EQ(image.width, 13u);
  if (image.pixels) {
    EXPECT_EQ(image.pixels[0], 90);
  }
  freeImage(&image);
  EXPECT_EQ(archivePagePasses(), passes + 2);
  arenaRelease(&arena);
}
