// The book drawn for real on the headless renderer: the sample book's page
// images land where they belong at a spread, a leaf in mid-turn covers part of
// it, a right-to-left book is mirrored, and unloaded pages show their fall-backs,
// the atlas the thumbnail builder makes among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/gpu_libraries.h"

#include "books/book.h"
#include "books/container.h"
#include "books/thumbnails.h"
#include "platform/task.h"
#include "render/passes.h"
#include "scene/draw.h"

namespace {

constexpr u32 kWidth = 560, kHeight = 400;  // exactly one spread of 14 x 20 pages
constexpr f32 kBackground[4] = {0.2f, 0.2f, 0.2f, 1.0f};

// Decoded page image kept on the CPU as the reference, and its four sizes on the GPU.
struct LoadedPage {
  PageImage image;
  GpuTexture levels[4];
};

struct Rgb {
  f32 r, g, b;
};

struct BookDrawTest : ::testing::Test {
  Renderer* renderer = nullptr;
  JxlContext jxl{};
  RenderResources* resources = nullptr;
  BookModel model{};
  Book book{};
  ReadingState reading{};
  Camera camera{};
  std::vector<LoadedPage> loaded;

  void SetUp() override {
    const char* dir = getenv("VD_BUILD_DIR");
    if (!dir) dir = VD_DEFAULT_BUILD_DIR;
    const std::string path = std::string(dir) + "/sample.vmb";
    book = openBook(path.c_str());
    ASSERT_EQ(book.pageCount, 11u) << "the sample book " << path;
    renderer = renderer_create_headless(kWidth, kHeight, kBackground, true);
    ASSERT_NE(renderer, nullptr) << "no Vulkan 1.3 device";
    keepVulkanLibrariesLoaded();
    jxl = jxl_context_create();
    resources = render_resources_create(renderer, &jxl);
    ASSERT_NE(resources, nullptr);
    book_model_create(&model);
    loaded.resize(book.pageCount);
  }

  void TearDown() override {
    if (resources) {
      for (LoadedPage& page : loaded) {
        free(page.image.pixels);
        for (GpuTexture& level : page.levels) context_defer_release(resources->mainContext, &level);
      }
      render_resources_destroy(resources);
    }
    u32 messages = renderer ? renderer_validation_messages(renderer) : 0;
    if (renderer) renderer_destroy(renderer);
    jxl_context_destroy(&jxl);
    book_model_destroy(&model);
    readingStateClose(&reading);
    closeBook(&book);
    EXPECT_EQ(messages, 0u) << "the validation layers reported problems";
  }

  // Decodes the page's first layer, uploads it with its three halvings and
  // hands it to the page as the page loader would.
  void load(u32 index) {
    Arena arena{};
    BookReader reader{};
    ASSERT_TRUE(openBookReader(&reader, &arena, book.path));
    PageRecord record = readPageRecord(&reader, index);
    closeBookReader(&reader);
    ASSERT_EQ(record.failed, 0);
    const LayerRecord& layer = record.layers[0];
    LoadedPage& page = loaded[index];
    page.image = decodeJxl(&jxl, layer.image.bytes, layer.image.size, channelsForLayerKind(layer.kind), nullptr);
    arenaRelease(&arena);
    ASSERT_NE(page.image.pixels, nullptr);
    const TextureKind kind = page.image.channels == 4 ? TextureRgba8 : TextureR8;
    const f32 clear[4] = {0, 0, 0, 0};
    page.levels[0] = texture_create(renderer, resources->mainContext, page.image.width, page.image.height, kind, clear);
    texture_upload(renderer, resources->mainContext, &page.levels[0], page.image.pixels);
    texture_halve_levels(resources, resources->mainContext, page.levels, 4);
    BookPage& target = book.pages[index];
    for (u32 c = 0; c < 4; ++c) target.paperColour[c] = record.paperColour[c];
    target.layers[0].kind = layer.kind;
    target.layers[0].resolution = layer.resolution;
    for (u32 l = 0; l < 4; ++l) target.layers[0].textures[l] = page.levels[l];
    target.layerCount = 1;
  }

  // Puts the images of two loaded pages side by side as the first page's one
  // double-width image; the second page gives its textures back.
  void joinAsSpread(u32 left, u32 right) {
    LoadedPage& a = loaded[left];
    LoadedPage& b = loaded[right];
    ASSERT_EQ(a.image.height, b.image.height);
    ASSERT_EQ(a.image.channels, b.image.channels);
    const u32 c = a.image.channels, w = a.image.width + b.image.width, h = a.image.height;
    u8* pixels = static_cast<u8*>(malloc(size_t(w) * h * c));
    for (u32 y = 0; y < h; ++y) {
      memcpy(pixels + size_t(y) * w * c, a.image.pixels + size_t(y) * a.image.width * c, size_t(a.image.width) * c);
      memcpy(pixels + (size_t(y) * w + a.image.width) * c, b.image.pixels + size_t(y) * b.image.width * c,
             size_t(b.image.width) * c);
    }
    for (LoadedPage* page : {&a, &b}) {
      free(page->image.pixels);
      page->image = {};
      for (GpuTexture& level : page->levels) context_defer_release(resources->mainContext, &level);
    }
    book.pages[right].layerCount = 0;
    a.image = {pixels, w, h, c};
    const f32 clear[4] = {0, 0, 0, 0};
    a.levels[0] = texture_create(renderer, resources->mainContext, w, h, c == 4 ? TextureRgba8 : TextureR8, clear);
    texture_upload(renderer, resources->mainContext, &a.levels[0], pixels);
    texture_halve_levels(resources, resources->mainContext, a.levels, 4);
    for (u32 l = 0; l < 4; ++l) book.pages[left].layers[0].textures[l] = a.levels[l];
  }

  void open(u32 pageIndex, i32 direction) {
    book.direction = direction;
    const i32 noBookmarks[3] = {-1, -1, -1};
    readingStateOpen(&reading, book.pageCount, pageIndex, direction, noBookmarks);
    cameraOpenBook(&camera, book.pageWidth, book.pageHeight);
    camera.viewportW = f32(kWidth);
    camera.viewportH = f32(kHeight);
    stepCamera(&camera, 1.0f);
  }

  std::vector<u8> draw(const GpuTexture* cover = nullptr) {
    render_resources_finish_uploads(resources);  // the page uploads
    const GpuTexture none{};
    context_begin_scene_pass(renderer, resources->mainContext);
    context_set_viewport(resources->mainContext, 0, 0, f32(kWidth), f32(kHeight));
    book_draw(&model, &book, resources, &camera, &reading, cover ? cover : &none);
    context_submit(renderer, resources->mainQueue, resources->mainContext, PresentVsync);
    context_wait(resources->mainContext);
    context_reset(renderer, resources->mainContext);
    std::vector<u8> frame(size_t(kWidth) * kHeight * 4);
    EXPECT_TRUE(renderer_read_frame(renderer, frame.data()));
    return frame;
  }

  static Rgb framePixel(const std::vector<u8>& frame, u32 x, u32 y) {
    const u8* p = &frame[(size_t(y) * kWidth + x) * 4];
    return {f32(p[0]), f32(p[1]), f32(p[2])};
  }

  // The image averaged over the texels under one screen pixel, at (u, v) of the
  // part of the image from u0 to u1.
  static Rgb imageAt(const PageImage& image, f32 u0, f32 u1, f32 u, f32 v) {
    const f32 x = (u0 + (u1 - u0) * u) * f32(image.width), y = v * f32(image.height);
    Rgb sum{0, 0, 0};
    u32 n = 0;
    for (i32 dy = -1; dy <= 1; ++dy)
      for (i32 dx = -1; dx <= 1; ++dx) {
        const i32 tx = std::clamp(i32(x) + dx, 0, i32(image.width) - 1);
        const i32 ty = std::clamp(i32(y) + dy, 0, i32(image.height) - 1);
        const u8* p = &image.pixels[(size_t(ty) * image.width + tx) * image.channels];
        const bool grey = image.channels == 1;
        sum.r += p[0];
        sum.g += grey ? p[0] : p[1];
        sum.b += grey ? p[0] : p[2];
        ++n;
      }
    return {sum.r / f32(n), sum.g / f32(n), sum.b / f32(n)};
  }

  // Mean absolute difference (per channel, 0..255) between the screen columns
  // x0..x1 and the image part u0..u1 laid over them, sampled on a grid that keeps
  // clear of the page edges and of the binding's shadow.
  static f32 difference(const std::vector<u8>& frame, u32 x0, u32 x1, const PageImage& image, f32 u0, f32 u1) {
    f32 sum = 0;
    u32 n = 0;
    for (u32 gy = 1; gy < 20; ++gy)
      for (u32 gx = 1; gx < 14; ++gx) {
        const f32 fx = f32(gx) / 14.0f, fy = f32(gy) / 20.0f;
        const u32 x = x0 + u32(fx * f32(x1 - x0)), y = u32(fy * f32(kHeight));
        const Rgb a = framePixel(frame, x, y);
        const Rgb b = imageAt(image, u0, u1, (f32(x - x0) + 0.5f) / f32(x1 - x0), (f32(y) + 0.5f) / f32(kHeight));
        sum += std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b);
        n += 3;
      }
    return sum / f32(n);
  }
};

constexpr u32 kHalf = kWidth / 2;
constexpr f32 kMatches = 12.0f;  // lossy decoding and filtering leave a few levels

TEST_F(BookDrawTest, SpreadShowsBothPagesWhereTheyBelong) {
  load(3);
  load(4);
  open(4, 0);
  const std::vector<u8> frame = draw();
  const PageImage& left = loaded[3].image;
  const PageImage& right = loaded[4].image;
  const f32 leftOk = difference(frame, 0, kHalf, left, 0, 1);
  const f32 rightOk = difference(frame, kHalf, kWidth, right, 0, 1);
  EXPECT_LT(leftOk, kMatches);
  EXPECT_LT(rightOk, kMatches);
  // The pages are told apart: swapped, neither matches.
  EXPECT_GT(difference(frame, 0, kHalf, right, 0, 1), 2 * leftOk);
  EXPECT_GT(difference(frame, kHalf, kWidth, left, 0, 1), 2 * rightOk);
}

TEST_F(BookDrawTest, RightToLeftBookIsMirrored) {
  load(3);
  load(4);
  open(4, 1);
  const std::vector<u8> frame = draw();
  // Page 3 reads first: it lies on the right, page 4 on the left, neither image flipped.
  EXPECT_LT(difference(frame, kHalf, kWidth, loaded[3].image, 0, 1), kMatches);
  EXPECT_LT(difference(frame, 0, kHalf, loaded[4].image, 0, 1), kMatches);
}

TEST_F(BookDrawTest, HalfSpreadPagesShareOneImage) {
  // As in a cbz whose wide image takes two pages: the right half draws from
  // the left half's page, which alone is loaded. The wide image is pages 5
  // and 6 of the sample side by side, so that it has the spread's shape.
  book.pages[5].part = PageLeftHalf;
  book.pages[6].part = PageRightHalf;
  load(5);
  load(6);
  joinAsSpread(5, 6);
  open(6, 0);
  const std::vector<u8> frame = draw();
  EXPECT_LT(difference(frame, 0, kHalf, loaded[5].image, 0, 0.5f), kMatches);
  EXPECT_LT(difference(frame, kHalf, kWidth, loaded[5].image, 0.5f, 1), kMatches);
}

TEST_F(BookDrawTest, MidTurnLeafCoversPartOfTheSpread) {
  load(3);
  load(4);
  load(6);
  open(4, 0);
  reading.leaves[2].turn = 0.5f;  // page 4 standing over the spine
  const std::vector<u8> frame = draw();
  const u32 inner = kHalf + kHalf / 10, outer = kHalf + kHalf * 3 / 10;
  // The left page lies as it did; the next page shows beyond the standing leaf.
  EXPECT_LT(difference(frame, 0, kHalf, loaded[3].image, 0, 1), kMatches);
  EXPECT_LT(difference(frame, outer, kWidth, loaded[6].image, 0.3f, 1), kMatches);
  // Next to the spine the leaf hides it, and page 4 no longer lies flat.
  EXPECT_GT(difference(frame, kHalf, inner, loaded[6].image, 0, 0.1f), 2 * kMatches);
  EXPECT_GT(difference(frame, kHalf, kWidth, loaded[4].image, 0, 1), 2 * kMatches);
}

// Nothing loaded, the book closed on its front: the cover page alone, centred,
// shows the library cover, else its atlas cell, else the checkerboard; a blank
// page shows white.
TEST_F(BookDrawTest, UnloadedFrontCoverFallBacks) {
  const f32 clear[4] = {0, 0, 0, 0};
  auto solid = [&](u32 w, u32 h, const u8 rgba[4]) {
    std::vector<u8> pixels(size_t(w) * h * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) std::copy(rgba, rgba + 4, &pixels[i]);
    GpuTexture t = texture_create(renderer, resources->mainContext, w, h, TextureRgba8, clear);
    texture_upload(renderer, resources->mainContext, &t, pixels.data());
    return t;
  };
  const u8 red[4] = {255, 0, 0, 255};
  GpuTexture cover = solid(4, 4, red);
  // An atlas of 8 x 8 cells, all blue but the first (the cover's) green.
  std::vector<u8> atlasPixels(32 * 32 * 4);
  for (u32 y = 0; y < 32; ++y)
    for (u32 x = 0; x < 32; ++x) {
      u8* p = &atlasPixels[(y * 32 + x) * 4];
      const bool first = x < 8 && y < 8;
      p[0] = 0, p[1] = first ? 255 : 0, p[2] = first ? 0 : 255, p[3] = 255;
    }
  GpuTexture atlas = texture_create(renderer, resources->mainContext, 32, 32, TextureRgba8, clear);
  texture_upload(renderer, resources->mainContext, &atlas, atlasPixels.data());
  book.thumbnailCellWidth = book.thumbnailCellHeight = 8;

  struct Case { const char* name; bool blank, withCover, withAtlas; Rgb centre; };
  const Case cases[] = {
      {"cover", false, true, true, {255, 0, 0}},
      {"atlas cell", false, false, true, {0, 255, 0}},
      {"blank page", true, true, true, {255, 255, 255}},
  };
  open(0, 0);
  const u32 pageLeft = kWidth / 4, pageRight = kWidth * 3 / 4;  // one page wide, centred
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    book.pages[0].part = c.blank ? PageBlank : PageWhole;
    book.thumbnailAtlas = c.withAtlas ? atlas : GpuTexture{};
    const std::vector<u8> frame = draw(c.withCover ? &cover : nullptr);
    for (u32 x : {pageLeft + 30, kWidth / 2, pageRight - 30}) {  // clear of the next atlas cell
      const Rgb p = framePixel(frame, x, kHeight / 2);
      EXPECT_NEAR(p.r, c.centre.r, 2) << x;
      EXPECT_NEAR(p.g, c.centre.g, 2) << x;
      EXPECT_NEAR(p.b, c.centre.b, 2) << x;
    }
    for (u32 x : {pageLeft - 4, pageRight + 4}) EXPECT_NEAR(framePixel(frame, x, kHeight / 2).r, 51, 1) << x;
  }
  // Neither cover nor atlas: the checkerboard, white at the top left of the page.
  book.pages[0].part = PageWhole;
  book.thumbnailAtlas = {};
  const std::vector<u8> frame = draw();
  EXPECT_GT(framePixel(frame, pageLeft + 4, 4).r, 240);
  EXPECT_LT(framePixel(frame, pageRight - 4, 4).r, 15);
  context_defer_release(resources->mainContext, &cover);
  context_defer_release(resources->mainContext, &atlas);
}

// A page whose image has another shape keeps the image's proportion: fitted
// inside the page, centred, the rest of the page in the paper colour.
TEST_F(BookDrawTest, ImagesOfAnotherShapeAreFittedOnPaper) {
  const f32 clear[4] = {0, 0, 0, 0};
  const f32 paper[4] = {0.9f, 0.9f, 0.5f, 1.0f};
  const Rgb red = {0.9f * 255, 0, 0}, paperRgb = {0.9f * 255, 0.9f * 255, 0.5f * 255};
  struct Case {
    const char* name;
    u32 width, height;  // the page is 14 x 20 book units, 280 x 400 pixels
    u32 imageX, imageY, paperX, paperY;
  } cases[] = {
      {"wide image: paper above and below", 280, 70, 144, 200, 280, 100},
      {"wide image, lower band", 280, 70, 410, 230, 280, 300},
      {"tall image: paper at the sides", 35, 200, 280, 5, 180, 200},
      {"tall image, other side", 35, 200, 300, 395, 380, 200},
  };
  open(0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> pixels(size_t(c.width) * c.height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) pixels[i] = 255, pixels[i + 3] = 255;
    BookPage& page = book.pages[0];
    page = {};
    page.layers[0].textures[0] = texture_create(renderer, resources->mainContext, c.width, c.height, TextureRgba8, clear);
    texture_upload(renderer, resources->mainContext, &page.layers[0].textures[0], pixels.data());
    texture_halve_levels(resources, resources->mainContext, page.layers[0].textures, 4);
    page.layers[0].kind = LayerPlainColour;
    page.layerCount = 1;
    for (u32 k = 0; k < 4; ++k) page.paperColour[k] = paper[k];
    const std::vector<u8> frame = draw();
    for (const auto& [x, y, expected] : {std::tuple{c.imageX, c.imageY, red}, std::tuple{c.paperX, c.paperY, paperRgb}}) {
      const Rgb p = framePixel(frame, x, y);
      EXPECT_NEAR(p.r, expected.r, 3) << x << "," << y;
      EXPECT_NEAR(p.g, expected.g, 3) << x << "," << y;
      EXPECT_NEAR(p.b, expected.b, 3) << x << "," << y;
    }
    for (GpuTexture& level : page.layers[0].textures) context_defer_release(resources->mainContext, &level);
    page = {};
  }
}

// Pages not loaded yet show their pictures from the atlas the thumbnail
// builder makes of the sample book, close to the loaded images; without the
// atlas the checkerboard is far from them.
TEST_F(BookDrawTest, UnloadedPagesShowTheirThumbnails) {
  ThumbnailRequest request{};
  request.resources = resources;
  request.loadQueue = renderer_load_queue(renderer);
  request.jxl = jxl;
  std::unique_ptr<TaskThread> task(new TaskThread{});
  prepareThumbnailRequest(&request, &book);
  thumbnailBuilder(&request, task.get());
  ASSERT_TRUE(request.complete);
  ASSERT_TRUE(storeThumbnails(&request, &book, resources->mainContext));
  arenaRelease(&task->arena);
  free(request.path);
  free(request.drawn);

  // The reference images, then the pages as not loaded.
  load(3);
  load(4);
  book.pages[3].layerCount = book.pages[4].layerCount = 0;
  open(4, 0);
  const std::vector<u8> fromAtlas = draw();
  GpuTexture atlas = book.thumbnailAtlas;
  book.thumbnailAtlas = {};
  const std::vector<u8> checkerboard = draw();
  const f32 atlasLeft = difference(fromAtlas, 0, kHalf, loaded[3].image, 0, 1);
  const f32 atlasRight = difference(fromAtlas, kHalf, kWidth, loaded[4].image, 0, 1);
  EXPECT_LT(atlasLeft, kMatches);
  EXPECT_LT(atlasRight, kMatches);
  EXPECT_GT(difference(checkerboard, 0, kHalf, loaded[3].image, 0, 1), 3 * atlasLeft);
  EXPECT_GT(difference(checkerboard, kHalf, kWidth, loaded[4].image, 0, 1), 3 * atlasRight);
  context_defer_release(resources->mainContext, &atlas);
}

}  // namespace
