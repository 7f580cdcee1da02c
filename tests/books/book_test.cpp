// Opening books: what a container fills in, the messages for paths and files
// that do not open, the spread layout and the thumbnail cell rule.
#include "fixture.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <thread>

TEST(OpenBook, ContainerFillsTheBook) {
  std::string path = tempPath("Some Book.vmb");
  BookHeader header{};
  header.direction = 1;
  header.partialContents = 7;
  header.pageWidth = 13.5f, header.pageHeight = 20;
  writeSampleContainer(path, 10, header);
  MessageCatcher catcher;
  Book book = openBook(path.c_str());
  ASSERT_EQ(book.pageCount, 10u);
  EXPECT_EQ(book.kind, BookContainer);
  EXPECT_STREQ(book.path, path.c_str());
  // The name is the file name with its folder and its .vmb extension taken off.
  EXPECT_STREQ(book.name, "Some Book");
  EXPECT_STREQ(book.firstString, "first");
  EXPECT_STREQ(book.title, "A Title");
  EXPECT_STREQ(book.thirdString, "third");
  EXPECT_EQ(book.direction, 1);
  EXPECT_EQ(book.partialContents, 7u);
  EXPECT_FLOAT_EQ(book.pageWidth, 13.5f);
  ASSERT_EQ(book.contentsCount, 3u);
  EXPECT_STREQ(book.contents[0].name, "Opening");
  EXPECT_STREQ(book.contents[1].name, "");
  EXPECT_EQ(book.contents[2].pageIndex, 9u);
  EXPECT_EQ(book.thumbnailCellWidth, 256u);  // no stored cell size: 1024 / ceil(sqrt(10))
  EXPECT_EQ(book.thumbnailCellHeight, 256u);
  // In a container each page maps one to one onto its source image, none split for a spread and
  // none layered.
  for (u32 i = 0; i < 10; ++i) {
    EXPECT_EQ(book.pages[i].part, PageWhole);
    EXPECT_EQ(book.pages[i].sourceIndex, i);
    EXPECT_EQ(book.pages[i].layerCount, 0u);
  }
  EXPECT_TRUE(catcher.caught.texts.empty());
  closeBook(&book);
  // closeBook frees the book's arena and clears its page count, so a closed book reads as no book.
  EXPECT_EQ(book.arena.newest, nullptr);
  EXPECT_EQ(book.pageCount, 0u);
}

TEST(OpenBook, StoredCellSizeIsKeptAndEmptyContainerDoesNotOpen) {
  std::string path = tempPath("cells.vmb");
  BookHeader header{};
  header.thumbnailCellWidth = 100, header.thumbnailCellHeight = 140;
  writeSampleContainer(path, 2, header);
  Book book = openBook(path.c_str());
  EXPECT_EQ(book.thumbnailCellWidth, 100u);
  EXPECT_EQ(book.thumbnailCellHeight, 140u);
  closeBook(&book);

  BookToWrite empty{};
  empty.firstString = "a", empty.title = "b", empty.thirdString = "c";
  // A container with no pages can still be written, which gives the test a file that opens to
  // nothing.
  ASSERT_TRUE(vmbWriteBook(path.c_str(), empty));
  book = openBook(path.c_str());
  // A container with no pages counts as not opened and holds no arena.
  EXPECT_EQ(book.pageCount, 0u);
  EXPECT_EQ(book.arena.newest, nullptr);
}

TEST(OpenBook, UnsupportedTypesShowTheMessage) {
  // The extension must end the path and match in case, so book.CBZ, book.Vmb, a.vmb/book and
  // book.vmb.txt are all refused alike.
  const char* unsupported[] = {"", "book", "book.CBZ", "book.Vmb", "a.vmb/book", "book.vmb.txt"};
  for (const char* path : unsupported) {
    MessageCatcher catcher;
    Book book = openBook(path);
    EXPECT_EQ(book.pageCount, 0u);
    ASSERT_EQ(catcher.caught.texts.size(), 1u) << path;
    EXPECT_EQ(catcher.caught.texts[0],
              "Unsupported file type. This app supports .vmb, .cbz, .cbr, .cb7, .cbt and .pdf files.");
  }
}

// ---- Paths and files that are not books ----

namespace {

// Opens on a thread of its own, so that a file that blocks fails the test
// instead of hanging it; the FIFO's writer end releases such a thread.
std::vector<std::string> messagesOfOpening(const std::string& path) {
  MessageCatcher catcher;
  std::atomic<bool> done{false};
  std::thread opener([&] {
    Book book = openBook(path.c_str());
    EXPECT_EQ(book.pageCount, 0u) << path;
    closeBook(&book);
    done = true;
  });
  // The caller waits up to 500 x 10 ms, about five seconds, for the opening thread.
  for (u32 i = 0; i < 500 && !done; ++i) usleep(10000);
  EXPECT_TRUE(done) << path << " blocked the opening thread";
  // Opening the FIFO's writing end lets a read-only open that waits for a writer return, so the
  // thread ends and the join below cannot hang.
  if (!done) close(open(path.c_str(), O_WRONLY | O_NONBLOCK));
  opener.join();
  return catcher.caught.texts;
}

std::vector<u8> containerWithPageSize(f32 width, f32 height) {
  // A one-page container with the given page size is written and its bytes are returned, so each
  // case can be written again under one test path.
  std::string path = tempPath("pagesize-source.vmb");
  BookHeader header{};
  header.pageWidth = width, header.pageHeight = height;
  BookToWrite book{};
  book.header = header;
  book.title = "t";
  book.pages = {markerPage(0, 1)};
  EXPECT_TRUE(vmbWriteBook(path.c_str(), book));
  return readFile(path);
}

}  // namespace

TEST(OpenBook, PathsThatAreNotReadableFilesSayWhyWithoutBlocking) {
  std::string folder = tempPath("folder.vmb"), loop = tempPath("loop.vmb"), fifo = tempPath("x.vmb");
  std::string locked = tempPath("locked.vmb"), missing = tempPath("missing.vmb");
  mkdir(folder.c_str(), 0700);
  unlink(loop.c_str());
  // A link that points to itself makes any open through it fail with too many levels of symbolic
  // links.
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  writeSampleContainer(locked, 2);
  chmod(locked.c_str(), 0);
  struct Case { std::string path, reason; };
  // Each message is "cannot open", the path and a reason; for the FIFO the reason is "not a
  // regular file", so the open is refused without reading it.
  std::vector<Case> cases = {{missing, "No such file or directory"}, {folder, "Is a directory"},
                             {loop, "Too many levels of symbolic links"}, {fifo, "not a regular file"},
                             {tempPath("missing.cbz"), "No such file or directory"}};
  // The superuser reads any file whatever its permissions.
  if (geteuid() != 0) cases.push_back({locked, "Permission denied"});
  for (const Case& c : cases) {
    std::vector<std::string> messages = messagesOfOpening(c.path);
    ASSERT_EQ(messages.size(), 1u) << c.path;
    EXPECT_EQ(messages[0], "cannot open " + c.path + ": " + c.reason);
  }
}

TEST(OpenBook, FilesThatAreNotBooksAndBadPageSizesAreRefusedWithAMessage) {
  std::string path = tempPath("notabook.vmb");
  std::vector<u8> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  std::vector<u8> noise(300);
  for (u32 i = 0; i < noise.size(); ++i) noise[i] = u8(i * 97 + 13);
  std::vector<u8> otherVersion = containerWithPageSize(14, 20);
  // Overwriting the three bytes at offset 13 with "010" gives a file the expected message treats
  // as asking for a newer version.
  memcpy(otherVersion.data() + 13, "010", 3);
  const f32 nan = std::nanf(""), inf = INFINITY;
  struct Case { std::vector<u8> bytes; const char* message; };
  const char* notABook = "\nis not a book.";
  const char* badSize = "\nis damaged: its page size is not a positive number.";
  // An empty file is not a book either; for the page sizes, zero, negative, infinite, NaN and
  // negative zero are all refused, since -0.0 is not a positive number.
  std::vector<Case> cases = {{jpeg, notABook}, {noise, notABook}, {{}, notABook},
                             {otherVersion, "\nrequires a newer version of this app."},
                             {containerWithPageSize(0, 20), badSize}, {containerWithPageSize(14, -20), badSize},
                             {containerWithPageSize(inf, 20), badSize}, {containerWithPageSize(14, nan), badSize},
                             {containerWithPageSize(-0.0f, 20), badSize}};
  for (u32 i = 0; i < cases.size(); ++i) {
    writeFile(path, cases[i].bytes);
    std::vector<std::string> messages = messagesOfOpening(path);
    ASSERT_EQ(messages.size(), 1u) << "case " << i;
    // Each message is the path, a line break and the reason.
    EXPECT_EQ(messages[0], path + cases[i].message) << "case " << i;
  }
  // A sound page size still opens.
  writeFile(path, containerWithPageSize(14, 20));
  Book book = openBook(path.c_str());
  EXPECT_EQ(book.pageCount, 1u);
  closeBook(&book);
}

// ---- Spreads ----

namespace {

struct Expected { PagePart part; u32 source; };

void expectLayout(std::vector<f32> proportions, std::vector<Expected> expected) {
  Book book{};
  layoutSpreads(&book, proportions.data(), u32(proportions.size()));
  ASSERT_EQ(book.pageCount, expected.size());
  for (u32 i = 0; i < book.pageCount; ++i) {
    EXPECT_EQ(book.pages[i].part, expected[i].part) << "page " << i;
    // A blank page has no source image, so its sourceIndex is not checked.
    if (expected[i].part != PageBlank) {
      EXPECT_EQ(book.pages[i].sourceIndex, expected[i].source) << "page " << i;
    }
  }
  closeBook(&book);
}

}  // namespace

TEST(LayoutSpreads, WideImagesTakeAnOddAndAnEvenPage) {
  // A wide image's left half must fall on an odd page index: after two whole pages the next index
  // is 2, so a blank goes there and the halves take 3 and 4.
  expectLayout({0.7f, 0.7f, 1.4f, 0.7f}, {{PageWhole, 0}, {PageWhole, 1}, {PageBlank, 0},
                                          {PageLeftHalf, 2}, {PageRightHalf, 2}, {PageWhole, 3}});
  // After one whole page the next index is already odd, so the halves take 1 and 2 with no blank.
  expectLayout({0.7f, 1.4f, 0.7f}, {{PageWhole, 0}, {PageLeftHalf, 1}, {PageRightHalf, 1}, {PageWhole, 2}});
  // Exactly 1.5 times the page shape is not wide.
  expectLayout({0.8f, 1.2f}, {{PageWhole, 0}, {PageWhole, 1}});
  // With shape 1.0 the limit is 1.5, which stays whole; 1.5000002 is wide, and at even index 4 it
  // gets a blank before halves at 5 and 6.
  expectLayout({1.0f, 1.0f, 1.0f, 1.5f, 1.5000002f}, {{PageWhole, 0}, {PageWhole, 1}, {PageWhole, 2},
                                                      {PageWhole, 3}, {PageBlank, 0}, {PageLeftHalf, 4},
                                                      {PageRightHalf, 4}});
  // No images lay out as no pages at all.
  expectLayout({}, {});
}

// The shape is what most images have, whatever the first one is: a wraparound
// cover is a double page of its own, a narrow first page spoils nothing.
TEST(LayoutSpreads, OneOddFirstPageDoesNotSetTheShape) {
  struct Case {
    std::vector<f32> proportions;
    f32 shape;
  } cases[] = {{{5120.0f / 2880, 0.7f, 0.7f, 0.68f, 0.7f}, 0.7f},
               {{0.43f, 0.7f, 0.7f, 0.72f}, 0.7f},
               {{0.7f, 1.4f, 0.66f, 1.4f, 0.7f, 0.7f}, 0.7f},  // double pages do not widen the page
               {{1.4f, 1.4f, 1.45f, 0.7f}, 1.4f},              // a book of landscape pages
               {{0.75f, 1.6f / 1.2f}, 0.75f},                  // no majority: the first decides
               {{0.6f, 0.5f, 0.7f, 0.9f}, 0.6f},
               {{0.0f}, kDefaultPageShape},
               {{}, kDefaultPageShape}};
  // Proportions close to the common one, such as 0.68 and 0.72 beside 0.7, count with it; a zero
  // proportion or none at all gives the default shape.
  for (const Case& c : cases) EXPECT_FLOAT_EQ(bookPageShape(c.proportions.data(), u32(c.proportions.size())), c.shape);
  // The cover at 1.78 is wide against shape 0.7, and since index 0 is even it gets a blank first,
  // so its halves take 1 and 2.
  expectLayout({5120.0f / 2880, 0.7f, 0.7f, 0.7f},
               {{PageBlank, 0}, {PageLeftHalf, 0}, {PageRightHalf, 0}, {PageWhole, 1}, {PageWhole, 2}, {PageWhole, 3}});
  // The narrow first page 0.43 stays whole, and the wide last image gets a blank at even index 4.
  expectLayout({0.43f, 0.7f, 0.7f, 0.7f, 1.4f}, {{PageWhole, 0}, {PageWhole, 1}, {PageWhole, 2}, {PageWhole, 3},
                                                 {PageBlank, 0}, {PageLeftHalf, 4}, {PageRightHalf, 4}});
}

// ---- Thumbnail cells ----

TEST(ThumbnailCells, DefaultSizeAndGrid) {
  // Each size is 1024 / ceil(sqrt(pages)), rounded down: 10 pages give 1024 / 4 = 256, 100 give
  // 1024 / 10 = 102, and 5000 give 1024 / 71 = 14.
  EXPECT_EQ(defaultThumbnailCell(1), 1024u);
  EXPECT_EQ(defaultThumbnailCell(10), 256u);
  EXPECT_EQ(defaultThumbnailCell(16), 256u);
  EXPECT_EQ(defaultThumbnailCell(100), 102u);
  EXPECT_EQ(defaultThumbnailCell(5000), 14u);

  // 102-pixel cells: ten per row, the 11th starts the second row.
  u32 x = 0, y = 0;
  // Ten cells of 102 end at 1020; an 11th would end at 1122, past the 1024-pixel atlas, so
  // advancing wraps to x 0 on the next row.
  for (u32 k = 0; k < 10; ++k) {
    EXPECT_EQ(x, 102 * k);
    EXPECT_EQ(y, 0u);
    advanceThumbnailCell(&x, &y, 102, 102);
  }
  EXPECT_EQ(x, 0u);
  EXPECT_EQ(y, 102u);

  // 256-pixel cells: sixteen fill the atlas exactly.
  x = y = 0;
  for (u32 k = 0; k < 16; ++k) {
    EXPECT_EQ(x, 256 * (k % 4));
    EXPECT_EQ(y, 256 * (k / 4));
    advanceThumbnailCell(&x, &y, 256, 256);
  }
  // After the sixteenth cell, advancing wraps once more, which puts y at 1024, just below the
  // atlas.
  EXPECT_EQ(y, 1024u);
}
