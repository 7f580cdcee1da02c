// Which page the loader takes next and which pages give up their textures:
// plain decisions over the book's page records.
#include "books/page_loader.h"
#include "render/render.h"
#include "tests/programs/gpu_harness.h"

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
std::vector<i32> loadOrder(Book* book, u32 current, u32 fullLevelHeight = 0) {
  std::vector<i32> order;
  for (i32 next; (next = nextPageToLoad(book, current, ~u64(0), fullLevelHeight)) >= 0;) {
    order.push_back(next);
    book->pages[next].layerCount = 1;
    book->pages[next].reduced = 0;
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
    // Failed pages showing that they failed: a far one is tried again when it comes near.
    t.pages[c.firstKept].failed = 1;
    if (c.firstKept > 0) t.pages[c.firstKept - 1].failed = 1;
    releaseFarPages(&t.book, c.current, nullptr);
    for (u32 j = 0; j < c.pageCount; ++j) {
      bool kept = j >= c.firstKept && j <= c.lastKept;
      EXPECT_EQ(t.pages[j].layerCount, kept ? 1u : 0u) << "current " << c.current << " page " << j;
      EXPECT_EQ(t.pages[j].layers[0].textures[3].width != 0, kept) << "current " << c.current << " page " << j;
    }
    EXPECT_EQ(t.pages[c.firstKept].failed, 1);
    if (c.firstKept > 0) {
      EXPECT_EQ(t.pages[c.firstKept - 1].failed, 0);
    }
    for (BookPage& page : t.pages) releasePageTextures(&page, nullptr);
  }
}

TEST(PageChoice, PagesBeyondTheSpreadsKeptWholeKeepOnlyTheirReducedLevels) {
  Gpu* gpu = gpuShared();
  if (!gpu) GTEST_SKIP() << "no Vulkan device";
  // 30 loaded pages of 16 x 8 with their three reduced levels; pages 8-9 are
  // a double page. At page 12 the spreads kept whole are 9-16; 4-20 keep textures.
  const f32 clear[4] = {0, 0, 0, 0};
  TestBook t(30);
  t.pages[8].part = PageLeftHalf;
  t.pages[9].part = PageRightHalf;
  u32 textures = 0;
  for (u32 j = 0; j < 30; ++j) {
    if (t.pages[j].part == PageRightHalf) continue;
    t.pages[j].layerCount = 1;
    for (u32 l = 0; l < 4; ++l, ++textures)
      t.pages[j].layers[0].textures[l] = texture_create(gpu->renderer, gpu->context, 16 >> l, 8 >> l, TextureR8, clear);
  }
  const u32 deferredBefore = context_deferred_count(gpu->context);
  releaseFarPages(&t.book, 12, gpu->context);
  for (u32 j = 0; j < 30; ++j) {
    const BookPage& page = t.pages[j];
    if (page.part == PageRightHalf) continue;
    const bool kept = j >= 4 && j <= 20, whole = j >= 8 && j <= 16;
    EXPECT_EQ(page.layerCount, kept ? 1u : 0u) << j;
    EXPECT_EQ(page.reduced, kept && !whole ? 1 : 0) << j;
    const u64 bytes = !kept ? 0 : whole ? 16 * 8 + 8 * 4 + 4 * 2 + 2 * 1 : 8 * 4 + 4 * 2 + 2 * 1;
    EXPECT_EQ(pageTextureBytes(page), bytes) << j;
    if (kept && !whole) {
      EXPECT_EQ(page.layers[0].textures[0].width, 8u) << j;
      EXPECT_EQ(page.layers[0].textures[3].resource, page.layers[0].textures[2].resource) << j;
    }
  }
  // Once more changes nothing; then every texture is given up exactly once.
  releaseFarPages(&t.book, 12, gpu->context);
  for (BookPage& page : t.pages) releasePageTextures(&page, gpu->context);
  EXPECT_EQ(context_deferred_count(gpu->context) - deferredBefore, textures);
  gpuFlush(gpu);
}

TEST(PageChoice, AReducedPageLoadsAgainWithinTheSpreadsKeptWholeWhenTheViewDrawsItsFullSize) {
  // Reduced pages whose half size is 6 rows: their images had 12 or 13.
  struct Case {
    u32 current, fullLevelHeight;
    std::vector<i32> order;
  };
  const Case cases[] = {
      {12, 0, {11, 12, 13, 14, 10, 9, 15, 16}},  // the spreads 11-12, 13-14, 9-10 and 15-16; not 7-8
      {0, 0, {0, 1, 2, 3, 4}},                   // the cover alone, then 1-2 and 3-4
      {29, 0, {29, 28, 27}},                     // the last spread, then the one before it
      {12, 13, {11, 12, 13, 14, 10, 9, 15, 16}},  // the view draws 13 rows at full size
      {12, 12, {}},                               // a 13-row image would still be drawn from its half
  };
  for (const Case& c : cases) {
    TestBook t(30);
    for (BookPage& page : t.pages) page.layerCount = 1, page.reduced = 1, page.layers[0].textures[0].height = 6;
    EXPECT_EQ(loadOrder(&t.book, c.current, c.fullLevelHeight), c.order)
        << "current " << c.current << ", full size up to " << c.fullLevelHeight;
  }
  // A load gets the view's limit within the spreads kept whole; beyond them
  // the page comes reduced whatever its size.
  TestBook t(30);
  EXPECT_EQ(loadFullLevelHeight(&t.book, 16, 12, 2800), 2800u);
  EXPECT_EQ(loadFullLevelHeight(&t.book, 17, 12, 2800), 1u);
  EXPECT_EQ(loadFullLevelHeight(&t.book, 8, 12, 0), 1u);
}
