// The page steps of the frame update with the real page-loader task: pages
// load around the reading position in order, far ones are given up, a failed
// page is tried once, and a result for a book no longer open is released.
#include "app/app.h"
#include "app/reader.h"
#include "tests/page_loader/loader_fixture.h"

#include <mutex>
#include <thread>

namespace {

struct AppPages : ::testing::Test {
  Gpu* gpu = nullptr;
  WindowContext window{};
  App* app = nullptr;
  CommandContext* main = nullptr;
  std::vector<u8> good, garbage = {0xFF, 0x0A, 0x01, 0x02, 0x03};

  void SetUp() override {
    gpu = gpuShared();
    if (!gpu) GTEST_SKIP() << "no Vulkan device";
    app = new App{};
    app->window = &window;
    app->renderer = gpu->renderer;
    app->resources = gpu->resources;
    app->gui.screen = ScreenReading;
    app->gui.screenTransition = 1.0f;
    main = gpu->resources->mainContext;
    createReader(app);
    std::vector<u8> pixels(20 * 12, 255);
    for (u32 i = 0; i < pixels.size(); i += 3) pixels[i] = 0;
    good = encodeJxl(pixels.data(), 20, 12, 1, 0, 3);
  }
  void TearDown() override {
    if (!app) return;
    destroyApp(app);  // the worker is idle and stays so
    endFrame();
    delete app;
  }

  std::string book(const std::string& name, u32 pageCount, u32 brokenPage = ~0u) {
    std::vector<PackedPage> pages;
    for (u32 i = 0; i < pageCount; ++i) pages.push_back(onePage(LayerGreyscale, i == brokenPage ? garbage : good));
    return writeBook(name, pages);
  }
  // What the loop does between frames: the worker's notice wakes the thread.
  void waitForLoader() {
    QueuedEvent queued;
    ASSERT_TRUE(fetchAppEvent(&queued, true));
    EXPECT_EQ(queued.event.type, EventTask);
  }
  // The end of a frame: the main context's deferred releases happen here.
  void endFrame() {
    context_submit(gpu->renderer, gpu->resources->mainQueue, main, NoPresent);
    context_wait(main);
    context_reset(gpu->renderer, main);
  }
  // Frames until nothing more is requested; the pages requested, in order.
  std::vector<u32> runFrames() {
    std::vector<u32> requested;
    for (u32 frame = 0; frame < 100; ++frame) {
      updatePages(app);
      endFrame();
      if (taskState(app->reader.loader.task) == TaskIdle) break;
      requested.push_back(app->reader.loader.request.pageIndex);
      waitForLoader();
    }
    return requested;
  }
};

}  // namespace

TEST_F(AppPages, PagesLoadAroundTheReadingPositionAndFailedOnesOnce) {
  openBookInApp(app, book("frames.vmb", 12, 3).c_str());
  ASSERT_EQ(app->reader.book.pageCount, 12u);

  EXPECT_EQ(runFrames(), (std::vector<u32>{0, 1, 2, 3, 4}));
  // The failed page shows so in its place, a picture of the book's page shape.
  EXPECT_EQ(app->reader.book.pages[3].failed, 1);
  for (u32 i : {0u, 1u, 2u, 3u, 4u}) EXPECT_EQ(app->reader.book.pages[i].layerCount, 1u) << i;
  EXPECT_EQ(app->reader.book.pages[3].layers[0].textures[0].height, app->reader.book.pages[3].reduced ? 512u : 1024u);
  EXPECT_EQ(app->reader.book.pages[4].layers[0].textures[3].width, 20u >> 3);

  // Pages 0-2, behind the spread before the current one, keep only their
  // reduced levels; the failed page is not tried again while it shows.
  app->reader.reading.pageIndex = 5;
  EXPECT_EQ(runFrames(), (std::vector<u32>{5, 6, 7, 8, 9, 10}));
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(app->reader.book.pages[i].reduced, 1) << i;
  for (u32 i = 4; i < 11; ++i) EXPECT_EQ(app->reader.book.pages[i].reduced, 0) << i;
  EXPECT_EQ(app->reader.book.pages[2].layers[0].textures[0].width, 20u >> 1);

  // At page 11 the pages before 3 are too far; the failed one still shows.
  app->reader.reading.pageIndex = 11;
  EXPECT_EQ(runFrames(), (std::vector<u32>{11}));
  for (u32 i = 0; i < 12; ++i) {
    EXPECT_EQ(app->reader.book.pages[i].layerCount, i < 3 ? 0u : 1u) << i;
    EXPECT_EQ(app->reader.book.pages[i].failed, i == 3 ? 1 : 0) << i;
  }
  // Back at the start the released pages come again, and page 4, reduced
  // meanwhile, in full; the failed one is not tried again.
  app->reader.reading.pageIndex = 0;
  EXPECT_EQ(runFrames(), (std::vector<u32>{0, 1, 2, 4}));
}

TEST_F(AppPages, PagesTheViewDrawsFromTheirHalvesLoadReducedUntilZoomingInNeedsTheirFullSize) {
  openBookInApp(app, book("zoom.vmb", 8).c_str());
  // A book area 3 pixels tall draws the 12-row images from their halves.
  Camera* camera = &app->reader.camera;
  camera->viewportW = 10.0f, camera->viewportH = 3.0f;
  constrain(camera);
  EXPECT_EQ(runFrames(), (std::vector<u32>{0, 1, 2, 3, 4}));
  for (u32 i = 0; i < 5; ++i) {
    EXPECT_EQ(app->reader.book.pages[i].reduced, 1) << i;
    EXPECT_EQ(app->reader.book.pages[i].layers[0].textures[0].height, 6u) << i;
  }
  // Zoomed in four times they are drawn at full size: loaded again in full.
  camera->zoom = 4.0f;
  constrain(camera);
  EXPECT_EQ(runFrames(), (std::vector<u32>{0, 1, 2, 3, 4}));
  for (u32 i = 0; i < 5; ++i) {
    EXPECT_EQ(app->reader.book.pages[i].reduced, 0) << i;
    EXPECT_EQ(app->reader.book.pages[i].layers[0].textures[0].height, 12u) << i;
  }
}

TEST_F(AppPages, LateResultForABookNoLongerOpenIsReleasedNotStored) {
  std::string first = book("first-late.vmb", 4), second = book("second-late.vmb", 4);
  openBookInApp(app, first.c_str());
  updatePages(app);
  ASSERT_EQ(taskState(app->reader.loader.task), TaskBusy);
  openBookInApp(app, second.c_str());  // while the first book's page 0 loads
  waitForLoader();

  u32 deferred = context_deferred_count(main);
  collectPage(app);
  EXPECT_EQ(context_deferred_count(main), deferred + 4);  // the four levels go back to the renderer
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(app->reader.book.pages[i].layerCount, 0u) << i;
  EXPECT_EQ(app->reader.loader.request.page.layers[0].textures[0].resource, nullptr);
  endFrame();

  // The new book's own pages load as usual.
  EXPECT_EQ(runFrames(), (std::vector<u32>{0, 1, 2, 3}));
}

TEST_F(AppPages, NothingIsRequestedOffTheReadingScreen) {
  openBookInApp(app, book("library.vmb", 2).c_str());
  app->gui.screen = ScreenLibrary;
  EXPECT_EQ(runFrames(), std::vector<u32>{});
  app->gui.screen = ScreenReading;
  EXPECT_EQ(runFrames(), (std::vector<u32>{0, 1}));
}

TEST_F(AppPages, LateResultForAnEarlierOpenOfTheSamePathIsReleasedNotStored) {
  std::string path = book("reopened.vmb", 4);
  openBookInApp(app, path.c_str());
  updatePages(app);
  ASSERT_EQ(taskState(app->reader.loader.task), TaskBusy);
  openBookInApp(app, path.c_str());  // the same file again while its page 0 loads
  waitForLoader();

  u32 deferred = context_deferred_count(main);
  collectPage(app);
  EXPECT_EQ(context_deferred_count(main), deferred + 4);
  EXPECT_EQ(app->reader.book.pages[0].layerCount, 0u);
  endFrame();
  EXPECT_EQ(runFrames(), (std::vector<u32>{0, 1, 2, 3}));
}

namespace {

struct ThreadMessages {
  std::mutex lock;
  std::vector<std::thread::id> threads;
};

void recordThread(const char*, void* user) {
  ThreadMessages* messages = static_cast<ThreadMessages*>(user);
  std::lock_guard<std::mutex> hold(messages->lock);
  messages->threads.push_back(std::this_thread::get_id());
}

}  // namespace

TEST_F(AppPages, ABookCutWhileOpenGivesFailedPagesAndOneMessageFromTheApplicationThread) {
  std::string path = book("cut-while-open.vmb", 12);
  openBookInApp(app, path.c_str());
  ThreadMessages messages;
  setMessageBoxHook(recordThread, &messages);
  writeFile(path, std::vector<u8>(kBookMagic, kBookMagic + 10));
  EXPECT_EQ(runFrames(), (std::vector<u32>{0, 1, 2, 3, 4}));
  app->reader.reading.pageIndex = 6;
  runFrames();
  setMessageBoxHook(nullptr, nullptr);
  // Every page near the reader shows that it failed.
  for (u32 i = 0; i < 12; ++i) {
    bool near = i <= 10;
    EXPECT_EQ(app->reader.book.pages[i].failed, near ? 1 : 0) << i;
    EXPECT_EQ(app->reader.book.pages[i].layerCount, near ? 1u : 0u) << i;
  }
  ASSERT_EQ(messages.threads.size(), 1u);
  EXPECT_EQ(messages.threads[0], std::this_thread::get_id());
}

TEST_F(AppPages, LoadedPagesStayWithinTheBudgetGivingUpTheFarthestFirst) {
  openBookInApp(app, book("budget.vmb", 12).c_str());
  // Room for four of these 20 x 12 pages, each within its quarter.
  const u64 page = 20 * 12 + 10 * 6 + 5 * 3 + 2 * 1;
  app->reader.loader.budget = 4 * page;
  auto loaded = [&] {
    std::vector<u32> pages;
    for (u32 i = 0; i < app->reader.book.pageCount; ++i)
      if (app->reader.book.pages[i].layerCount) pages.push_back(i);
    return pages;
  };
  EXPECT_EQ(runFrames(), (std::vector<u32>{0, 1, 2, 3}));
  EXPECT_EQ(loaded(), (std::vector<u32>{0, 1, 2, 3}));
  EXPECT_EQ(pageTextureBytes(app->reader.book.pages[0]), page);

  // Further on, the pages nearest the reader come in and the farthest make room;
  // none is loaded only to be given up again.
  app->reader.reading.pageIndex = 5;
  EXPECT_EQ(runFrames(), (std::vector<u32>{5, 6, 7, 4}));
  EXPECT_EQ(loaded(), (std::vector<u32>{4, 5, 6, 7}));
  EXPECT_EQ(runFrames(), std::vector<u32>{});
}
