// Opening books: what a container fills in, the unsupported-type message,
// the spread layout and the thumbnail cell rule.
#include "fixture.h"

#include <cstring>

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
  for (u32 i = 0; i < 10; ++i) {
    EXPECT_EQ(book.pages[i].part, PageWhole);
    EXPECT_EQ(book.pages[i].sourceIndex, i);
    EXPECT_EQ(book.pages[i].layerCount, 0u);
  }
  EXPECT_TRUE(catcher.caught.texts.empty());
  closeBook(&book);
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

  VmbWriter writer{};
  ASSERT_TRUE(vmbBegin(&writer, path.c_str(), "a", "b", "c"));
  ASSERT_TRUE(vmbFinish(&writer, {}, {}, {}));
  book = openBook(path.c_str());
  EXPECT_EQ(book.pageCount, 0u);
  EXPECT_EQ(book.arena.newest, nullptr);
}

TEST(OpenBook, UnsupportedTypesShowTheMessage) {
  const char* unsupported[] = {"", "book", "book.CBZ", "book.Vmb", "a.vmb/book", "book.vmb.txt"};
  for (const char* path : unsupported) {
    MessageCatcher catcher;
    Book book = openBook(path);
    EXPECT_EQ(book.pageCount, 0u);
    ASSERT_EQ(catcher.caught.texts.size(), 1u) << path;
    EXPECT_EQ(catcher.caught.texts[0], "Unsupported file type. This app supports .vmb, .cbz, and .pdf files.");
  }
  // A missing container fails without any message.
  MessageCatcher catcher;
  EXPECT_EQ(openBook("/nonexistent/missing.vmb").pageCount, 0u);
  EXPECT_TRUE(catcher.caught.texts.empty());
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
    if (expected[i].part != PageBlank) {
      EXPECT_EQ(book.pages[i].sourceIndex, expected[i].source) << "page " << i;
    }
  }
  closeBook(&book);
}

}  // namespace

TEST(LayoutSpreads, WideImagesTakeAnOddAndAnEvenPage) {
  expectLayout({0.7f, 0.7f, 1.4f, 0.7f}, {{PageWhole, 0}, {PageWhole, 1}, {PageBlank, 0},
                                          {PageLeftHalf, 2}, {PageRightHalf, 2}, {PageWhole, 3}});
  expectLayout({0.7f, 1.4f, 0.7f}, {{PageWhole, 0}, {PageLeftHalf, 1}, {PageRightHalf, 1}, {PageWhole, 2}});
  // Exactly 1.5 times the first proportion is not wide.
  expectLayout({0.8f, 1.2f}, {{PageWhole, 0}, {PageWhole, 1}});
  expectLayout({1.0f, 1.5f, 1.5000002f}, {{PageWhole, 0}, {PageWhole, 1}, {PageBlank, 0},
                                          {PageLeftHalf, 2}, {PageRightHalf, 2}});
  expectLayout({}, {});
}

// ---- Thumbnail cells ----

TEST(ThumbnailCells, DefaultSizeAndGrid) {
  EXPECT_EQ(defaultThumbnailCell(1), 1024u);
  EXPECT_EQ(defaultThumbnailCell(10), 256u);
  EXPECT_EQ(defaultThumbnailCell(16), 256u);
  EXPECT_EQ(defaultThumbnailCell(100), 102u);
  EXPECT_EQ(defaultThumbnailCell(5000), 14u);

  // 102-pixel cells: ten per row, the 11th starts the second row.
  u32 x = 0, y = 0;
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
  EXPECT_EQ(y, 1024u);
}
