// The shared image decoders on what real books contain: EXIF orientation,
// Adobe CMYK, animations, large images reduced while decoding, hostile sizes;
// and the natural order of page names.
#include "books/images.h"
#include "tests/address_space.h"
#include "tests/tools/image_files.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

u32 crc32Of(const u8* bytes, u64 size) {
  u32 crc = 0xFFFFFFFFu;
  for (u64 i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void putBigEndian(u8* at, u32 value) {
  for (int i = 0; i < 4; ++i) at[i] = u8(value >> (24 - 8 * i));
}

const u8* at(const PageImage& image, u32 x, u32 y) { return image.pixels + (u64(y) * image.width + x) * 4; }

void expectColour(const PageImage& image, u32 x, u32 y, u8 r, u8 g, u8 b, int tolerance) {
  const u8* p = at(image, x, y);
  EXPECT_NEAR(p[0], r, tolerance) << x << "," << y;
  EXPECT_NEAR(p[1], g, tolerance) << x << "," << y;
  EXPECT_NEAR(p[2], b, tolerance) << x << "," << y;
}

}  // namespace

TEST(NameOrder, DigitRunsByValueOtherwiseBytes) {
  std::vector<std::string> names = {"10.png", "2.png", "1.png", "page-010.jpg", "page-9.jpg", "B.png", "a.png",
                                    "01.png", "1a.png", "1.png~", "x99999999999999999999999.png", "x3.png"};
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return compareNames(a.c_str(), b.c_str()) < 0; });
  std::vector<std::string> expected = {"01.png", "1.png", "1.png~", "1a.png", "2.png", "10.png", "B.png", "a.png",
                                       "page-9.jpg", "page-010.jpg", "x3.png", "x99999999999999999999999.png"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(compareNames("a", "a"), 0);
  EXPECT_LT(compareNames("a", "ab"), 0);
  EXPECT_GT(compareNames("a10", "a9"), 0);
}

// A 3 x 2 picture with six distinct pixels, stored under each orientation:
// the decoded image is the stored one turned and mirrored as EXIF says.
TEST(Orientation, EveryExifValueTurnsThePixelsUpright) {
  Rgba stored{3, 2, std::vector<u8>(24)};
  for (u32 i = 0; i < 6; ++i) stored.pixels[4 * i] = u8(10 * (i + 1)), stored.pixels[4 * i + 3] = 255;
  auto value = [&](u32 x, u32 y) { return u8(10 * (y * 3 + x + 1)); };
  // Stored (x, y) shown at upright (X, Y), with the upright size.
  struct Case { u16 orientation; u32 width, height; };
  const Case cases[] = {{1, 3, 2}, {2, 3, 2}, {3, 3, 2}, {4, 3, 2}, {5, 2, 3}, {6, 2, 3}, {7, 2, 3}, {8, 2, 3}};
  for (const Case& c : cases) {
    std::vector<u8> png = pngBytes(stored, exifWithOrientation(c.orientation));
    u32 w = 0, h = 0;
    ASSERT_TRUE(measureImage(png.data(), png.size(), &w, &h));
    EXPECT_EQ(w, c.width) << c.orientation;
    PageImage image = decodeImage(png.data(), png.size());
    ASSERT_EQ(image.width, c.width) << c.orientation;
    ASSERT_EQ(image.height, c.height) << c.orientation;
    // Where the stored top-left and bottom-right pixels end up.
    u32 X = 0, Y = 0;
    switch (c.orientation) {
      case 2: X = 2; break;
      case 3: X = 2, Y = 1; break;
      case 4: Y = 1; break;
      case 6: X = 1; break;
      case 7: X = 1, Y = 2; break;
      case 8: Y = 2; break;
    }
    EXPECT_EQ(at(image, X, Y)[0], value(0, 0)) << c.orientation;
    EXPECT_EQ(at(image, image.width - 1 - X, image.height - 1 - Y)[0], value(2, 1)) << c.orientation;
    freeImage(&image);
  }
}

TEST(Orientation, JpegTurnedByItsExifSegment) {
  Rgba stored = solid(40, 24, 230, 20, 20);
  fillRect(&stored, 20, 0, 40, 24, 20, 20, 230);  // left red, right blue
  std::vector<u8> jpeg = withExifOrientation(jpegBytes(stored), 6);
  ImageInfo info;
  ASSERT_TRUE(readImageInfo(jpeg.data(), jpeg.size(), &info));
  EXPECT_EQ(info.orientation, 6u);
  EXPECT_EQ(info.width, 24u);
  EXPECT_EQ(info.height, 40u);
  PageImage image = decodeImage(jpeg.data(), jpeg.size());
  ASSERT_EQ(image.width, 24u);
  expectColour(image, 12, 5, 230, 20, 20, 24);  // the stored left side is the top
  expectColour(image, 12, 34, 20, 20, 230, 24);
  freeImage(&image);
}

// Adobe files store every ink inverted; a page printed in pure red ink
// (no cyan, full magenta and yellow) decodes red, not cyan.
TEST(Cmyk, AdobeInvertedInksBecomeRgb) {
  struct Case { u8 c, m, y, k; u8 r, g, b; };
  const Case cases[] = {{0, 255, 255, 0, 255, 0, 0}, {255, 255, 0, 0, 0, 0, 255}, {0, 0, 0, 255, 0, 0, 0},
                        {0, 0, 0, 0, 255, 255, 255}, {0, 0, 0, 128, 127, 127, 127}};
  for (const Case& c : cases) {
    Rgba inks{16, 16, {}};
    for (u32 i = 0; i < 256; ++i) inks.pixels.insert(inks.pixels.end(), {u8(255 - c.c), u8(255 - c.m), u8(255 - c.y), u8(255 - c.k)});
    std::vector<u8> jpeg = jpegBytes(inks, TJPF_CMYK, 100);
    ImageInfo info;
    ASSERT_TRUE(readImageInfo(jpeg.data(), jpeg.size(), &info));
    EXPECT_EQ(info.jpegComponents, 4u);
    PageImage image = decodeImage(jpeg.data(), jpeg.size());
    ASSERT_NE(image.pixels, nullptr);
    expectColour(image, 8, 8, c.r, c.g, c.b, 4);
    EXPECT_EQ(at(image, 8, 8)[3], 255);
    freeImage(&image);
  }
}

// BMP, TIFF and AVIF pages decode like the others, upright, in their colours;
// each is measured from its header.
TEST(MoreFormats, BmpTiffAndAvifDecodeUpright) {
  Rgba picture = solid(24, 16, 240, 240, 240);
  fillRect(&picture, 0, 0, 12, 8, 200, 30, 30);   // top left red
  fillRect(&picture, 12, 8, 24, 16, 30, 30, 200);  // bottom right blue
  struct Case {
    const char* name;
    std::vector<u8> bytes;
    ImageFormat format;
    int tolerance;
  } cases[] = {{"bmp 24", bmpBytes(picture, 24), ImageBmp, 0},
               {"bmp 32 masked, top-down", bmpBytes(picture, 32), ImageBmp, 0},
               {"bmp 8 palette", bmpBytes(picture, 8), ImageBmp, 0},
               {"tiff", tiffBytes(picture), ImageTiff, 0},
               {"avif", avifBytes(picture), ImageAvif, 12}};
  for (const Case& c : cases) {
    EXPECT_EQ(imageFormatOf(c.bytes.data(), c.bytes.size()), c.format) << c.name;
    u32 w = 0, h = 0;
    EXPECT_TRUE(measureImage(c.bytes.data(), c.bytes.size(), &w, &h)) << c.name;
    EXPECT_EQ(w, 24u) << c.name;
    EXPECT_EQ(h, 16u) << c.name;
    PageImage image = decodeImage(c.bytes.data(), c.bytes.size());
    ASSERT_NE(image.pixels, nullptr) << c.name;
    ASSERT_EQ(image.width, 24u) << c.name;
    ASSERT_EQ(image.height, 16u) << c.name;
    SCOPED_TRACE(c.name);
    expectColour(image, 3, 3, 200, 30, 30, c.tolerance);
    expectColour(image, 20, 12, 30, 30, 200, c.tolerance);
    expectColour(image, 20, 3, 240, 240, 240, c.tolerance);
    EXPECT_EQ(at(image, 20, 12)[3], 255);
    freeImage(&image);
    // Cut short, each fails whole rather than giving part of a page.
    std::vector<u8> cut(c.bytes.begin(), c.bytes.begin() + i64(c.bytes.size() * 2 / 3));
    image = decodeImage(cut.data(), cut.size());
    EXPECT_EQ(image.pixels, nullptr) << c.name;
    freeImage(&image);
  }
}

TEST(Animations, FirstFrameOnly) {
  std::vector<u8> gif = gifBytes(8, 6, {{200, 0, 0}, {0, 0, 200}, {0, 200, 0}});
  PageImage image = decodeImage(gif.data(), gif.size());
  ASSERT_EQ(image.width, 8u);
  expectColour(image, 4, 3, 200, 0, 0, 0);
  freeImage(&image);

  std::vector<u8> webp = animatedWebpBytes(8, 6, {solid(8, 6, 200, 0, 0), solid(8, 6, 0, 0, 200)});
  image = decodeImage(webp.data(), webp.size());
  ASSERT_EQ(image.width, 8u);
  ASSERT_EQ(image.height, 6u);
  expectColour(image, 4, 3, 200, 0, 0, 0);
  freeImage(&image);
}

// Sizes are checked before anything is allocated for them; damaged data
// fails instead of giving a partial picture.
TEST(HostileImages, RefusedWithoutAllocating) {
  std::vector<u8> giantGif = gifBytes(2, 2, {{1, 2, 3}}, 65535, 65535);
  u32 w = 0, h = 0;
  ASSERT_TRUE(measureImage(giantGif.data(), giantGif.size(), &w, &h));
  EXPECT_EQ(w, 65535u);
  std::vector<u8> png = pngBytes(solid(40, 30, 1, 2, 3));
  std::vector<u8> giantPng = png;
  putBigEndian(&giantPng[16], 100000);  // IHDR: 100000 x 100000 pixels, with a correct CRC
  putBigEndian(&giantPng[20], 100000);
  putBigEndian(&giantPng[29], crc32Of(&giantPng[12], 17));
  std::vector<u8> jpeg = jpegBytes(solid(64, 64, 90, 120, 30));
  std::vector<u8> cut(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2));
  std::vector<u8> gif = gifBytes(16, 16, {{1, 2, 3}});
  std::vector<u8> cutGif(gif.begin(), gif.begin() + long(gif.size() - 8));
  const std::vector<u8>* refused[] = {&giantGif, &giantPng, &cut, &cutGif};
  for (const std::vector<u8>* bytes : refused) {
    PageImage image = decodeImage(bytes->data(), bytes->size());
    EXPECT_EQ(image.pixels, nullptr) << (bytes - refused[0]);
    freeImage(&image);
  }
}

// Tiny files declaring pictures whose decode would take a gigabyte: refused
// from their headers, before any decoder allocates (the address space of the
// child that decodes them barely grows).
TEST(HostileImages, ADecodeOverTheBudgetIsRefusedBeforeAnythingIsAllocated) {
  // 1. A GIF whose screen is 16000 pixels square around a 2-pixel frame.
  const std::vector<u8> hugeScreen = gifBytes(2, 2, {{1, 2, 3}}, 16000, 16000);
  // 2. An interlaced PNG of 16000 x 16000 (its data is a small picture's).
  std::vector<u8> interlaced = pngBytes(solid(40, 30, 1, 2, 3));
  putBigEndian(&interlaced[16], 16000);
  putBigEndian(&interlaced[20], 16000);
  interlaced[28] = 1;
  putBigEndian(&interlaced[29], crc32Of(&interlaced[12], 17));
  // 3. A progressive JPEG whose frame header says 16000 x 16000.
  const Rgba small = solid(64, 64, 90, 120, 30);
  tjhandle tj = tjInitCompress();
  u8* jpeg = nullptr;
  unsigned long jpegSize = 0;
  ASSERT_EQ(tjCompress2(tj, small.pixels.data(), 64, 0, 64, TJPF_RGBA, &jpeg, &jpegSize, TJSAMP_444, 90,
                        TJFLAG_PROGRESSIVE),
            0);
  std::vector<u8> progressive(jpeg, jpeg + jpegSize);
  tjFree(jpeg);
  tjDestroy(tj);
  bool patched = false;
  for (u64 i = 2; i + 9 < progressive.size() && !patched; ++i)
    if (progressive[i] == 0xFF && progressive[i + 1] == 0xC2) {
      progressive[i + 5] = 16000 >> 8, progressive[i + 6] = 16000 & 0xFF;
      progressive[i + 7] = 16000 >> 8, progressive[i + 8] = 16000 & 0xFF;
      patched = true;
    }
  ASSERT_TRUE(patched);
  struct Case {
    const char* what;
    const std::vector<u8>* bytes;
  };
  const Case cases[] = {
      {"GIF screen", &hugeScreen}, {"interlaced PNG", &interlaced}, {"progressive JPEG", &progressive}};
  for (const Case& c : cases) {
    EXPECT_GT(decodePeakBytes(c.bytes->data(), c.bytes->size(), 2048), kMaxDecodeBytes) << c.what;
    const u64 growth = addressSpaceGrowth([&] {
      PageImage image = decodeImageReduced(c.bytes->data(), c.bytes->size(), 2048);
      if (image.pixels) _exit(3);
    });
    EXPECT_LT(growth, u64(64) << 20) << c.what;
  }
  // A page of common size stays well inside.
  const std::vector<u8> page = jpegBytes(solid(1200, 1800, 200, 200, 200));
  EXPECT_LT(decodePeakBytes(page.data(), page.size(), 0), kMaxDecodeBytes / 4);
}

// Large pictures are reduced while decoding, keeping their proportion and
// their colours.
TEST(Reduction, LongerSideBroughtToTheLimit) {
  Rgba picture = solid(300, 200, 250, 250, 250);
  fillRect(&picture, 0, 0, 150, 200, 10, 160, 60);
  struct Case { std::vector<u8> bytes; u32 maxSide, width, height; };
  const Case cases[] = {{pngBytes(picture), 100, 100, 67},
                        {jpegBytes(picture), 100, 100, 67},
                        {jpegBytes(picture), 280, 280, 187},
                        {pngBytes(picture), 400, 300, 200},
                        {jpegBytes(picture), 0, 300, 200}};
  for (const Case& c : cases) {
    PageImage image = decodeImageReduced(c.bytes.data(), c.bytes.size(), c.maxSide);
    ASSERT_EQ(image.width, c.width) << c.maxSide;
    EXPECT_EQ(image.height, c.height) << c.maxSide;
    expectColour(image, image.width / 4, image.height / 2, 10, 160, 60, 6);
    expectColour(image, image.width * 3 / 4, image.height / 2, 250, 250, 250, 6);
    freeImage(&image);
  }
}

TEST(Flattening, TransparentAreasBecomePaperWhite) {
  u8 pixels[] = {0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 128, 200, 100, 50, 0};
  PageImage image{pixels, 4, 1, 4};
  flattenOntoWhite(&image);
  const u8 expected[] = {255, 255, 255, 255, 0, 0, 0, 255, 127, 127, 127, 255, 255, 255, 255, 255};
  EXPECT_EQ(memcmp(pixels, expected, sizeof expected), 0);
}
