// The engines of archives and documents as the reader uses them: opening
// through openBook (title, page size, spreads), reading pages within the
// device's and the budget's limits, and failures that name the file.
#include "books/cbz.h"
#include "books/engine.h"
#include "books/images.h"
#include "tests/books/archive_fixture.h"
#include "tests/books/libarchive_writer.h"
#include "tests/books/document_fixture.h"
#include "tests/books/fixture.h"

#include <archive.h>
#include <archive_entry.h>

using Entries = std::vector<std::pair<std::string, std::vector<u8>>>;

namespace {

const u64 kLargeBudget = u64(1) << 30;

// The colour of a pixel of a page's one layer.
std::array<u8, 4> pixelAt(const PagePixels& page, u32 x, u32 y) {
  const PageImage& image = page.layers[0].image;
  const u8* p = image.pixels + (u64(y) * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

void writeTar(const std::string& path, const Entries& entries) {
  ASSERT_TRUE(writeLibarchive(path, ARCHIVE_FORMAT_TAR_USTAR, entries));
}

// Three sources: two tall pages and a spread twice as wide, each its own colour.
Entries threeSources() {
  return {{"01.png", pagePng(20, 40, 255, 0, 0)},
          {"02.jpg", jpegBytes(solid(20, 40, 0, 0, 255))},
          {"03.png", pagePng(80, 40, 0, 255, 0)}};
}

}  // namespace

TEST(BookKinds, ArchivesAndDocumentsAreKnownByTheirBytes) {
  std::vector<u8> tar(300, 0);
  memcpy(tar.data() + 257, "ustar", 5);
  struct Case {
    const char* where;
    std::vector<u8> bytes;
    const char* path;
    BookKind kind;
  } cases[] = {
      {"zip under another name", {'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0, 0, 0}, "a.vmb", BookCbz},
      {"stored zip", {'P', 'K', 3, 4, 10, 0, 0, 0, 0, 0, 0, 0}, "a", BookCbz},
      {"empty zip", {'P', 'K', 5, 6, 0, 0, 0, 0}, "a.pdf", BookCbz},
      {"RAR", {'R', 'a', 'r', '!', 0x1a, 7, 1, 0}, "a.cbz", BookArchive},
      {"7z", {'7', 'z', 0xbc, 0xaf, 0x27, 0x1c, 0, 4}, "a.cbz", BookArchive},
      {"tar", tar, "a.cbz", BookArchive},
      {"PDF named as an archive", {'%', 'P', 'D', 'F', '-', '1', '.', '4'}, "a.cbz", BookPdf},
      {"RAR by its extension", {'x'}, "a.cbr", BookArchive},
      {"7z by its extension", {'x'}, "a.cb7", BookArchive},
      {"tar by its extension", {'x'}, "a.cbt", BookArchive},
  };
  for (const Case& c : cases) {
    const BookEngine* engine = bookEngineForBytes(c.bytes.data(), c.bytes.size(), c.path);
    ASSERT_NE(engine, nullptr) << c.where;
    EXPECT_EQ(engine->kind, c.kind) << c.where;
  }
}

TEST(BookKinds, ArchivesOpenWithTheirStemAsTitleAndSpreadsFromShapes) {
  struct Case {
    const char* name;
    BookKind kind;
  } cases[] = {{"Night Watch.cbz", BookCbz}, {"Night Watch.cbt", BookArchive}};
  for (const Case& c : cases) {
    std::string path = archiveTempPath(c.name);
    if (c.kind == BookCbz) writeZip(path, threeSources());
    else writeTar(path, threeSources());
    MessageCatcher catcher;
    Book book = openBook(path.c_str());
    ASSERT_EQ(book.pageCount, 5u) << c.name;  // 0, 1, blank, left and right half of the spread
    EXPECT_EQ(book.kind, c.kind) << c.name;
    EXPECT_STREQ(book.title, "Night Watch") << c.name;
    EXPECT_STREQ(book.name, "Night Watch") << c.name;
    EXPECT_FLOAT_EQ(book.pageHeight, 20.0f) << c.name;
    EXPECT_FLOAT_EQ(book.pageWidth, 10.0f) << c.name;
    EXPECT_EQ(book.pages[2].part, PageBlank) << c.name;
    EXPECT_EQ(book.pages[3].part, PageLeftHalf) << c.name;
    EXPECT_EQ(book.pages[3].sourceIndex, 2u) << c.name;
    EXPECT_TRUE(catcher.caught.texts.empty()) << c.name;

    // Each source reads as its own image, opaque, on white paper.
    const BookEngine* engine = bookEngineOfKind(book.kind);
    const u8 colours[3][3] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}};
    const u32 widths[3] = {20, 20, 80};
    for (u32 i = 0; i < 3; ++i) {
      Arena arena{};
      PagePixels page = engine->readPage(&arena, path.c_str(), i, nullptr, 0, kLargeBudget);
      ASSERT_EQ(page.status, EngineOk) << c.name << " source " << i;
      ASSERT_EQ(page.layerCount, 1u);
      EXPECT_EQ(page.layers[0].kind, u32(LayerPlainColour));
      EXPECT_EQ(page.layers[0].image.width, widths[i]) << c.name << " source " << i;
      EXPECT_EQ(page.paperColour[0], 1.0f);
      auto p = pixelAt(page, widths[i] / 2, 20);
      for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(p[k], colours[i][k], 3) << c.name << " source " << i;
      EXPECT_EQ(p[3], 255);
      arenaRelease(&arena);
    }
    // A source beyond the archive's pages means the archive changed under the book.
    Arena arena{};
    EXPECT_EQ(engine->readPage(&arena, path.c_str(), 3, nullptr, 0, kLargeBudget).status, EngineBookGone) << c.name;
    arenaRelease(&arena);
    closeBook(&book);
  }
}

// A comic archive's ComicInfo.xml page bookmarks are its contents, on the
// book's pages: the third image, wide, is shown from page 3 (after a blank).
// Zip, tar and solid 7z alike (the last two read it on the listing's pass).
TEST(BookKinds, AComicArchivesPageBookmarksAreItsContents) {
  auto entries = threeSources();
  const std::string xml =
      "<ComicInfo><Pages><Page Image=\"0\" Bookmark=\"Cover\"/><Page Image=\"2\" Bookmark=\"The map\"/>"
      "<Page Image=\"7\" Bookmark=\"Past the end\"/></Pages></ComicInfo>";
  entries.push_back({"ComicInfo.xml", std::vector<u8>(xml.begin(), xml.end())});
  for (const char* name : {"marked.cbz", "marked.cbt", "marked.cb7"}) {
    SCOPED_TRACE(name);
    std::string path = archiveTempPath(name);
    if (strstr(name, ".cbz")) writeZip(path, entries);
    else if (strstr(name, ".cbt")) writeTar(path, entries);
    else ASSERT_TRUE(writeLibarchive(path, ARCHIVE_FORMAT_7ZIP, entries));
    Book book = openBook(path.c_str());
    ASSERT_EQ(book.pageCount, 5u);
    ASSERT_EQ(book.contentsCount, 2u);
    EXPECT_STREQ(book.contents[0].name, "Cover");
    EXPECT_EQ(book.contents[0].pageIndex, 0u);
    EXPECT_STREQ(book.contents[1].name, "The map");
    EXPECT_EQ(book.contents[1].pageIndex, 3u);
    closeBook(&book);
    remove(path.c_str());
  }
}

// An archive of more pages than a book holds opens with the first ones and
// says so, once, as it opens; one of exactly that many says nothing.
TEST(BookKinds, AnArchiveCutToTheLargestBookSaysSoOnce) {
  const std::vector<u8> tiny = pagePng(1, 2);
  struct Case {
    const char* name;
    u32 sources;
    bool told;
  } cases[] = {{"long.cbz", kMaxCbzPages + 1, true}, {"long.cbt", kMaxCbzPages + 2, true},
               {"exact.cbz", kMaxCbzPages, false}};
  for (const Case& c : cases) {
    Entries entries;
    for (u32 i = 0; i < c.sources; ++i) entries.push_back({std::to_string(i) + ".png", tiny});
    std::string path = archiveTempPath(c.name);
    if (strstr(c.name, ".cbz")) writeZip(path, entries);
    else writeTar(path, entries);
    MessageCatcher catcher;
    Book book = openBook(path.c_str());
    EXPECT_EQ(book.pageCount, kMaxCbzPages) << c.name;
    ASSERT_EQ(catcher.caught.texts.size(), c.told ? 1u : 0u) << c.name;
    if (c.told) {
      EXPECT_NE(catcher.caught.texts[0].find(c.name), std::string::npos) << catcher.caught.texts[0];
      EXPECT_NE(catcher.caught.texts[0].find("5000"), std::string::npos) << catcher.caught.texts[0];
    }
    closeBook(&book);
    remove(path.c_str());
  }
}

TEST(BookKinds, APageReadAfterOpeningLooksAtItsOwnEntryOnly) {
  // What the file becomes after the book opened, and what reading source 1
  // then gives: the page of the file as it is now, or the book gone.
  struct Case {
    const char* name;
    Entries replacement;  // empty: the file is removed
    EngineStatus status;
    u8 blue;              // of source 1 when it reads
  } cases[] = {
      {"archive replaced by another", {{"1.png", pagePng(20, 40, 0, 0, 0)}, {"2.png", pagePng(20, 40, 255, 255, 0)}},
       EngineOk, 0},
      {"archive replaced by a shorter one", {{"1.png", pagePng(20, 40, 0, 0, 0)}}, EngineBookGone, 0},
      {"archive removed", {}, EngineBookGone, 0},
  };
  for (BookKind kind : {BookCbz, BookArchive}) {
    for (const Case& c : cases) {
      std::string where = std::string(c.name) + (kind == BookCbz ? " (zip)" : " (tar)");
      std::string path = archiveTempPath(kind == BookCbz ? "listed.cbz" : "listed.cbt");
      if (kind == BookCbz) writeZip(path, threeSources());
      else writeTar(path, threeSources());
      const BookEngine* engine = bookEngineOfKind(kind);
      Arena arena{};
      ASSERT_EQ(engine->open(&arena, path.c_str()).status, EngineOk) << where;

      // 1. Every page of the archive as opened, without looking through it again.
      const u64 listings = archiveListings();
      for (u32 i : {2u, 0u, 1u}) {
        PagePixels page = engine->readPage(&arena, path.c_str(), i, nullptr, 0, kLargeBudget);
        ASSERT_EQ(page.status, EngineOk) << where << " source " << i;
        EXPECT_EQ(page.layers[0].image.width, i == 2 ? 80u : 20u) << where << " source " << i;
      }
      EXPECT_EQ(archiveListings(), listings) << where;

      // 2. A new file in its place (another inode, as a copy or a download leaves it).
      std::string next = path + ".next";
      if (c.replacement.empty()) {
        unlink(path.c_str());
      } else {
        if (kind == BookCbz) writeZip(next, c.replacement);
        else writeTar(next, c.replacement);
        ASSERT_EQ(rename(next.c_str(), path.c_str()), 0) << where;
      }
      PagePixels page = engine->readPage(&arena, path.c_str(), 1, nullptr, 0, kLargeBudget);
      EXPECT_EQ(page.status, c.status) << where;
      if (c.status == EngineOk && page.status == EngineOk) {
        EXPECT_NEAR(pixelAt(page, 10, 20)[2], c.blue, 3) << where;
        EXPECT_NEAR(pixelAt(page, 10, 20)[0], 255, 3) << where;
      }
      arenaRelease(&arena);
    }
  }
}

TEST(BookKinds, PagesStayWithinTheLargestTextureAndTheBudget) {
  std::string zipPath = archiveTempPath("large.cbz");
  writeZip(zipPath, {{"1.png", pagePng(600, 1200)}});
  std::string pdfPath = archiveTempPath("large.pdf");
  ASSERT_TRUE(writeColourPdf(pdfPath, {{595, 842, 200, 30, 30}}));
  struct Case {
    const char* where;
    std::string path;
    u32 maxSide;
    u64 budget;
    u32 longest;  // 0: only within the budget
  } cases[] = {
      {"archive as it is", zipPath, 0, kLargeBudget, 1200},
      {"archive within the texture side", zipPath, 300, kLargeBudget, 300},
      {"archive within the budget", zipPath, 0, 4 * 400000, 0},
      {"document at reading size", pdfPath, 0, kLargeBudget, 4096},
      {"document within the texture side", pdfPath, 1000, kLargeBudget, 1000},
      {"document within the budget", pdfPath, 0, 4 * 400000, 0},
  };
  for (const Case& c : cases) {
    Arena arena{};
    PagePixels page = bookEngineFor(c.path.c_str())->readPage(&arena, c.path.c_str(), 0, nullptr, c.maxSide, c.budget);
    ASSERT_EQ(page.status, EngineOk) << c.where;
    const PageImage& image = page.layers[0].image;
    if (c.longest) {
      EXPECT_EQ(std::max(image.width, image.height), c.longest) << c.where;
    }
    EXPECT_LE(levelBytes(image.width, image.height, 4), c.budget / 4) << c.where;
    EXPECT_GT(image.width, 10u) << c.where;
    arenaRelease(&arena);
  }
}

TEST(BookKinds, DocumentsOpenWithTheFirstPageShapeAndReadEachPage) {
  std::string path = archiveTempPath("Report 7.pdf");
  ASSERT_TRUE(writeColourPdf(path, {{595, 842, 255, 0, 0}, {595, 842, 0, 0, 255}, {1190, 842, 0, 255, 0}}));
  MessageCatcher catcher;
  Book book = openBook(path.c_str());
  ASSERT_EQ(book.pageCount, 5u);  // the third page is a spread: a blank first
  EXPECT_EQ(book.kind, BookPdf);
  EXPECT_STREQ(book.title, "Report 7");
  EXPECT_NEAR(book.pageWidth, 20.0f * 595 / 842, 1e-4);
  const BookEngine* engine = bookEngineOfKind(BookPdf);
  Arena arena{};
  PagePixels page = engine->readPage(&arena, path.c_str(), 1, nullptr, 1024, kLargeBudget);
  ASSERT_EQ(page.status, EngineOk);
  auto p = pixelAt(page, page.layers[0].image.width / 2, 512);
  EXPECT_LT(p[0], 10);
  EXPECT_GT(p[2], 245);
  EXPECT_EQ(engine->readPage(&arena, path.c_str(), 3, nullptr, 1024, kLargeBudget).status, EngineFailed);
  arenaRelease(&arena);
  EXPECT_TRUE(catcher.caught.texts.empty());
  closeBook(&book);
}

TEST(BookKinds, FailuresComeBackAsTextNamingTheFile) {
  struct Case {
    const char* name;
    std::vector<u8> bytes;
    const char* expected;
  } cases[] = {
      {"broken.cbz", {'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'}, "\"broken.cbz\" cannot be read as a comic archive."},
      {"broken.pdf", {'n', 'o', 'p', 'e'}, "broken.pdf"},
      {"broken.cbt", {'n', 'o', 'p', 'e'}, "broken.cbt"},
  };
  for (const Case& c : cases) {
    std::string path = archiveTempPath(c.name);
    writeBytes(path, c.bytes);
    MessageCatcher catcher;
    Arena arena{};
    BookInfo info = bookEngineFor(path.c_str())->open(&arena, path.c_str());
    EXPECT_NE(info.status, EngineOk) << c.name;
    ASSERT_NE(info.error, nullptr) << c.name;
    EXPECT_NE(std::string(info.error).find(c.expected), std::string::npos) << info.error;
    EXPECT_TRUE(catcher.caught.texts.empty()) << c.name;
    arenaRelease(&arena);
    // Opening the book shows that text, once, and opens nothing.
    Book book = openBook(path.c_str());
    EXPECT_EQ(book.pageCount, 0u) << c.name;
    ASSERT_EQ(catcher.caught.texts.size(), 1u) << c.name;
    EXPECT_NE(catcher.caught.texts[0].find(c.expected), std::string::npos) << catcher.caught.texts[0];
  }
}

TEST(BookKinds, AFifoOrAFolderNeverReachesTheReaders) {
  // A reader handed a FIFO would wait for a writer for ever.
  for (const char* name : {"pipe.cbz", "pipe.pdf", "pipe.cbr", "folder.cbz"}) {
    std::string path = archiveTempPath(name);
    unlink(path.c_str());
    rmdir(path.c_str());
    if (std::string(name).rfind("pipe", 0) == 0) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << name;
    } else {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << name;
    }
    const BookEngine* engine = bookEngineFor(path.c_str());
    ASSERT_NE(engine, nullptr) << name;
    Arena arena{};
    BookInfo info = engine->open(&arena, path.c_str());
    EXPECT_EQ(info.status, EngineBookGone) << name;
    ASSERT_NE(info.error, nullptr) << name;
    EXPECT_EQ(std::string(info.error).rfind("cannot open " + path + ": ", 0), 0u) << info.error;
    EXPECT_EQ(engine->readPage(&arena, path.c_str(), 0, nullptr, 0, kLargeBudget).status, EngineBookGone) << name;
    EXPECT_EQ(engine->readCover(&arena, path.c_str(), nullptr).pixels, nullptr) << name;
    arenaRelease(&arena);
  }
}
