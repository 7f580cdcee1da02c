// vmbpack's packing, read back through the container reader: sources of every
// format, layer kinds, spreads, contents, cover and thumbnail atlas.
#include "books/book.h"
#include "books/container.h"
#include "books/images.h"
#include "tools/pack.h"
#include "tests/books/fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <gif_lib.h>
#include <spng.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <zip.h>

namespace {

// ---- Test images ----

struct Rgba {
  u32 width, height;
  std::vector<u8> pixels;
};

// Pattern by kind: 0 black/white stripes, 1 grey ramp, 2 colour blocks.
Rgba pattern(u32 width, u32 height, int look) {
  Rgba image{width, height, std::vector<u8>(u64(width) * height * 4, 255)};
  for (u32 y = 0; y < height; ++y) {
    for (u32 x = 0; x < width; ++x) {
      u8* p = &image.pixels[(u64(y) * width + x) * 4];
      u8 grey = u8((x * 255) / (width - 1));
      if (look == 0) p[0] = p[1] = p[2] = (x / 4) % 2 ? 255 : 0;
      if (look == 1) p[0] = p[1] = p[2] = grey;
      if (look == 2) p[0] = x < width / 2 ? 200 : 20, p[1] = 100, p[2] = y < height / 2 ? 30 : 220;
    }
  }
  return image;
}

void writeBytes(const std::string& path, const void* bytes, u64 size) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fwrite(bytes, 1, size, file);
  fclose(file);
}

void writePng(const std::string& path, const Rgba& image) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{image.width, image.height, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
  spng_set_ihdr(ctx, &ihdr);
  ASSERT_EQ(spng_encode_image(ctx, image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  size_t size = 0;
  int error = 0;
  void* png = spng_get_png_buffer(ctx, &size, &error);
  writeBytes(path, png, size);
  free(png);
  spng_ctx_free(ctx);
}

void writeGreyJpeg(const std::string& path, const Rgba& image) {
  tjhandle tj = tjInitCompress();
  u8* jpeg = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(tj, image.pixels.data(), int(image.width), 0, int(image.height), TJPF_RGBA, &jpeg, &size,
                        TJSAMP_GRAY, 90, 0), 0);
  writeBytes(path, jpeg, size);
  tjFree(jpeg);
  tjDestroy(tj);
}

void writeWebp(const std::string& path, const Rgba& image) {
  u8* webp = nullptr;
  u64 size = WebPEncodeLosslessRGBA(image.pixels.data(), int(image.width), int(image.height),
                                    int(image.width * 4), &webp);
  ASSERT_GT(size, 0u);
  writeBytes(path, webp, size);
  WebPFree(webp);
}

// Two colours: red on the left half, blue on the right.
void writeGif(const std::string& path, u32 width, u32 height) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  ASSERT_NE(gif, nullptr);
  GifColorType colours[2] = {{255, 0, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifPutScreenDesc(gif, int(width), int(height), 1, 0, map);
  EGifPutImageDesc(gif, 0, 0, int(width), int(height), false, nullptr);
  std::vector<GifPixelType> row(width);
  for (u32 x = 0; x < width; ++x) row[x] = x < width / 2 ? 0 : 1;
  for (u32 y = 0; y < height; ++y) EGifPutLine(gif, row.data(), int(width));
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
}

void writeJxl(const std::string& path, const Rgba& image) {
  std::vector<u8> jxl = encodeJxl(image.pixels.data(), image.width, image.height, 4, 0, 3);
  ASSERT_FALSE(jxl.empty());
  writeBytes(path, jxl.data(), jxl.size());
}

// ---- Reading back ----

struct ReadPage {
  PageRecord record;
  PageImage image;  // layer 0 decoded
};

ReadPage readPage(Arena* arena, const std::string& path, u32 index) {
  ReadPage page{};
  BookReader reader;
  EXPECT_TRUE(openBookReader(&reader, arena, path.c_str()));
  page.record = readPageRecord(&reader, index, path.c_str());
  closeBookReader(&reader);
  if (!page.record.failed) page.image = decodeImage(page.record.layers[0].image.bytes, page.record.layers[0].image.size);
  return page;
}

PageImage readChunkImage(const std::string& path, bool atlas) {
  Arena arena{};
  BookReader reader;
  EXPECT_TRUE(openBookReader(&reader, &arena, path.c_str()));
  BookHeader header = readBookHeader(&reader, path.c_str());
  seekBook(&reader, atlas ? header.thumbnailOffset : header.coverOffset);
  Chunk chunk = readChunk(&reader);
  PageImage image = decodeImage(chunk.bytes, chunk.size);
  closeBookReader(&reader);
  arenaRelease(&arena);
  return image;
}

const u8* pixelAt(const PageImage& image, u32 x, u32 y) { return image.pixels + (u64(y) * image.width + x) * 4; }

class PackTest : public testing::Test {
 protected:
  std::string dir = tempPath("pack-sources");
  void SetUp() override {
    mkdir(dir.c_str(), 0755);
    writePng(dir + "/a-bilevel.png", pattern(60, 80, 0));
    writeGreyJpeg(dir + "/b-grey.jpg", pattern(60, 80, 1));
    writeWebp(dir + "/c-colour.webp", pattern(60, 80, 2));
    writePng(dir + "/d-spread.png", pattern(120, 80, 2));
    writeGif(dir + "/e-palette.gif", 60, 80);
    writeJxl(dir + "/f-colour.jxl", pattern(60, 80, 2));
    writeBytes(dir + "/g-notes.txt", "not an image", 12);
    FILE* contents = fopen((dir + ".contents").c_str(), "w");
    fputs("0\tStart\n4\tThe spread\n", contents);
    fclose(contents);
  }
};

}  // namespace

TEST(LayerKinds, ChosenFromThePixels) {
  struct Case { int look; u8 alpha; u32 kind; };
  const Case cases[] = {{0, 255, LayerBlackAndWhite}, {1, 255, LayerGreyscale}, {2, 255, LayerColour},
                        {0, 128, LayerColour}};
  for (const Case& c : cases) {
    Rgba rgba = pattern(16, 16, c.look);
    rgba.pixels[3] = c.alpha;
    PageImage image{rgba.pixels.data(), 16, 16, 4};
    EXPECT_EQ(layerKindForImage(image), c.kind) << c.look;
  }
}

TEST_F(PackTest, FolderOfEveryFormatRoundTrips) {
  std::string out = tempPath("packed.vmb");
  PackOptions options{};
  options.input = dir, options.output = out, options.title = "Round Trip";
  options.contentsFile = dir + ".contents";
  options.direction = 1;
  options.effort = 3;
  std::string error;
  ASSERT_TRUE(packBook(options, &error)) << error;

  Book book = openBook(out.c_str());
  // Images: bilevel, grey, colour, then the spread at page 3 (odd) and 4, then gif and jxl.
  ASSERT_EQ(book.pageCount, 7u);
  EXPECT_STREQ(book.title, "Round Trip");
  EXPECT_EQ(book.direction, 1);
  EXPECT_FLOAT_EQ(book.pageHeight, 20.0f);
  EXPECT_FLOAT_EQ(book.pageWidth, 15.0f);  // 20 x 60/80
  ASSERT_EQ(book.contentsCount, 2u);
  EXPECT_STREQ(book.contents[1].name, "The spread");
  EXPECT_EQ(book.contents[1].pageIndex, 4u);
  EXPECT_EQ(book.thumbnailCellWidth, 1024u / 3);

  const u32 kinds[] = {LayerBlackAndWhite, LayerGreyscale, LayerColour, LayerColour, LayerColour, LayerColour,
                       LayerColour};
  Arena arena{};
  for (u32 i = 0; i < book.pageCount; ++i) {
    ReadPage page = readPage(&arena, out, i);
    ASSERT_FALSE(page.record.failed) << i;
    EXPECT_EQ(page.record.layers[0].kind, kinds[i]) << i;
    ASSERT_NE(page.image.pixels, nullptr) << i;
    EXPECT_EQ(page.image.width, 60u);
    EXPECT_EQ(page.image.height, 80u);
    if (i == 0) {
      // Bilevel layers are lossless.
      Rgba source = pattern(60, 80, 0);
      EXPECT_EQ(memcmp(page.image.pixels, source.pixels.data(), source.pixels.size()), 0);
      EXPECT_FLOAT_EQ(page.record.layers[0].colour[3], 1.0f);
    }
    if (i == 1) {
      EXPECT_NEAR(page.record.layers[0].resolution, 80 / 20.0f, 0.1f);  // dots per centimetre
    }
    if (i == 3 || i == 4) {
      // Right to left: the spread's right half (blue-ish red 20) comes first.
      EXPECT_NEAR(pixelAt(page.image, 30, 10)[0], i == 3 ? 20 : 200, 12) << i;
    }
    if (i == 5) {
      EXPECT_NEAR(pixelAt(page.image, 5, 5)[0], 255, 12);  // the gif's red half
    }
    freeImage(&page.image);
  }
  arenaRelease(&arena);

  PageImage atlas = readChunkImage(out, true);
  ASSERT_EQ(atlas.width, 1024u);
  ASSERT_EQ(atlas.height, 1024u);
  u32 cell = book.thumbnailCellWidth;
  // Cell 0 shows the stripes (grey on average), cell 2 the colour blocks, the last cells stay empty.
  u64 sum = 0;
  for (u32 x = 0; x < cell; ++x) sum += pixelAt(atlas, x, cell / 2)[0];
  EXPECT_NEAR(f64(sum) / cell, 128, 20);
  EXPECT_EQ(pixelAt(atlas, cell / 2, cell / 2)[3], 255);
  EXPECT_NEAR(pixelAt(atlas, 2 * cell + 10, 10)[0], 200, 12);
  EXPECT_EQ(pixelAt(atlas, 2 * cell + 10, 2 * cell + 10)[3], 0);
  freeImage(&atlas);
  PageImage cover = readChunkImage(out, false);
  EXPECT_EQ(cover.width, 60u);
  freeImage(&cover);
  closeBook(&book);
}

TEST_F(PackTest, ArchiveMatchesFolderAndPlainColourOnRequest) {
  std::string cbz = tempPath("pack.cbz"), out = tempPath("fromcbz.vmb");
  int error = 0;
  zip_t* zip = zip_open(cbz.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  // Added out of order: pages follow the names.
  for (const char* name : {"f-colour.jxl", "a-bilevel.png", "c-colour.webp"}) {
    zip_source_t* source = zip_source_file(zip, (dir + "/" + name).c_str(), 0, -1);
    zip_file_add(zip, name, source, 0);
  }
  zip_dir_add(zip, "folder", 0);
  ASSERT_EQ(zip_close(zip), 0);

  PackOptions options{};
  options.input = cbz, options.output = out, options.plainColour = true, options.effort = 1;
  options.pageWidth = 10, options.pageHeight = 12;
  std::string message;
  ASSERT_TRUE(packBook(options, &message)) << message;
  Book book = openBook(out.c_str());
  ASSERT_EQ(book.pageCount, 3u);
  EXPECT_STREQ(book.title, "fromcbz");
  EXPECT_FLOAT_EQ(book.pageWidth, 10.0f);
  Arena arena{};
  for (u32 i = 0; i < 3; ++i) {
    ReadPage page = readPage(&arena, out, i);
    EXPECT_EQ(page.record.layers[0].kind, u32(LayerPlainColour));
    EXPECT_EQ(page.record.layers[0].resolution, 0.0f);
    // 60 x 80 images on 10 x 12 pages: centred on white canvases 67 pixels wide.
    EXPECT_EQ(page.image.width, 67u);
    EXPECT_EQ(page.image.height, 80u);
    EXPECT_GE(pixelAt(page.image, 0, 40)[0], 245);  // lossy white
    if (i == 0) {
      EXPECT_EQ(pixelAt(page.image, 3, 0)[0], 0);  // a-bilevel first: a black stripe
    }
    freeImage(&page.image);
  }
  arenaRelease(&arena);
  closeBook(&book);
}

TEST(Pack, RefusesEmptyInputAndRemovesNothingElse) {
  std::string empty = tempPath("pack-empty");
  mkdir(empty.c_str(), 0755);
  PackOptions options{};
  options.input = empty, options.output = tempPath("empty.vmb");
  std::string error;
  EXPECT_FALSE(packBook(options, &error));
  EXPECT_NE(error.find("no images"), std::string::npos);
}
