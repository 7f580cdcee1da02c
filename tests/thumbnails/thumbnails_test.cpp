// The page-thumbnail atlas: the scene looks for each cell where the grid put
// it; the builder over a container's ready-made atlas, and over an archive's
// and a document's pages drawn ten a run in page order (a page that does not
// decode leaves paper, unusual images come out as the page loader sees
// them); and the frame's hand-over when the book is replaced while its atlas
// is being made.
#include "app/app.h"
#include "app/reader.h"
#include "books/images.h"
#include "books/thumbnails.h"
#include "platform/task.h"
#include "render/resources.h"
#include "scene/page.h"
#include "tests/books/archive_fixture.h"
#include "tests/books/document_fixture.h"
#include "tests/books/fixture.h"
#include "tests/programs/gpu_harness.h"
#include "tools/pack.h"

#include <archive.h>
#include <archive_entry.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

using Entries = std::vector<std::pair<std::string, std::vector<u8>>>;

struct Cell {
  u32 x, y;
};

// The cells of the first n sources, by the grid rule.
std::vector<Cell> cells(u32 n, u32 cellWidth, u32 cellHeight) {
  std::vector<Cell> out;
  u32 x = 0, y = 0;
  for (u32 k = 0; k < n; ++k) {
    out.push_back({x, y});
    advanceThumbnailCell(&x, &y, cellWidth, cellHeight);
  }
  return out;
}

struct Colour {
  u8 r, g, b;
};
// A colour of its own for source k.
Colour colourOf(u32 k) { return {u8(20 + 9 * k), u8(230 - 8 * k), u8((60 + 37 * k) % 256)}; }

}  // namespace

// ---- The grid ----

// The scene finds a page's cell by its source index alone; for every book
// size the builder's grid must have put the picture there.
TEST(ThumbnailGrid, SceneLooksWhereTheBuilderDraws) {
  for (u32 n : {1u, 2u, 5u, 10u, 16u, 25u, 99u, 100u, 101u, 1000u, 5000u}) {
    const u32 cell = defaultThumbnailCell(n);
    const std::vector<Cell> grid = cells(n, cell, cell);
    for (u32 k = 0; k < n; ++k) {
      const FallbackDraw draw = pageFallback(PageWhole, 1, k, true, 0, kThumbnailAtlasSize, kThumbnailAtlasSize, cell,
                                             cell);
      ASSERT_EQ(draw.texture, FallbackAtlas);
      ASSERT_EQ(u32(std::lround(draw.texTransform.x * 1024.0f)), grid[k].x) << n << " sources, source " << k;
      ASSERT_EQ(u32(std::lround(draw.texTransform.y * 1024.0f)), grid[k].y) << n << " sources, source " << k;
      ASSERT_LE(grid[k].y + cell, kThumbnailAtlasSize) << n << " sources, source " << k;
    }
  }
}

// ---- The builder ----

namespace {

struct ThumbnailBuilding : ::testing::Test {
  Gpu* gpu = nullptr;
  ThumbnailRequest request{};
  TaskThread* task = nullptr;
  Book book{};
  MessageCatcher messages;

  void SetUp() override {
    gpu = gpuShared();
    if (!gpu) GTEST_SKIP() << "no Vulkan device";
    request.resources = gpu->resources;
    request.loadQueue = renderer_load_queue(gpu->renderer);
    request.jxl = jxl_context_create();
    task = new TaskThread{};
  }
  void TearDown() override {
    if (!gpu) return;
    closeOpenBook();
    releaseThumbnailRequest(&request, gpu->context);
    arenaRelease(&task->arena);
    delete task;
    jxl_context_destroy(&request.jxl);
    gpuFlush(gpu);
  }
  void closeOpenBook() {
    GpuTexture* atlas = &book.thumbnailAtlas;
    if (atlas->resource) context_defer_release(gpu->context, atlas);
    closeBook(&book);
  }

  // Opens the book and builds its atlas as the frames would, one run at a
  // time, each run's atlas stored in the book; the sources done after each
  // run. `after` sees the book after every run.
  template <typename After>
  std::vector<u32> build(const std::string& path, After after) {
    closeOpenBook();
    book = openBook(path.c_str());
    EXPECT_GT(book.pageCount, 0u) << path;
    std::vector<u32> runs;
    if (book.pageCount == 0) return runs;
    prepareThumbnailRequest(&request, &book);
    while (thumbnailsWanted(&request, &book) && runs.size() < 100) {
      arenaRelease(&task->arena);  // as the worker does before each run
      thumbnailBuilder(&request, task);
      runs.push_back(request.drawnCount);
      storeThumbnails(&request, &book, gpu->context);
      gpuFlush(gpu);  // the part drawn before goes back to the device
      after(book);
    }
    return runs;
  }
  std::vector<u32> build(const std::string& path) {
    return build(path, [](const Book&) {});
  }

  std::vector<u8> atlasPixels() {
    EXPECT_EQ(book.thumbnailAtlas.width, kThumbnailAtlasSize);
    EXPECT_EQ(book.thumbnailAtlas.height, kThumbnailAtlasSize);
    return gpuRead(gpu, book.thumbnailAtlas);
  }
  // The atlas's pixel at (fx, fy) of the cell of source k (fractions of the cell).
  Colour cellPixel(const std::vector<u8>& atlas, u32 k, f32 fx = 0.5f, f32 fy = 0.5f) {
    const Cell cell = cells(k + 1, book.thumbnailCellWidth, book.thumbnailCellHeight)[k];
    const u32 x = cell.x + u32(fx * f32(book.thumbnailCellWidth));
    const u32 y = cell.y + u32(fy * f32(book.thumbnailCellHeight));
    const u8* p = &atlas[(u64(y) * kThumbnailAtlasSize + x) * 4];
    return {p[0], p[1], p[2]};
  }
  static void expectNear(Colour got, Colour want, const std::string& what, i32 tolerance = 4) {
    EXPECT_NEAR(got.r, want.r, tolerance) << what;
    EXPECT_NEAR(got.g, want.g, tolerance) << what;
    EXPECT_NEAR(got.b, want.b, tolerance) << what;
  }
};

const Colour kPaper = {255, 255, 255};

}  // namespace

TEST_F(ThumbnailBuilding, ArchiveIsDrawnTenPagesARunInPageOrder) {
  // 25 pages, stored out of order; "page10" comes after "page9". One page is
  // large, so it is read reduced.
  Entries entries;
  for (u32 k = 25; k-- > 0;) {
    const Colour c = colourOf(k);
    const u32 scale = k == 7 ? 40 : 1;
    entries.push_back({"page" + std::to_string(k + 1) + ".png", pagePng(40 * scale, 60 * scale, c.r, c.g, c.b)});
  }
  const std::string path = archiveTempPath("ordered.cbz");
  writeZip(path, entries);

  bool firstRunChecked = false;
  const std::vector<u32> runs = build(path, [&](const Book& opened) {
    if (firstRunChecked) return;
    firstRunChecked = true;
    // Handed over after the first batch: its ten cells drawn, the rest paper.
    ASSERT_NE(opened.thumbnailAtlas.resource, nullptr);
    const std::vector<u8> atlas = atlasPixels();
    expectNear(cellPixel(atlas, 9), colourOf(9), "cell 9 after one run");
    expectNear(cellPixel(atlas, 10), kPaper, "cell 10 after one run");
  });
  EXPECT_EQ(runs, (std::vector<u32>{10, 20, 25}));
  EXPECT_EQ(book.thumbnailCellWidth, 204u);
  const std::vector<u8> atlas = atlasPixels();
  for (u32 k = 0; k < 25; ++k) {
    expectNear(cellPixel(atlas, k), colourOf(k), "cell " + std::to_string(k));
    expectNear(cellPixel(atlas, k, 0.05f, 0.05f), colourOf(k), "corner of cell " + std::to_string(k));
  }
  EXPECT_FALSE(thumbnailsWanted(&request, &book));
}

TEST(ThumbnailOrder, NearestTheReaderFirstAheadBeforeBehind) {
  struct Case {
    const char* what;
    std::vector<u8> drawn;
    u32 focus, max;
    std::vector<u32> want;
  } cases[] = {
      {"from the start, in page order", std::vector<u8>(6, 0), 0, 4, {0, 1, 2, 3}},
      {"around the middle", std::vector<u8>(9, 0), 4, 5, {4, 5, 3, 6, 2}},
      {"drawn cells are skipped", {1, 1, 0, 1, 1, 0, 1}, 3, 10, {2, 5}},
      {"a focus past the end is the last source", std::vector<u8>(4, 0), 99, 3, {3, 2, 1}},
      {"near the end the rest come from behind", std::vector<u8>(8, 0), 7, 4, {7, 6, 5, 4}},
      {"all drawn", std::vector<u8>(3, 1), 1, 3, {}},
      {"no sources", {}, 0, 3, {}},
  };
  for (const Case& c : cases) {
    std::vector<u32> out(c.max + 1, 12345);
    const u32 n = nextThumbnailSources(c.drawn.data(), u32(c.drawn.size()), c.focus, out.data(), c.max);
    EXPECT_EQ(std::vector<u32>(out.begin(), out.begin() + n), c.want) << c.what;
    EXPECT_EQ(out[c.max], 12345u) << c.what << ": wrote past max";
  }
}

TEST_F(ThumbnailBuilding, CellsAroundTheReaderAreDrawnFirst) {
  Entries entries;
  for (u32 k = 0; k < 40; ++k) {
    const Colour c = colourOf(k);
    entries.push_back({"page" + std::to_string(k + 1) + ".png", pagePng(40, 60, c.r, c.g, c.b)});
  }
  const std::string path = archiveTempPath("jump.cbz");
  writeZip(path, entries);
  closeOpenBook();
  book = openBook(path.c_str());
  ASSERT_EQ(book.pageCount, 40u);
  prepareThumbnailRequest(&request, &book);
  // The reader jumped to source 30: the first run draws only 30 and 31, the
  // next ones 26 to 35 around them, each in its own cell.
  auto run = [&](u32 focus) {
    request.focusSource = focus;
    arenaRelease(&task->arena);
    thumbnailBuilder(&request, task);
    storeThumbnails(&request, &book, gpu->context);
    gpuFlush(gpu);
  };
  run(30);
  std::vector<u8> atlas = atlasPixels();
  for (u32 k : {30u, 31u}) expectNear(cellPixel(atlas, k), colourOf(k), "cell " + std::to_string(k));
  for (u32 k : {0u, 29u, 32u}) expectNear(cellPixel(atlas, k), kPaper, "cell " + std::to_string(k) + " not yet");
  EXPECT_EQ(request.drawnCount, 2u);
  run(30);
  atlas = atlasPixels();
  for (u32 k : {25u, 30u, 36u}) expectNear(cellPixel(atlas, k), colourOf(k), "cell " + std::to_string(k));
  for (u32 k : {0u, 24u, 37u}) expectNear(cellPixel(atlas, k), kPaper, "cell " + std::to_string(k) + " not yet");
  // Moved back to the start: the next runs follow.
  run(0);
  run(0);
  atlas = atlasPixels();
  expectNear(cellPixel(atlas, 0), colourOf(0), "cell 0 after the move");
  expectNear(cellPixel(atlas, 9), colourOf(9), "cell 9 after the move");
  expectNear(cellPixel(atlas, 30), colourOf(30), "cell 30 kept");
  EXPECT_EQ(request.drawnCount, 2u + 10 + 2 + 10);
  EXPECT_TRUE(thumbnailsWanted(&request, &book));
}

TEST_F(ThumbnailBuilding, UnusualImagesComeOutAsPagesDoAndABadOneLeavesPaper) {
  // Left half one colour, right half another: orientation shows.
  Rgba halves = solid(64, 96, 200, 30, 30);
  fillRect(&halves, 32, 0, 64, 96, 30, 30, 200);
  Rgba cmyk = solid(64, 96, 40, 90, 160, 30);
  const Entries entries = {
      {"1.png", pagePng(64, 96, 30, 160, 60)},
      {"2.png", pngClaiming(64, 96)},                          // its data does not decode
      {"3.png", pagePng(64, 96, 10, 10, 10, 0)},               // transparent: paper
      {"4.jpg", withExifOrientation(jpegBytes(halves), 3)},   // stored upside down
      {"5.jpg", jpegBytes(cmyk, TJPF_CMYK)},
  };
  const std::string path = archiveTempPath("unusual.cbz");
  writeZip(path, entries);
  EXPECT_EQ(build(path), (std::vector<u32>{5}));
  const std::vector<u8> atlas = atlasPixels();

  // Every cell shows what the pages' own decoder makes of the image, on white.
  for (u32 k = 0; k < entries.size(); ++k) {
    PageImage page = decodeImage(entries[k].second.data(), entries[k].second.size());
    if (k == 1) {
      EXPECT_EQ(page.pixels, nullptr);
      expectNear(cellPixel(atlas, k), kPaper, "the bad image's cell");
      continue;
    }
    ASSERT_NE(page.pixels, nullptr) << k;
    flattenOntoWhite(&page);
    for (f32 fx : {0.25f, 0.75f}) {
      const u8* p = &page.pixels[(u64(page.height / 2) * page.width + u32(fx * f32(page.width))) * 4];
      expectNear(cellPixel(atlas, k, fx), {p[0], p[1], p[2]}, entries[k].first + " at " + std::to_string(fx), 6);
    }
    freeImage(&page);
  }
  // Turned the right way up: blue on the left.
  EXPECT_GT(cellPixel(atlas, 3, 0.25f).b, 150);
  EXPECT_EQ(book.pages[1].failed, 0);  // the atlas says nothing about loading the page
}

TEST_F(ThumbnailBuilding, TarArchivePagesAreDrawnIntoTheirCells) {
  const std::string path = archiveTempPath("colours.cbt");
  archive* a = archive_write_new();
  ASSERT_EQ(archive_write_set_format(a, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (u32 k : {2u, 0u, 1u}) {
    const Colour c = colourOf(k);
    const std::vector<u8> png = pagePng(40, 60, c.r, c.g, c.b);
    const std::string name = std::to_string(k) + ".png";
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, la_int64_t(png.size()));
    archive_write_header(a, entry);
    archive_write_data(a, png.data(), png.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  EXPECT_EQ(build(path), (std::vector<u32>{3}));
  const std::vector<u8> atlas = atlasPixels();
  for (u32 k = 0; k < 3; ++k) expectNear(cellPixel(atlas, k), colourOf(k), "cell " + std::to_string(k));
}

TEST_F(ThumbnailBuilding, DocumentPagesAreDrawnIntoTheirCells) {
  const std::string path = tempPath("colours.pdf");
  ASSERT_TRUE(writeColourPdf(path, {{300, 400, 220, 40, 40}, {300, 400, 40, 180, 60}, {300, 400, 40, 60, 200}}));
  EXPECT_EQ(build(path), (std::vector<u32>{3}));
  const std::vector<u8> atlas = atlasPixels();
  expectNear(cellPixel(atlas, 0), {220, 40, 40}, "page 1");
  expectNear(cellPixel(atlas, 1), {40, 180, 60}, "page 2");
  expectNear(cellPixel(atlas, 2), {40, 60, 200}, "page 3");
  expectNear(cellPixel(atlas, 3), kPaper, "past the last page");
}

TEST_F(ThumbnailBuilding, ContainerAtlasIsDecodedOnWhiteOrNotAtAll) {
  // A 48 x 32 atlas: opaque colour on the left, fully transparent on the right.
  Rgba picture = solid(48, 32, 200, 100, 50);
  fillRect(&picture, 24, 0, 48, 32, 0, 0, 0, 0);
  const std::vector<u8> atlasImage = encodeJxl(picture.pixels.data(), 48, 32, 4, 0, 3);
  ASSERT_FALSE(atlasImage.empty());
  struct Case {
    const char* name;
    std::vector<u8> atlas;
    bool decodes;
  };
  const Case cases[] = {{"ready-made atlas", atlasImage, true}, {"damaged atlas", {0xFF, 0x0A, 9, 9}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tempPath(std::string(c.name) + ".vmb");
    BookToWrite written{{}, "first", "Atlas", "third", {}, 0, {0xFF, 0x0A, 1}, c.atlas, {}};
    for (u32 i = 0; i < 3; ++i) written.pages.push_back(markerPage(LayerColour, u8(i)));
    ASSERT_TRUE(vmbWriteBook(path.c_str(), written));
    // One run either way: an atlas that does not decode is not tried again
    // while the book stays open.
    EXPECT_EQ(build(path).size(), 1u);
    EXPECT_FALSE(thumbnailsWanted(&request, &book));
    if (!c.decodes) {
      EXPECT_EQ(book.thumbnailAtlas.resource, nullptr);
      EXPECT_EQ(book.thumbnailAtlas.width, 0u);
      continue;
    }
    ASSERT_NE(book.thumbnailAtlas.resource, nullptr);
    EXPECT_EQ(book.thumbnailAtlas.width, 48u);
    EXPECT_EQ(book.thumbnailAtlas.height, 32u);
    const std::vector<u8> pixels = gpuRead(gpu, book.thumbnailAtlas);
    const u8* left = &pixels[(16 * 48 + 4) * 4];
    const u8* right = &pixels[(16 * 48 + 40) * 4];
    expectNear({left[0], left[1], left[2]}, {200, 100, 50}, "the opaque half");
    expectNear({right[0], right[1], right[2]}, kPaper, "the transparent half");
    EXPECT_EQ(right[3], 255);
  }
}

// ---- The frame's hand-over ----

namespace {

struct AppThumbnails : ::testing::Test {
  Gpu* gpu = nullptr;
  WindowContext window{};
  App* app = nullptr;
  CommandContext* main = nullptr;
  MessageCatcher messages;

  void SetUp() override {
    gpu = gpuShared();
    if (!gpu) GTEST_SKIP() << "no Vulkan device";
    app = new App{};
    app->window = &window;
    app->renderer = gpu->renderer;
    app->resources = gpu->resources;
    main = gpu->resources->mainContext;
    createReader(app);
  }
  void TearDown() override {
    if (!app) return;
    destroyApp(app);  // both workers are idle and stay so
    endFrame();
    delete app;
  }
  void endFrame() {
    context_submit(gpu->renderer, gpu->resources->mainQueue, main, NoPresent);
    context_wait(main);
    context_reset(gpu->renderer, main);
  }
  void waitForTask() {
    QueuedEvent queued;
    ASSERT_TRUE(fetchAppEvent(&queued, true));
    EXPECT_EQ(queued.event.type, EventTask);
  }
  std::string archive(const std::string& name, u32 pages, u8 red) {
    Entries entries;
    for (u32 k = 0; k < pages; ++k) entries.push_back({std::to_string(k) + ".png", pagePng(30, 45, red, 90, 90)});
    const std::string path = archiveTempPath(name);
    writeZip(path, entries);
    return path;
  }
};

}  // namespace

TEST_F(AppThumbnails, BookReplacedWhileItsAtlasIsMadeGetsOnlyItsOwn) {
  openBookInApp(app, archive("first.cbz", 25, 250).c_str());
  updateThumbnails(app);
  ASSERT_EQ(taskState(app->reader.thumbnails.task), TaskBusy);
  openBookInApp(app, archive("second.cbz", 4, 20).c_str());  // while the first book's first batch is drawn
  const u64 second = app->reader.book.generation;

  // Frames until the builder stays idle; the request is read only then.
  u32 runs = 0;
  for (; runs < 10 && taskState(app->reader.thumbnails.task) != TaskIdle; ++runs) {
    waitForTask();
    updateThumbnails(app);
    endFrame();
  }
  EXPECT_EQ(runs, 2u);  // the first book's batch, released; the second book's one batch
  EXPECT_EQ(app->reader.thumbnails.request.generation, second);
  EXPECT_TRUE(app->reader.thumbnails.request.complete);
  const GpuTexture& atlas = app->reader.book.thumbnailAtlas;
  ASSERT_NE(atlas.resource, nullptr);
  const std::vector<u8> pixels = gpuRead(gpu, atlas);
  // Cell 0 of a four-page book is 512 pixels wide; its centre is the second book's.
  const u8* centre = &pixels[(256 * 1024 + 256) * 4];
  EXPECT_NEAR(centre[0], 20, 4);
  // Nothing of the first book's build is kept.
  EXPECT_EQ(app->reader.thumbnails.request.drawing.resource, nullptr);
  EXPECT_EQ(app->reader.thumbnails.request.atlas.resource, nullptr);
}
