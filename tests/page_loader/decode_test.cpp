// What a page image may cost: the texture size chosen from its declared size,
// refusal before any pixel is allocated, and the reduction on the CPU.
#include "books/decode.h"
#include "tools/pack.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const u64 MiB = u64(1) << 20;
const PageLimits kLavapipe{16384, 256 * MiB, 512 * MiB};  // the default budget's shares

}  // namespace

TEST(PageTextureSize, FitsTheDeviceAndTheShareKeepingProportion) {
  struct Case { u32 width, height, channels; bool accepted; u32 outWidth, outHeight; };
  const Case cases[] = {
      {2000, 3000, 4, true, 2000, 3000},     // an ordinary page stays as it is
      {800, 17000, 1, true, 771, 16384},     // a tall strip: the long side at the device's limit
      {17000, 800, 4, true, 16384, 771},
      {16384, 16384, 4, false, 0, 0},        // 268 Mi pixels: not decoded at all
      {16384, 16384, 1, false, 0, 0},
      {12000, 12000, 4, false, 0, 0},        // 550 MB of pixels before reduction
      {0, 100, 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    u32 w = 0, h = 0;
    EXPECT_EQ(pageTextureSize(c.width, c.height, c.channels, kLavapipe, &w, &h), c.accepted) << c.width << " x " << c.height;
    if (!c.accepted) continue;
    EXPECT_EQ(w, c.outWidth) << c.width << " x " << c.height;
    EXPECT_EQ(h, c.outHeight) << c.width << " x " << c.height;
  }
  // 100 megapixels of colour decode, then come down to a quarter of the budget.
  u32 w = 0, h = 0;
  ASSERT_TRUE(pageTextureSize(10000, 10000, 4, kLavapipe, &w, &h));
  EXPECT_EQ(w, h);
  EXPECT_LE(levelBytes(w, h, 4), 256 * MiB);
  EXPECT_GT(levelBytes(w, h, 4), 250 * MiB);
}

TEST(DecodePageImage, ARefusedSizeAllocatesNothingAndAFittingOneIsReduced) {
  const u32 W = 64, H = 48;
  std::vector<u8> pixels(W * H);
  for (u32 i = 0; i < pixels.size(); ++i) pixels[i] = u8((i % W) < W / 2 ? 0 : 200);
  std::vector<u8> codestream = encodeJxl(pixels.data(), W, H, 1, 0, 1);
  JxlContext jxl = jxl_context_create();
  Arena arena{};
  PageImage refused = decodePageImage(&jxl, codestream.data(), codestream.size(), 1, {16384, 1 << 20, W * H - 1}, &arena);
  EXPECT_EQ(refused.pixels, nullptr);
  EXPECT_EQ(arena.newest, nullptr);  // no pixel buffer was ever made
  // The device takes 32 pixels: half size, each pixel the mean of four.
  PageImage reduced = decodePageImage(&jxl, codestream.data(), codestream.size(), 1, {32, 1 << 20, 1 << 20}, &arena);
  ASSERT_NE(reduced.pixels, nullptr);
  EXPECT_EQ(reduced.width, 32u);
  EXPECT_EQ(reduced.height, 24u);
  for (u32 x = 0; x < 32; ++x) EXPECT_EQ(reduced.pixels[5 * 32 + x], x < 16 ? 0 : 200) << x;
  releaseDecoderMemory(&jxl);
  EXPECT_NE(jxl.decoder, nullptr);  // ready for the next page
  arenaRelease(&arena);
  jxl_context_destroy(&jxl);
}
