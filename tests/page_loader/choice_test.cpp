// Which page the loader takes next and which pages give up their textures:
// plain decisions over the book's page records.
#include "books/page_loader.h"
#include "render/render.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct TestBook {
  std::vector<BookPage> pages;
  Book book{};
  explicit TestBook(u32 count) : pages(count) {
    book.pageCount = count;
    book.pages = pages.data();
  }
};

// Every page the loader would take, in order, when each request loads at once.
std::vector<i32> loadOrder(Book* book, u32 current) {
  std::vector<i32> order;
  for (i32 next; (next = nextPageToLoad(book, current)) >= 0;) {
    order.push_back(next);
    book->pages[next].layerCount = 1;
  }
  return order;
}

}  // namespace

TEST(PageChoice, CandidatesAroundTheCurrentSpread) {
  struct Case {
    u32 current, pageCount;
    std::vector<i32> order;
  };
  const Case cases[] = {
      {0, 20, {0, 1, 2, 3, 4}},                  // base -1: the cover alone, then forward only
      {5, 20, {5, 6, 7, 8, 4, 3, 9, 10, 2, 1}},  // visible, next, previous, after next, before previous
      {6, 20, {5, 6, 7, 8, 4, 3, 9, 10, 2, 1}},  // an even page shares its spread's base
      {19, 20, {19, 18, 17, 16, 15}},            // nothing past the end
      {0, 1, {0}},
  };
  for (const Case& c : cases) {
    TestBook t(c.pageCount);
    EXPECT_EQ(loadOrder(&t.book, c.current), c.order) << "current " << c.current;
  }
}

TEST(PageChoice, HalvesBlanksAndFailedPagesAreNeverRequested) {
  // 0 whole, 1-2 a spread, 3 blank, 4-5 a spread, 6 whole; page 6 failed.
  const PagePart parts[] = {PageWhole, PageLeftHalf, PageRightHalf, PageBlank, PageLeftHalf, PageRightHalf, PageWhole};
  TestBook t(7);
  for (u32 i = 0; i < 7; ++i) t.pages[i].part = parts[i];
  t.pages[6].failed = 1;
  EXPECT_EQ(loadOrder(&t.book, 0), (std::vector<i32>{0, 1, 4}));
  EXPECT_EQ(loadOrder(&t.book, 5), std::vector<i32>{});
  // Released pages come back, a failed one never does.
  for (BookPage& page : t.pages) page.layerCount = 0;
  EXPECT_EQ(loadOrder(&t.book, 5), (std::vector<i32>{4, 1}));
}

TEST(PageChoice, FarPagesGiveUpTheirTextures) {
  struct Case {
    u32 current, pageCount, firstKept, lastKept;
  };
  const Case cases[] = {{20, 100, 12, 28}, {3, 100, 0, 11}, {8, 100, 0, 16}, {9, 100, 1, 17}, {99, 100, 91, 99}};
  for (const Case& c : cases) {
    TestBook t(c.pageCount);
    for (BookPage& page : t.pages) {
      page.layerCount = 1;
      for (GpuTexture& texture : page.layers[0].textures) texture = {1, 1, TextureR8};  // no resource to defer
    }
    t.pages[c.firstKept].failed = 1;
    releaseFarPages(&t.book, c.current, nullptr);
    for (u32 j = 0; j < c.pageCount; ++j) {
      bool kept = j >= c.firstKept && j <= c.lastKept;
      EXPECT_EQ(t.pages[j].layerCount, kept ? 1u : 0u) << "current " << c.current << " page " << j;
      EXPECT_EQ(t.pages[j].layers[0].textures[3].width != 0, kept) << "current " << c.current << " page " << j;
    }
    EXPECT_EQ(t.pages[c.firstKept].failed, 1);
    for (BookPage& page : t.pages) releasePageTextures(&page, nullptr);
  }
}
