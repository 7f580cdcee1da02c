// JPEG XL decoding of the built-in lookup images and of bad input.
#include "render/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

static u64 fnv1a(const std::vector<u8>& bytes) {
  u64 h = 0xcbf29ce484222325ull;
  for (u8 b : bytes) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

struct JxlTest : ::testing::Test {
  JxlContext jxl = jxl_context_create();
  ~JxlTest() override { jxl_context_destroy(&jxl); }
};

// The published bytes: R, G of the area image and R of the search image.
TEST_F(JxlTest, LookupImagesDecodeToThePublishedBytes) {
  struct Case { const char* name; u32 width, height, channels; u64 hash; } cases[] = {
      {"area_tex", 160, 560, 2, 0x247a58bbba65292dull}, {"search_tex", 64, 16, 1, 0x21c1fcf0aa631065ull}};
  for (const Case& c : cases) {
    EmbeddedAsset asset = embedded_asset(c.name);
    ASSERT_NE(asset.data, nullptr) << c.name;
    PageImage image = decodeJxl(&jxl, asset.data, asset.size, 4, nullptr);
    ASSERT_NE(image.pixels, nullptr) << c.name;
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.channels, 4u);
    std::vector<u8> published;
    for (u32 i = 0; i < c.width * c.height; ++i)
      for (u32 k = 0; k < c.channels; ++k) published.push_back(image.pixels[i * 4 + k]);
    EXPECT_EQ(fnv1a(published), c.hash) << c.name;
    free(image.pixels);
  }
}

TEST_F(JxlTest, GreyDecodeIntoTheArena) {
  EmbeddedAsset asset = embedded_asset("search_tex");
  Arena arena{};
  PageImage image = decodeJxl(&jxl, asset.data, asset.size, 1, &arena);
  ASSERT_NE(image.pixels, nullptr);
  EXPECT_EQ(image.channels, 1u);
  for (u32 i = 0; i < 64 * 16; ++i) ASSERT_TRUE(image.pixels[i] == 0 || image.pixels[i] == 127 || image.pixels[i] == 254) << i;
  arenaRelease(&arena);
}

TEST_F(JxlTest, BadInputGivesNoPixels) {
  EmbeddedAsset asset = embedded_asset("area_tex");
  std::vector<u8> cut(asset.data, asset.data + 40);
  const u8 junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case { const void* bytes; u64 size; u32 channels; } cases[] = {
      {junk, sizeof junk, 4}, {asset.data, asset.size, 3}, {nullptr, 0, 4}};
  for (const Case& c : cases) EXPECT_EQ(decodeJxl(&jxl, c.bytes, c.size, c.channels, nullptr).pixels, nullptr);
  // A codestream cut after its header gives no pixels either, and leaves nothing on the heap.
  PageImage cutImage = decodeJxl(&jxl, cut.data(), cut.size(), 4, nullptr);
  EXPECT_EQ(cutImage.pixels, nullptr);
  EXPECT_EQ(embedded_asset("no_such_asset").data, nullptr);
}

// The shared pool's threads never work for a background thread at a higher
// priority than that thread's own.
static int threadNiceness() { return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))); }

TEST(JxlPool, ThreadsTakeTheLowerPriorityOfTheirCaller) {
  const int lowered = std::max(threadNiceness(), 10);
  int seen[16] = {};
  std::thread([&] {
    ASSERT_EQ(setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), lowered), 0);
    jxl_shared_pool_run(16, [](void* user, u32 index) { static_cast<int*>(user)[index] = threadNiceness(); }, seen);
  }).join();
  for (int niceness : seen) EXPECT_GE(niceness, lowered);
}
