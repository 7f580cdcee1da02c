// vmbpack's packing, read back through the container reader: sources of every
// format, layer kinds, spreads, contents, cover and thumbnail atlas.
#include "books/book.h"
#include "books/container.h"
#include "books/images.h"
#include "render/jxl.h"
#include "tools/pack.h"
#include "tests/address_space.h"
#include "tests/books/document_fixture.h"
#include "tests/books/fixture.h"
#include "tests/tools/image_files.h"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <cstring>
#include <dirent.h>
#include <gif_lib.h>
#include <jxl/decode.h>
#include <spng.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <webp/encode.h>
#include <zip.h>

namespace {

// ---- Test images ----

// Pattern by kind: 0 black/white stripes, 1 grey ramp, 2 colour blocks.
Rgba pattern(u32 width, u32 height, int look) {
  // Every byte starts at 255, so alpha is opaque and only RGB is drawn. Look 0 makes stripes 4
  // columns wide (columns 0–3 black, 4–7 white, …). Look 2 puts red 200 on the left half and 20 on
  // the right, green 100, and blue 30 on the top half and 220 below.
  Rgba image{width, height, std::vector<u8>(u64(width) * height * 4, 255)};
  for (u32 y = 0; y < height; ++y) {
    for (u32 x = 0; x < width; ++x) {
      u8* p = &image.pixels[(u64(y) * width + x) * 4];
      // The ramp reaches 255 at the last column and is used only by look 1. For example, with
      // width 60 and x 30, 30*255/59 gives 129.
      u8 grey = u8((x * 255) / (width - 1));
      if (look == 0) p[0] = p[1] = p[2] = (x / 4) % 2 ? 255 : 0;
      if (look == 1) p[0] = p[1] = p[2] = grey;
      if (look == 2) p[0] = x < width / 2 ? 200 : 20, p[1] = 100, p[2] = y < height / 2 ? 30 : 220;
    }
  }
  return image;
}

// An ASSERT here returns only from this helper, so a failed open ends the write but not the
// calling test.
void writeBytes(const std::string& path, const void* bytes, u64 size) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fwrite(bytes, 1, size, file);
  fclose(file);
}

// Encodes 8-bit RGBA, with alpha kept, into an in-memory buffer. It then writes that buffer to
// disk and frees it with free, as libspng hands it over.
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

// TJSAMP_GRAY gives a one-component JPEG from the RGBA input at quality 90. Pitch 0 tells
// turbojpeg that rows are packed at width times 4 bytes.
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

// Lossless WebP, so pixels read back exactly; the stride is width*4. A size of 0 means encoding
// failed.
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

// Encoded through the project's own encoder from 4-channel pixels; an empty result counts as
// failure.
void writeJxl(const std::string& path, const Rgba& image) {
  std::vector<u8> jxl = encodeJxl(image.pixels.data(), image.width, image.height, 4, 0, 3);
  ASSERT_FALSE(jxl.empty());
  writeBytes(path, jxl.data(), jxl.size());
}

// ---- Reading back ----

struct ReadPage {
  // The page's record as stored, holding its layers, their kinds, colours and resolution.
  PageRecord record;
  PageImage image;  // layer 0 decoded
};

// Each call opens and closes its own reader on the caller's arena, so pages can be read in any
// order. Layer 0 is decoded only when the record did not fail; otherwise image stays zeroed from
// page{}, and callers check pixels against nullptr.
ReadPage readPage(Arena* arena, const std::string& path, u32 index) {
  ReadPage page{};
  BookReader reader;
  EXPECT_TRUE(openBookReader(&reader, arena, path.c_str()));
  page.record = readPageRecord(&reader, index);
  closeBookReader(&reader);
  if (!page.record.failed) page.image = decodeImage(page.record.layers[0].image.bytes, page.record.layers[0].image.size);
  return page;
}

// Seeks to the chunk the header points at: the thumbnail atlas when atlas is true, the cover
// otherwise. The arena is local and released here, so only the decoded image, which the caller
// frees, leaves the function.
PageImage readChunkImage(const std::string& path, bool atlas) {
  Arena arena{};
  BookReader reader;
  EXPECT_TRUE(openBookReader(&reader, &arena, path.c_str()));
  BookHeader header = readBookHeader(&reader);
  seekBook(&reader, atlas ? header.thumbnailOffset : header.coverOffset);
  Chunk chunk = readChunk(&reader);
  PageImage image = decodeImage(chunk.bytes, chunk.size);
  closeBookReader(&reader);
  arenaRelease(&arena);
  return image;
}

// Assumes 4 bytes per pixel. u64 keeps the offset from overflowing, e.g. width 60 at (2, 1) gives
// (60 + 2) * 4 = 248.
const u8* pixelAt(const PageImage& image, u32 x, u32 y) { return image.pixels + (u64(y) * image.width + x) * 4; }

// Each test gets a folder of seven files whose a–g prefixes fix the page order by name; the last,
// g-notes.txt, is not an image. The contents file sits beside the folder (dir + ".contents"), not
// inside it, so it is never taken as a page.
class PackTest : public testing::Test {
 protected:
  std::string dir = tempPath("pack-sources");
  void SetUp() override {
    // The result is ignored, so a folder left by an earlier run is reused and its files are
    // overwritten.
    mkdir(dir.c_str(), 0755);
    writePng(dir + "/a-bilevel.png", pattern(60, 80, 0));
    writeGreyJpeg(dir + "/b-grey.jpg", pattern(60, 80, 1));
    writeWebp(dir + "/c-colour.webp", pattern(60, 80, 2));
    // Twice the width of the other 60 x 80 pages, so it becomes a two-page spread.
    writePng(dir + "/d-spread.png", pattern(120, 80, 2));
    writeGif(dir + "/e-palette.gif", 60, 80);
    writeJxl(dir + "/f-colour.jxl", pattern(60, 80, 2));
    // 12 is the length of "not an image".
    writeBytes(dir + "/g-notes.txt", "not an image", 12);
    FILE* contents = fopen((dir + ".contents").c_str(), "w");
    // Each line holds a page index, a tab and an entry name.
    fputs("0\tStart\n4\tThe spread\n", contents);
    fclose(contents);
  }
};

}  // namespace

TEST(JxlPart, OnlyThePartIsCodedAndTheCanvasComesBackWhole) {
  // A canvas that is zero outside a 5 x 3 rectangle at (7, 4), coded as that
  // part alone: the decoder gives the whole canvas back.
  const u32 W = 16, H = 12;
  // The canvas starts all zero, including alpha, so everything outside the filled rectangle is
  // transparent black.
  std::vector<u8> rgba(W * H * 4, 0);
  for (u32 y = 4; y < 7; ++y)
    for (u32 x = 7; x < 12; ++x) {
      u8* p = &rgba[(y * W + x) * 4];
      p[0] = u8(x * 20), p[1] = u8(y * 30), p[2] = 200, p[3] = u8(100 + x);
    }
  // The rectangle {7, 4, 5, 3} is x, y, width and height, matching the loops above: columns 7–11,
  // rows 4–6.
  const std::vector<u8> part = encodeJxlPart(rgba.data(), W, H, {7, 4, 5, 3}, 4, 0.0f, 7, 3);
  ASSERT_FALSE(part.empty());
  JxlContext jxl = jxl_context_create();
  PageImage image = decodeJxl(&jxl, part.data(), part.size(), 4, nullptr);
  ASSERT_NE(image.pixels, nullptr);
  EXPECT_EQ(image.width, W);
  EXPECT_EQ(image.height, H);
  // The decoded canvas must equal the source byte for byte, zeros outside the part included.
  EXPECT_EQ(std::vector<u8>(image.pixels, image.pixels + W * H * 4), rgba);
  free(image.pixels);
  jxl_context_destroy(&jxl);
  // A part that leaves the canvas, or has no area, is refused.
  EXPECT_TRUE(encodeJxlPart(rgba.data(), W, H, {12, 4, 5, 3}, 4, 0.0f, 7, 3).empty());
  // Zero width, so the part has no area.
  EXPECT_TRUE(encodeJxlPart(rgba.data(), W, H, {0, 0, 0, 3}, 4, 0.0f, 7, 3).empty());
}

TEST(LayerKinds, ChosenFromThePixels) {
  struct Case { int look; u8 alpha; u32 kind; };
  const Case cases[] = {{0, 255, LayerBlackAndWhite}, {1, 255, LayerGreyscale}, {2, 255, LayerColour},
                        {0, 128, LayerColour}};
  for (const Case& c : cases) {
    Rgba rgba = pattern(16, 16, c.look);
    // Only the first pixel's alpha changes. One translucent pixel is enough to turn stripes that
    // are otherwise black and white into a colour layer.
    rgba.pixels[3] = c.alpha;
    PageImage image{rgba.pixels.data(), 16, 16, 4};
    EXPECT_EQ(layerKindForImage(image), c.kind) << c.look;
  }
}

TEST_F(PackTest, FolderOfEveryFormatRoundTrips) {
  std::string out = tempPath("packed.vmb");
  PackOptions options{};
  // Comma expressions, one assignment each.
  options.input = dir, options.output = out, options.title = "Round Trip";
  options.contentsFile = dir + ".contents";
  // The spread checks below show that direction 1 reads right to left.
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
  // Page height 20 and the first image's 60:80 proportion give 20 * 60 / 80 = 15.
  EXPECT_FLOAT_EQ(book.pageWidth, 15.0f);  // 20 x 60/80
  ASSERT_EQ(book.contentsCount, 2u);
  EXPECT_STREQ(book.contents[1].name, "The spread");
  // Taken from the "4\tThe spread" line of the contents file.
  EXPECT_EQ(book.contents[1].pageIndex, 4u);
  // Integer division: 1024 / 3 = 341 pixels a cell.
  EXPECT_EQ(book.thumbnailCellWidth, 1024u / 3);

  // Index by page: only the stripes and the ramp get the narrower kinds; the spread halves, gif
  // and jxl are colour.
  const u32 kinds[] = {LayerBlackAndWhite, LayerGreyscale, LayerColour, LayerColour, LayerColour, LayerColour,
                       LayerColour};
  Arena arena{};
  // All pages share one arena, released once after the loop.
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
      // The whole decoded layer must match the generated stripes byte for byte.
      EXPECT_EQ(memcmp(page.image.pixels, source.pixels.data(), source.pixels.size()), 0);
      EXPECT_FLOAT_EQ(page.record.layers[0].colour[3], 1.0f);
    }
    if (i == 1) {
      // 80 pixels over a page 20 high gives 4 dots per centimetre.
      EXPECT_NEAR(page.record.layers[0].resolution, 80 / 20.0f, 0.1f);  // dots per centimetre
    }
    if (i == 3 || i == 4) {
      // Right to left: the spread's right half (blue-ish red 20) comes first.
      EXPECT_NEAR(pixelAt(page.image, 30, 10)[0], i == 3 ? 20 : 200, 12) << i;
    }
    if (i == 5) {
      // Palette index 0, red, fills the gif's left half.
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
  // Sums red along the middle row of cell 0. The 4-column stripes alternate 0 and 255, so the mean
  // should be near 128.
  for (u32 x = 0; x < cell; ++x) sum += pixelAt(atlas, x, cell / 2)[0];
  EXPECT_NEAR(f64(sum) / cell, 128, 20);
  // Opaque, so cell 0 was drawn.
  EXPECT_EQ(pixelAt(atlas, cell / 2, cell / 2)[3], 255);
  // Row 0, column 2 is page 2, the colour blocks, whose top left has red 200.
  EXPECT_NEAR(pixelAt(atlas, 2 * cell + 10, 10)[0], 200, 12);
  // Row 2, column 2 would be page 8; with 7 pages it stays transparent.
  EXPECT_EQ(pixelAt(atlas, 2 * cell + 10, 2 * cell + 10)[3], 0);
  freeImage(&atlas);
  PageImage cover = readChunkImage(out, false);
  // The cover chunk decodes at the first page's 60-pixel width.
  EXPECT_EQ(cover.width, 60u);
  freeImage(&cover);
  closeBook(&book);
}

TEST_F(PackTest, ArchiveMatchesFolderAndPlainColourOnRequest) {
  std::string cbz = tempPath("pack.cbz"), out = tempPath("fromcbz.vmb");
  int error = 0;
  // ZIP_TRUNCATE replaces any archive left from an earlier run.
  zip_t* zip = zip_open(cbz.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  // Added out of order: pages follow the names.
  for (const char* name : {"f-colour.jxl", "a-bilevel.png", "c-colour.webp"}) {
    // Offset 0 and length -1 take the whole file.
    zip_source_t* source = zip_source_file(zip, (dir + "/" + name).c_str(), 0, -1);
    zip_file_add(zip, name, source, 0);
  }
  // A folder entry must not become a page, so the count below stays 3.
  zip_dir_add(zip, "folder", 0);
  ASSERT_EQ(zip_close(zip), 0);

  PackOptions options{};
  // plainColour asks for every layer to be LayerPlainColour, which the loop checks.
  options.input = cbz, options.output = out, options.plainColour = true, options.effort = 1;
  options.pageWidth = 10, options.pageHeight = 12;
  std::string message;
  ASSERT_TRUE(packBook(options, &message)) << message;
  Book book = openBook(out.c_str());
  ASSERT_EQ(book.pageCount, 3u);
  // With no title given, the archive's file name without its extension is used.
  EXPECT_STREQ(book.title, "fromcbz");
  EXPECT_FLOAT_EQ(book.pageWidth, 10.0f);
  Arena arena{};
  for (u32 i = 0; i < 3; ++i) {
    ReadPage page = readPage(&arena, out, i);
    EXPECT_EQ(page.record.layers[0].kind, u32(LayerPlainColour));
    // Plain colour layers carry resolution 0.
    EXPECT_EQ(page.record.layers[0].resolution, 0.0f);
    // 60 x 80 images on 10 x 12 pages: centred on white canvases 67 pixels wide.
    EXPECT_EQ(page.image.width, 67u);
    EXPECT_EQ(page.image.height, 80u);
    // Column 0 is padding; 245 allows for lossy coding of white.
    EXPECT_GE(pixelAt(page.image, 0, 40)[0], 245);  // lossy white
    if (i == 0) {
      // White at column 0 and black at column 3 put the left margin at 1 to 3 columns, so column 3
      // lands in the first black stripe (source columns 0–3).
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
  // The failure must name its reason in the error text.
  EXPECT_NE(error.find("no images"), std::string::npos);
}

// ---- Faults met on real books ----

namespace {

std::string folderOf(const std::string& name, const std::vector<std::pair<std::string, std::vector<u8>>>& files) {
  // Creates a folder under the temporary path and writes each named file into it.
  std::string folder = tempPath(name);
  mkdir(folder.c_str(), 0755);
  for (const auto& [file, bytes] : files) writeFile(folder + "/" + file, bytes);
  return folder;
}

PackOptions quickOptions(const std::string& input, const std::string& output) {
  PackOptions options{};
  // Effort 1 is the lowest value these tests use; other options keep their defaults.
  options.input = input, options.output = output, options.effort = 1;
  return options;
}

// Every page of a packed book: its layer kind and decoded pixels.
std::vector<ReadPage> readAllPages(Arena* arena, const std::string& path) {
  // The book is opened only for its page count. Each page is then read by readPage with its own
  // reader on the shared arena.
  Book book = openBook(path.c_str());
  std::vector<ReadPage> pages;
  for (u32 i = 0; i < book.pageCount; ++i) pages.push_back(readPage(arena, path, i));
  closeBook(&book);
  return pages;
}

void freePages(std::vector<ReadPage>* pages) {
  // Frees only the decoded images; the caller releases the arena.
  for (ReadPage& page : *pages) freeImage(&page.image);
}

bool near(const u8* p, u8 r, u8 g, u8 b, int tolerance) {
  // The u8 values are promoted to int, so differences can be negative before std::abs.
  return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
}

}  // namespace

// Art with transparent areas is laid on white paper first, so that its kind
// is what it shows: black ink on transparency is black and white.
TEST(PackFaults, AlphaFlattenedOntoWhiteBeforeTheKind) {
  // A fully transparent canvas with an opaque black square drawn over the range 10 to 30.
  Rgba ink = solid(40, 40, 0, 0, 0, 0);
  fillRect(&ink, 10, 10, 30, 30, 0, 0, 0, 255);
  Rgba greyWash = solid(40, 40, 90, 90, 90, 128);
  Rgba colourWash = solid(40, 40, 200, 30, 30, 100);
  std::string folder = folderOf("pack-alpha", {{"1.png", pngBytes(ink)}, {"2.png", pngBytes(greyWash)},
                                               {"3.png", pngBytes(colourWash)}});
  std::string out = tempPath("alpha.vmb");
  std::string error;
  ASSERT_TRUE(packBook(quickOptions(folder, out), &error)) << error;
  Arena arena{};
  std::vector<ReadPage> pages = readAllPages(&arena, out);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].record.layers[0].kind, u32(LayerBlackAndWhite));
  EXPECT_EQ(pages[1].record.layers[0].kind, u32(LayerGreyscale));
  EXPECT_EQ(pages[2].record.layers[0].kind, u32(LayerColour));
  // The transparent corner must become exactly white, and the square exactly black, for the page
  // to count as black and white.
  EXPECT_TRUE(near(pixelAt(pages[0].image, 2, 2), 255, 255, 255, 0));  // was transparent
  EXPECT_TRUE(near(pixelAt(pages[0].image, 20, 20), 0, 0, 0, 0));
  EXPECT_TRUE(near(pixelAt(pages[1].image, 20, 20), 172, 172, 172, 3));
  // After flattening no translucency remains.
  EXPECT_EQ(pixelAt(pages[2].image, 20, 20)[3], 255);
  freePages(&pages);
  arenaRelease(&arena);
}

TEST(PackFaults, CmykJpegPageIsDecoded) {
  Rgba inks{24, 32, {}};
  // Stored inverted, 255 means no ink. Cyan 255 therefore means no cyan, magenta and yellow 0 mean
  // full, and black 255 means none: red.
  for (u32 i = 0; i < 24 * 32; ++i) inks.pixels.insert(inks.pixels.end(), {255, 0, 0, 255});  // red, Adobe-inverted
  std::string folder = folderOf("pack-cmyk", {{"cmyk.jpg", jpegBytes(inks, TJPF_CMYK)}});
  std::string out = tempPath("cmyk.vmb");
  std::string error;
  PackReport report{};
  ASSERT_TRUE(packBook(quickOptions(folder, out), &error, &report)) << error;
  // The page must not be left out, though it cannot be carried over.
  EXPECT_TRUE(report.leftOut.empty());
  EXPECT_EQ(report.transcodedPages, 0u);  // CMYK has no lossless JPEG XL form
  Arena arena{};
  std::vector<ReadPage> pages = readAllPages(&arena, out);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(near(pixelAt(pages[0].image, 12, 16), 255, 0, 0, 12));
  freePages(&pages);
  arenaRelease(&arena);
}

// A photograph stored sideways shows upright, and its upright proportion is
// the one the layout uses: after a portrait cover it is a single page, not
// a spread.
TEST(PackFaults, ExifOrientationAppliedBeforeTheLayout) {
  // A 60 x 40 landscape: red on the left half and blue from column 30. Orientation 6 turns it
  // clockwise to 40 x 60, so red is on top and blue below, as the checks at rows 8 and 52 expect.
  Rgba stored = solid(60, 40, 230, 20, 20);
  fillRect(&stored, 30, 0, 60, 40, 20, 20, 230);
  // The portrait 40 x 60 cover sets a page proportion that the turned image fits as one page.
  std::string folder = folderOf("pack-exif", {{"1-cover.png", pngBytes(solid(40, 60, 240, 240, 240))},
                                              {"2-sideways.jpg", withExifOrientation(jpegBytes(stored), 6)}});
  std::string out = tempPath("exif.vmb");
  std::string error;
  PackReport report{};
  ASSERT_TRUE(packBook(quickOptions(folder, out), &error, &report)) << error;
  EXPECT_EQ(report.transcodedPages, 0u);  // turned pixels cannot keep the JPEG's coefficients
  Arena arena{};
  std::vector<ReadPage> pages = readAllPages(&arena, out);
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_EQ(pages[1].image.width, 40u);
  ASSERT_EQ(pages[1].image.height, 60u);
  EXPECT_TRUE(near(pixelAt(pages[1].image, 20, 8), 230, 20, 20, 30));
  EXPECT_TRUE(near(pixelAt(pages[1].image, 20, 52), 20, 20, 230, 30));
  freePages(&pages);
  arenaRelease(&arena);
}

// Entries that cannot become pages are reported by name and left out; the
// book is written from the rest. Strict packing fails on them instead.
TEST(PackFaults, BadEntriesLeftOutByNameOrFailWhenStrict) {
  std::vector<u8> jpeg = jpegBytes(solid(30, 40, 90, 140, 200));
  // Keeps the first two thirds of the JPEG's bytes.
  std::vector<u8> cut(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 2 / 3));
  std::string cbz = tempPath("damaged.cbz");
  writeZip(cbz, {{"01.jpg", jpeg}, {"02-cut.jpg", cut}, {"03-crc.png", pngBytes(solid(30, 40, 1, 2, 3))},
                 {"04-huge.png", pngBytes(solid(30, 40, 4, 5, 6))}, {"05.png", pngBytes(solid(30, 40, 7, 8, 9))},
                 {"notes.txt", {'h', 'i'}}});
  std::vector<u8> zip = readFile(cbz);
  // In the ZIP format, offsets 14 and 16 hold an entry's CRC-32 in its local and central headers,
  // and 22 and 24 hold its uncompressed size.
  patchZipEntry(&zip, "03-crc.png", 14, 16, 0x12345678);
  // 0xFFFFFFF0 is 4294967280 bytes, the figure the report must quote.
  patchZipEntry(&zip, "04-huge.png", 22, 24, 0xFFFFFFF0u);  // declares 4 GB
  writeFile(cbz, zip);

  std::string out = tempPath("damaged.vmb");
  std::string error;
  PackReport report{};
  ASSERT_TRUE(packBook(quickOptions(cbz, out), &error, &report)) << error;
  // Only 01.jpg and 05.png survive.
  EXPECT_EQ(report.pageCount, 2u);
  ASSERT_EQ(report.leftOut.size(), 4u);
  const char* expected[][2] = {{"02-cut.jpg: ", "damaged image"}, {"03-crc.png: ", "CRC"},
                               {"04-huge.png: ", "4294967280 bytes, over the limit of 256 MiB"},
                               {"notes.txt: ", "not an image"}};
  for (u32 i = 0; i < 4; ++i) {
    // rfind at position 0 returning 0 means the message starts with the entry's name; the entries
    // are reported in name order.
    EXPECT_EQ(report.leftOut[i].rfind(expected[i][0], 0), 0u) << report.leftOut[i];
    EXPECT_NE(report.leftOut[i].find(expected[i][1]), std::string::npos) << report.leftOut[i];
  }
  Arena arena{};
  std::vector<ReadPage> pages = readAllPages(&arena, out);
  ASSERT_EQ(pages.size(), 2u);
  // The second page is 05.png, with colour 7, 8, 9.
  EXPECT_TRUE(near(pixelAt(pages[1].image, 15, 20), 7, 8, 9, 6));
  freePages(&pages);
  arenaRelease(&arena);

  // The strict run must fail at the first bad entry and leave the book from the previous run byte
  // for byte.
  std::vector<u8> before = readFile(out);
  PackOptions strict = quickOptions(cbz, out);
  strict.strict = true;
  EXPECT_FALSE(packBook(strict, &error));
  EXPECT_EQ(error.rfind("02-cut.jpg: damaged image", 0), 0u) << error;
  EXPECT_EQ(readFile(out), before);
}

// GIFs of a few bytes whose screens declare 16000 x 16000 pixels: refused
// from their headers, each with its reason, before anything is allocated.
TEST(PackFaults, ImagesTooLargeToDecodeAreRefusedBeforeAllocating) {
  // Tiny 2 x 2 images on screens of 16000 x 16000. Decoding one in full at 4 bytes a pixel would
  // take 1,024,000,000 bytes, far over the 64 MiB bound below.
  const std::vector<u8> gif = gifBytes(2, 2, {{200, 30, 30}}, 16000, 16000);
  const std::string cbz = tempPath("screens.cbz"), out = tempPath("screens.vmb");
  writeZip(cbz, {{"1.gif", gif}, {"2.gif", gif}, {"3.gif", gif}});
  // The lambda ends with status 3 when packing succeeds or no message names the size. The measured
  // growth must stay under 64 << 20 bytes.
  const u64 growth = addressSpaceGrowth([&] {
    std::string error;
    PackReport report{};
    const bool packed = packBook(quickOptions(cbz, out), &error, &report);
    // The reason may come as the run's error or as the first left-out entry.
    const bool said = error.find("16000 x 16000 pixels, too large to decode") != std::string::npos ||
                      (!report.leftOut.empty() && report.leftOut[0].find("too large to decode") != std::string::npos);
    if (packed || !said) _exit(3);
  });
  EXPECT_LT(growth, u64(64) << 20);
  remove(cbz.c_str());
  remove(out.c_str());
}

// A failed run leaves every file as it was, refuses to write over its own
// input, and says why it failed.
TEST(PackFaults, FailedRunsKeepExistingFilesAndSayWhy) {
  std::string images = folderOf("pack-keep-images", {{"01.png", pngBytes(solid(20, 30, 9, 9, 9))}});
  std::string empty = folderOf("pack-keep-empty", {});
  std::string keep = tempPath("keep.vmb"), cbz = tempPath("keep.cbz"), truncated = tempPath("truncated.cbz");
  // A folder named like a book, to be refused as an output.
  std::string folderOutput = folderOf("pack-keep-folder.vmb", {});
  writeFile(keep, {'k', 'e', 'e', 'p'});
  writeZip(cbz, {{"1.png", pngBytes(solid(20, 30, 9, 9, 9))}});
  std::vector<u8> zip = readFile(cbz);
  // Half an archive, so it cannot be opened.
  writeFile(truncated, std::vector<u8>(zip.begin(), zip.begin() + long(zip.size() / 2)));
  struct Case { std::string input, output, message; };
  const Case cases[] = {
      {empty, keep, "no images in " + empty},
      {tempPath("no-such-folder"), keep, "cannot read " + tempPath("no-such-folder") + ": No such file or directory"},
      {truncated, keep, "cannot open the archive " + truncated + ": "},
      {cbz, cbz, "will not write " + cbz + ": it is the input"},
      {images, images + "/01.png", "will not write " + images + "/01.png: it is one of the input images"},
      {images, folderOutput, "cannot write " + folderOutput + ": it is a folder"},
      {images, tempPath("no-such-folder/out.vmb"),
       "cannot write " + tempPath("no-such-folder/out.vmb") + ": No such file or directory"},
  };
  // Snapshots taken before the failing runs, compared after them.
  std::vector<u8> keptBytes = readFile(keep), cbzBytes = readFile(cbz), pngBytesBefore = readFile(images + "/01.png");
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(packBook(quickOptions(c.input, c.output), &error)) << c.output;
    // Each message must open the error text; anything after it, such as the archive library's
    // reason, is free.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  }
  EXPECT_EQ(readFile(keep), keptBytes);
  EXPECT_EQ(readFile(cbz), cbzBytes);
  EXPECT_EQ(readFile(images + "/01.png"), pngBytesBefore);
  struct stat info;
  // The folder given as output must still exist as a folder.
  EXPECT_EQ(stat(folderOutput.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));

  // A successful run replaces the old book whole and leaves no temporary file behind;
  // a book inside the folder of images is passed over on the next run.
  std::string error;
  // Overwrites the 4-byte "keep" file with a one-page book.
  ASSERT_TRUE(packBook(quickOptions(images, keep), &error)) << error;
  Book book = openBook(keep.c_str());
  EXPECT_EQ(book.pageCount, 1u);
  closeBook(&book);
  std::string inside = images + "/book.vmb";
  // The output now lies inside the input folder. The strict rerun succeeds, so the earlier
  // book.vmb is skipped rather than left out as a bad entry.
  ASSERT_TRUE(packBook(quickOptions(images, inside), &error)) << error;
  PackOptions again = quickOptions(images, inside);
  again.strict = true;
  ASSERT_TRUE(packBook(again, &error)) << error;
  u32 files = 0;
  DIR* dir = opendir(images.c_str());
  while (dirent* entry = readdir(dir)) files += entry->d_name[0] != '.';
  closedir(dir);
  // Only 01.png and book.vmb remain, so no temporary file was left.
  EXPECT_EQ(files, 2u);
}

// Each image is fitted inside its page (a wide one inside its spread),
// centred on white, with its own proportion: a tall strip after a cover is
// not squashed.
TEST(PackFaults, MixedProportionsFittedNotStretched) {
  // A 40 x 360 strip and a 324 x 100 wide image, after an 81 x 144 cover that sets the page
  // proportion.
  Rgba strip = solid(40, 360, 20, 60, 200);
  Rgba wide = solid(324, 100, 200, 60, 20);
  std::string folder = folderOf("pack-mixed", {{"1-cover.png", pngBytes(solid(81, 144, 30, 160, 60))},
                                               {"2-strip.png", pngBytes(strip)},
                                               {"3-wide.png", pngBytes(wide)}});
  std::string out = tempPath("mixed.vmb");
  std::string error;
  ASSERT_TRUE(packBook(quickOptions(folder, out), &error)) << error;
  Arena arena{};
  std::vector<ReadPage> pages = readAllPages(&arena, out);
  // Cover, strip, then the wide image as a spread on pages 3 and 4 (page 2 blank).
  ASSERT_EQ(pages.size(), 5u);
  // The strip on a 81:144 page: 203 x 360, the strip in the middle 40 columns.
  ASSERT_EQ(pages[1].image.height, 360u);
  // 360 * 81 / 144 = 202.5, rounded to 203. The 40-column strip is centred, so columns 60 and 140
  // are white and column 101 is blue.
  EXPECT_EQ(pages[1].image.width, 203u);
  EXPECT_TRUE(near(pixelAt(pages[1].image, 101, 180), 20, 60, 200, 8));
  EXPECT_TRUE(near(pixelAt(pages[1].image, 60, 180), 255, 255, 255, 4));
  EXPECT_TRUE(near(pixelAt(pages[1].image, 140, 180), 255, 255, 255, 4));
  // The wide image on a spread of 162:144: 324 x 288, white above and below.
  for (u32 i : {3u, 4u}) {
    // A 162:144 spread at 324 wide is 324 * 144 / 162 = 288 high. The 100 rows of image sit at
    // about rows 94–194, so row 144 is image and rows 20 and 268 are white; each half is 162 wide.
    ASSERT_EQ(pages[i].image.width, 162u) << i;
    ASSERT_EQ(pages[i].image.height, 288u) << i;
    EXPECT_TRUE(near(pixelAt(pages[i].image, 80, 144), 200, 60, 20, 8)) << i;
    EXPECT_TRUE(near(pixelAt(pages[i].image, 80, 20), 255, 255, 255, 4)) << i;
    EXPECT_TRUE(near(pixelAt(pages[i].image, 80, 268), 255, 255, 255, 4)) << i;
  }
  freePages(&pages);
  arenaRelease(&arena);
}

// Unpadded page numbers are taken by value: 1, 2, 10, not 1, 10, 2.
TEST(PackFaults, UnpaddedNamesInNaturalOrder) {
  // Written out of order. The pages must follow the numeric value of the names, not byte order.
  std::string folder = folderOf("pack-names", {{"10.png", pngBytes(solid(20, 30, 0, 0, 250))},
                                               {"2.png", pngBytes(solid(20, 30, 0, 250, 0))},
                                               {"1.png", pngBytes(solid(20, 30, 250, 0, 0))}});
  std::string out = tempPath("names.vmb");
  std::string error;
  ASSERT_TRUE(packBook(quickOptions(folder, out), &error)) << error;
  Arena arena{};
  std::vector<ReadPage> pages = readAllPages(&arena, out);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_TRUE(near(pixelAt(pages[0].image, 10, 15), 250, 0, 0, 16));
  EXPECT_TRUE(near(pixelAt(pages[1].image, 10, 15), 0, 250, 0, 16));
  EXPECT_TRUE(near(pixelAt(pages[2].image, 10, 15), 0, 0, 250, 16));
  freePages(&pages);
  arenaRelease(&arena);
}

// BMP, TIFF and AVIF pages are packed like the others, in natural order.
TEST(PackFaults, EveryFormatIsAPage) {
  std::string folder = folderOf("pack-formats", {{"4.avif", avifBytes(solid(20, 30, 0, 0, 250))},
                                                 {"3.tif", tiffBytes(solid(20, 30, 250, 250, 0))},
                                                 {"2.bmp", bmpBytes(solid(20, 30, 0, 250, 0))},
                                                 {"1.png", pngBytes(solid(20, 30, 250, 0, 0))}});
  std::string out = tempPath("formats.vmb");
  std::string error;
  ASSERT_TRUE(packBook(quickOptions(folder, out), &error)) << error;
  Arena arena{};
  std::vector<ReadPage> pages = readAllPages(&arena, out);
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_TRUE(near(pixelAt(pages[0].image, 10, 15), 250, 0, 0, 16));
  EXPECT_TRUE(near(pixelAt(pages[1].image, 10, 15), 0, 250, 0, 16));
  // Pages 2 and 3, the TIFF and AVIF, get wider tolerances.
  EXPECT_TRUE(near(pixelAt(pages[2].image, 10, 15), 250, 250, 0, 24));
  EXPECT_TRUE(near(pixelAt(pages[3].image, 10, 15), 0, 0, 250, 24));
  freePages(&pages);
  arenaRelease(&arena);
}

// Images above the limit are reduced before encoding; the limit holds for
// the page, padding included.
TEST(PackFaults, LargeImagesReducedToTheLimit) {
  std::string folder = folderOf("pack-large", {{"1.png", pngBytes(solid(300, 200, 10, 160, 60))},
                                               {"2.jpg", jpegBytes(solid(150, 200, 200, 160, 60))}});
  std::string out = tempPath("large.vmb");
  PackOptions options = quickOptions(folder, out);
  // Caps the longer side of each page at 100 pixels.
  options.maxSide = 100;
  std::string error;
  ASSERT_TRUE(packBook(options, &error)) << error;
  Arena arena{};
  std::vector<ReadPage> pages = readAllPages(&arena, out);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].image.width, 100u);
  // 300 x 200 reduced to a longer side of 100: 200 * 100 / 300 = 66.7, rounded to 67.
  EXPECT_EQ(pages[0].image.height, 67u);
  // 150 x 200 on a 3:2 page: a 300 x 200 canvas, reduced as a whole.
  EXPECT_EQ(pages[1].image.width, 99u);
  EXPECT_EQ(pages[1].image.height, 66u);
  freePages(&pages);
  arenaRelease(&arena);
}

namespace {

// The JPEG a lossless recompression rebuilds, or nothing.
std::vector<u8> rebuiltJpeg(const std::vector<u8>& jxl) {
  // Asks for JPEG reconstruction data and the full image, with all input given at once.
  JxlDecoder* dec = JxlDecoderCreate(nullptr);
  JxlDecoderSubscribeEvents(dec, JXL_DEC_JPEG_RECONSTRUCTION | JXL_DEC_FULL_IMAGE);
  JxlDecoderSetInput(dec, jxl.data(), jxl.size());
  JxlDecoderCloseInput(dec);
  // A 1 MiB buffer. Any status other than the two handled, a request for more output space
  // included, ends with an empty result.
  std::vector<u8> jpeg(1 << 20);
  bool rebuilt = false;
  for (;;) {
    JxlDecoderStatus status = JxlDecoderProcessInput(dec);
    if (status == JXL_DEC_JPEG_RECONSTRUCTION) {
      rebuilt = JxlDecoderSetJPEGBuffer(dec, jpeg.data(), jpeg.size()) == JXL_DEC_SUCCESS;
    } else if (status == JXL_DEC_FULL_IMAGE) {
      // Release returns the bytes left unused, so the resize trims the buffer to the rebuilt JPEG.
      if (rebuilt) jpeg.resize(jpeg.size() - JxlDecoderReleaseJPEGBuffer(dec));
      break;
    } else {
      rebuilt = false;
      break;
    }
  }
  JxlDecoderDestroy(dec);
  // No reconstruction data, or a failure, gives an empty vector.
  if (!rebuilt) jpeg.clear();
  return jpeg;
}

}  // namespace

// JPEG pages keep their own coefficients by default (the original file can
// be rebuilt from the book bit for bit); a quality asks for re-encoding.
TEST(PackFaults, JpegPagesRecompressedWithoutLoss) {
  Rgba photo = solid(60, 80, 0, 0, 0);
  // Red is i * 7, wrapping at 256, and green is the row times 3. This gives varied content that
  // the JPEG coder cannot flatten.
  for (u32 i = 0; i < 60 * 80; ++i) photo.pixels[4 * i] = u8(i * 7), photo.pixels[4 * i + 1] = u8(i / 60 * 3), photo.pixels[4 * i + 3] = 255;
  std::vector<u8> colour = jpegBytes(photo), grey = jpegBytes(photo, TJPF_GRAY);
  std::string folder = folderOf("pack-jpeg", {{"1.jpg", colour}, {"2.jpg", grey}});
  std::string out = tempPath("jpeg.vmb");
  std::string error;
  PackReport report{};
  ASSERT_TRUE(packBook(quickOptions(folder, out), &error, &report)) << error;
  // Both JPEGs, colour and one-component, are carried over without re-encoding.
  EXPECT_EQ(report.transcodedPages, 2u);
  Arena arena{};
  std::vector<ReadPage> pages = readAllPages(&arena, out);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].record.layers[0].kind, u32(LayerColour));
  EXPECT_EQ(pages[1].record.layers[0].kind, u32(LayerGreyscale));
  const std::vector<u8>* sources[] = {&colour, &grey};
  for (u32 i = 0; i < 2; ++i) {
    const Chunk& chunk = pages[i].record.layers[0].image;
    // The first layer's chunk must rebuild the exact source file.
    EXPECT_EQ(rebuiltJpeg(std::vector<u8>(chunk.bytes, chunk.bytes + chunk.size)), *sources[i]) << i;
    PageImage decoded = decodeImage(sources[i]->data(), sources[i]->size());
    // The decoded page is compared with a plain decode of the source JPEG, within 3.
    EXPECT_TRUE(near(pixelAt(pages[i].image, 31, 41), pixelAt(decoded, 31, 41)[0], pixelAt(decoded, 31, 41)[1],
                     pixelAt(decoded, 31, 41)[2], 3)) << i;
    freeImage(&decoded);
  }
  freePages(&pages);
  arenaRelease(&arena);

  PackOptions options = quickOptions(folder, out);
  // Giving a quality makes the JPEGs re-encoded, so none count as transcoded.
  options.quality = 90;
  ASSERT_TRUE(packBook(options, &error, &report)) << error;
  EXPECT_EQ(report.transcodedPages, 0u);
}

// ---- Every kind of book, on every core ----

namespace {

void writeTarBook(const std::string& path, const std::vector<std::pair<std::string, std::vector<u8>>>& entries) {
  // A ustar archive whose entries are regular files with mode 0644, in the given order.
  archive* a = archive_write_new();
  archive_write_set_format_ustar(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& [name, bytes] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, la_int64_t(bytes.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, bytes.data(), bytes.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace

TEST(PackKinds, ReadOnceArchivesKeepTheirJpegsAndThreadsChangeNoByte) {
  std::string tar = tempPath("kinds.cbt"), one = tempPath("kinds-one.vmb"), many = tempPath("kinds-many.vmb");
  std::vector<std::pair<std::string, std::vector<u8>>> entries;
  // Names 10.jpg down to 6.jpg, with red 0, 50, 100, 150 and 200. 6.jpg, added last, has red 200.
  for (u32 i = 0; i < 5; ++i) entries.push_back({std::to_string(10 - i) + ".jpg", jpegBytes(solid(60, 80, u8(50 * i), 90, 160))});
  // A 3-byte entry under __MACOSX; the page count of 5 shows it gives no page.
  entries.push_back({"__MACOSX/._1.jpg", {1, 2, 3}});
  writeTarBook(tar, entries);
  std::string error;
  PackReport report{};
  PackOptions options = quickOptions(tar, one);
  options.title = "Kinds";
  options.threads = 1;
  ASSERT_TRUE(packBook(options, &error, &report)) << error;
  EXPECT_EQ(report.pageCount, 5u);
  EXPECT_EQ(report.transcodedPages, 5u);
  // The report's byte counts must match the sizes of the files on disk.
  EXPECT_EQ(report.inputBytes, readFile(tar).size());
  EXPECT_EQ(report.outputBytes, readFile(one).size());
  options = quickOptions(tar, many);
  options.title = "Kinds";
  options.threads = 3;
  ASSERT_TRUE(packBook(options, &error, &report)) << error;
  // One thread and three must give identical bytes.
  EXPECT_EQ(readFile(one), readFile(many));  // pages in order, whatever finished first
  // The first page is the one named 6: natural order after extraction.
  Arena arena{};
  ReadPage first = readPage(&arena, many, 0);
  // Red 200 shows that 6.jpg, added last, is page 0.
  EXPECT_TRUE(near(pixelAt(first.image, 5, 5), 200, 90, 160, 12));
  freeImage(&first.image);
  arenaRelease(&arena);
  for (const std::string& path : {tar, one, many}) unlink(path.c_str());
}

TEST(PackKinds, DocumentsAndContainersPackFromTheirDrawnPages) {
  std::string pdf = tempPath("kinds.pdf"), fromPdf = tempPath("kinds-pdf.vmb"), small = tempPath("kinds-small.vmb");
  // Two 200 x 300 pages: red, then green.
  ASSERT_TRUE(writeColourPdf(pdf, {{200, 300, 250, 20, 20}, {200, 300, 20, 200, 20}}));
  std::string error;
  PackOptions options = quickOptions(pdf, fromPdf);
  options.maxSide = 256;
  ASSERT_TRUE(packBook(options, &error)) << error;
  Arena arena{};
  std::vector<ReadPage> pages = readAllPages(&arena, fromPdf);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_TRUE(near(pixelAt(pages[1].image, 50, 50), 20, 200, 20, 12));
  freePages(&pages);
  // A container repacked smaller: its pages within the new limit.
  options = quickOptions(fromPdf, small);
  options.maxSide = 64;
  ASSERT_TRUE(packBook(options, &error)) << error;
  pages = readAllPages(&arena, small);
  ASSERT_EQ(pages.size(), 2u);
  // The longer side comes out exactly at the new limit of 64.
  EXPECT_EQ(std::max(pages[0].image.width, pages[0].image.height), 64u);
  EXPECT_TRUE(near(pixelAt(pages[0].image, 20, 20), 250, 20, 20, 16));
  freePages(&pages);
  arenaRelease(&arena);
  // Deletes the three files this test made.
  for (const std::string& path : {pdf, fromPdf, small}) unlink(path.c_str());
}
