// Library covers on the device (lavapipe where there is no GPU): the cover of
// each kind of book, the reduction of large covers, the "covers" cache, a
// rebuild while a cover is being made, and books whose cover cannot be made.
#include "library/covers.h"

#include "app/app.h"
#include "library/storage.h"
#include "platform/task.h"
#include "render/resources.h"
#include "tests/books/archive_fixture.h"
#include "tests/books/document_fixture.h"
#include "tests/library/fixture.h"
#include "tests/programs/gpu_harness.h"
#include "tools/vmbwrite.h"

#include <array>
#include <chrono>
#include <future>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using Colour = std::array<u8, 3>;
const Colour kRed{200, 30, 30}, kGreen{30, 180, 60}, kBlue{40, 60, 200};
const f32 kClear[4] = {0, 0, 0, 0};

std::vector<u8> pngOf(u32 w, u32 h, Colour c) { return pngBytes(solid(w, h, c[0], c[1], c[2])); }

bool near(const Colour& a, const Colour& b) {
  for (u32 i = 0; i < 3; ++i)
    if (std::abs(int(a[i]) - int(b[i])) > 8) return false;
  return true;
}

timespec modifiedAt(const std::string& path) {
  struct stat info{};
  stat(path.c_str(), &info);
  return info.st_mtim;
}

void setModified(const std::string& path, const timespec& when) {
  const timespec times[2] = {{0, UTIME_OMIT}, when};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct Covers : LibraryTest {
  Gpu* gpu = nullptr;
  CoverRequest request{};
  TaskThread* task = nullptr;  // a record for runs on this thread
  std::string books;           // the user's book folder

  void SetUp() override {
    LibraryTest::SetUp();
    gpu = gpuShared();
    if (!gpu) GTEST_SKIP() << "no Vulkan device";
    Arena messages{};
    ASSERT_EQ(createStorageFolders(&messages), nullptr);
    arenaRelease(&messages);
    books = root + "/books";
    makeFolder(books);
    request.renderer = gpu->renderer;
    request.loadQueue = renderer_load_queue(gpu->renderer);
    request.jxl = jxl_context_create();
    task = new TaskThread{};
  }
  void TearDown() override {
    if (gpu) {
      stopCoverWorker(&request, nullptr, main());
      arenaRelease(&task->arena);
      delete task;
      endFrame();
    }
    LibraryTest::TearDown();
  }

  CommandContext* main() { return gpu->resources->mainContext; }
  // The end of a frame: what the main context recorded runs, its deferred releases happen.
  void endFrame() {
    context_submit(gpu->renderer, gpu->resources->mainQueue, main(), NoPresent);
    context_wait(main());
    context_reset(gpu->renderer, main());
  }
  // One run of the job on this thread, as the worker runs it.
  void make(const char* name, const char* folder) {
    if (request.cover.resource) context_defer_release(main(), &request.cover);
    free(request.name);
    free(request.booksFolder);
    request.name = strdup(name);
    request.booksFolder = folder ? strdup(folder) : nullptr;
    arenaRelease(&task->arena);
    coverWorker(&request, task);
  }
  Colour centre(const GpuTexture& texture) {
    std::vector<u8> pixels = gpuRead(gpu, texture);
    const u8* p = &pixels[(u64(texture.height / 2) * texture.width + texture.width / 2) * 4];
    return {p[0], p[1], p[2]};
  }
  std::string cache(const std::string& name) { return in("covers/" + name); }
  // Where the service's cover of an online-only book is stored.
  std::string online(const std::string& name) {
    makeFolder(in("covers/online"));
    return in("covers/online/" + name);
  }
  std::string writeCbz(const std::string& name, Colour colour, u32 w = 40, u32 h = 60) {
    std::string path = books + "/" + name + ".cbz";
    writeZip(path, {{"1.png", pngOf(w, h, colour)}, {"2.png", pngOf(w, h, kBlue)}});
    return path;
  }
  // A list of the named entries, as a rebuild leaves it.
  Library listOf(std::initializer_list<const char*> names) {
    Library list{};
    list.entries = arenaPush<LibraryEntry>(&list.arena, u32(names.size()));
    for (const char* name : names) list.entries[list.count++].name = formatToArena(&list.arena, "%s", name);
    return list;
  }
  void releaseList(Library* list) {
    releaseLibrary(list, {[](void* context, GpuTexture* cover) {
                            context_defer_release(static_cast<CommandContext*>(context), cover);
                          },
                          main()});
  }
};

// ---- Each kind of book ----

TEST_F(Covers, AContainersCoverIsItsStoredPictureAndIsNotCopied) {
  std::vector<u8> rgba(30 * 45 * 4);
  for (u32 i = 0; i < 30 * 45; ++i) rgba[4 * i] = kGreen[0], rgba[4 * i + 1] = kGreen[1], rgba[4 * i + 2] = kGreen[2],
                                   rgba[4 * i + 3] = 255;
  u64 size = 0;
  u8* jxl = encodeCoverJxl({rgba.data(), 30, 45, 4}, &size);
  ASSERT_NE(jxl, nullptr);
  BookToWrite book{};
  book.title = "Stored";
  book.cover.assign(jxl, jxl + size);
  free(jxl);
  PackedPage page{};
  page.layerCount = 1;
  page.layers[0].kind = LayerPlainColour;
  page.layers[0].image = {0xFF, 0x0A, 1};
  book.pages = {page};
  ASSERT_TRUE(vmbWriteBook((books + "/stored.vmb").c_str(), book));

  make("stored", books.c_str());
  ASSERT_EQ(request.failed, 0);
  EXPECT_EQ(request.cover.width, 30u);
  EXPECT_EQ(request.cover.height, 45u);
  EXPECT_TRUE(near(centre(request.cover), kGreen));
  EXPECT_FALSE(exists(cache("stored")));  // already a small picture in the book
}

TEST_F(Covers, ALandscapePdfCoverIs512Wide) {
  ASSERT_TRUE(writeColourPdf(books + "/wide.pdf", {{800, 400, kRed[0], kRed[1], kRed[2]}, {400, 800, 0, 0, 0}}));
  make("wide", books.c_str());
  ASSERT_EQ(request.failed, 0);
  EXPECT_EQ(request.cover.width, 512u);
  EXPECT_EQ(request.cover.height, 256u);
  EXPECT_TRUE(near(centre(request.cover), kRed));
}

TEST_F(Covers, AnArchivesCoverIsItsFirstPageInPageOrder) {
  // "2.png" comes before "10.png" however the archive lists them.
  writeZip(books + "/numbered.cbz", {{"10.png", pngOf(30, 40, kRed)}, {"2.png", pngOf(20, 40, kGreen)}});
  make("numbered", books.c_str());
  ASSERT_EQ(request.failed, 0);
  EXPECT_EQ(request.cover.width, 20u);
  EXPECT_TRUE(near(centre(request.cover), kGreen));
}

TEST_F(Covers, AnOnlineBookTakesItsCoverFromTheServicesCoversOnly) {
  std::vector<u8> rgba(16 * 24 * 4, 255);
  u64 size = 0;
  u8* jxl = encodeCoverJxl({rgba.data(), 16, 24, 4}, &size);
  writeFile(online("online"), Bytes(jxl, jxl + size));
  // A cover made from a local book that has gone since never stands for an
  // online one of the same name.
  writeFile(cache("gone"), Bytes(jxl, jxl + size));
  free(jxl);
  make("online", books.c_str());
  ASSERT_EQ(request.failed, 0);
  EXPECT_EQ(request.cover.width, 16u);
  EXPECT_EQ(request.cover.height, 24u);
  make("gone", books.c_str());
  EXPECT_EQ(request.failed, 1);
}

TEST_F(Covers, AFifoInTheCacheIsNoCoverAndDoesNotStopTheWorker) {
  const std::string fifo = online("piped");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread worker([&] {
    make("piped", books.c_str());
    done.set_value();
  });
  EXPECT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the worker waits on the FIFO";
  // A worker still blocked is freed by a writer that comes and goes.
  while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }
  worker.join();
  EXPECT_EQ(request.failed, 1);
  unlink(fifo.c_str());
}

// ---- Large covers ----

TEST_F(Covers, ALargeCoverIsHalvedUntilItFits) {
  struct Case {
    u32 width, height;
    u32 expectedWidth, expectedHeight;
  };
  const Case cases[] = {
      {2048, 3072, 512, 768},   // 1536 is still above 1024
      {1024, 1024, 1024, 1024}, // at the limit: kept
      {1025, 600, 512, 300},
      {4000, 100, 1000, 25},
  };
  for (const Case& c : cases) {
    Library list = listOf({"other", "big"});
    std::vector<u8> pixels(u64(c.width) * c.height * 4, 200);
    request.cover = texture_create(gpu->renderer, gpu->context, c.width, c.height, TextureRgba8, kClear);
    texture_upload(gpu->renderer, gpu->context, &request.cover, pixels.data());
    gpuFlush(gpu);
    free(request.name);
    request.name = strdup("big");
    request.failed = 0;
    EXPECT_TRUE(collectCover(&request, &list, request.booksFolder, gpu->resources));
    endFrame();
    const LibraryEntry& big = list.entries[1];
    EXPECT_EQ(big.cover.width, c.expectedWidth) << c.width << "x" << c.height;
    EXPECT_EQ(big.cover.height, c.expectedHeight) << c.width << "x" << c.height;
    EXPECT_FLOAT_EQ(big.heightToWidth, f32(c.expectedHeight) / f32(c.expectedWidth));
    EXPECT_TRUE(near(centre(big.cover), {200, 200, 200}));
    EXPECT_EQ(list.entries[0].cover.width, 0u);
    EXPECT_EQ(request.cover.resource, nullptr);
    releaseList(&list);
    endFrame();
  }
}

// ---- The cache ----

TEST_F(Covers, TheNextRunReadsTheCacheInsteadOfTheBook) {
  // 1. The first run makes the cover from the book and keeps it, stamped with the book's time.
  std::string book = writeCbz("kept", kRed);
  Bytes original = readFile(book);
  make("kept", books.c_str());
  ASSERT_EQ(request.failed, 0);
  ASSERT_TRUE(exists(cache("kept")));
  timespec bookTime = modifiedAt(book), cacheTime = modifiedAt(cache("kept"));
  EXPECT_EQ(cacheTime.tv_sec, bookTime.tv_sec);
  EXPECT_EQ(cacheTime.tv_nsec, bookTime.tv_nsec);

  // 2. The book no longer reads, but its time says it is the same: the cache serves.
  writeFile(book, Bytes(original.begin(), original.begin() + 40));
  setModified(book, bookTime);
  make("kept", books.c_str());
  ASSERT_EQ(request.failed, 0);
  EXPECT_EQ(request.cover.width, 40u);
  EXPECT_TRUE(near(centre(request.cover), kRed));

  // 3. A damaged cache file is made again from the book.
  writeFile(book, original);
  setModified(book, bookTime);
  writeFile(cache("kept"), {0xFF, 0x0A, 0x01, 0x02});
  setModified(cache("kept"), bookTime);
  make("kept", books.c_str());
  ASSERT_EQ(request.failed, 0);
  EXPECT_TRUE(near(centre(request.cover), kRed));
  EXPECT_GT(readFile(cache("kept")).size(), 4u);

  // 4. A changed book is read again, and its new cover replaces the cached one.
  writeCbz("kept", kGreen);
  timespec later = bookTime;
  later.tv_sec += 10;
  setModified(book, later);
  make("kept", books.c_str());
  EXPECT_TRUE(near(centre(request.cover), kGreen));
  EXPECT_EQ(modifiedAt(cache("kept")).tv_sec, later.tv_sec);
}

TEST_F(Covers, ABookOnDiskNeverTakesADownloadedCover) {
  // A cover the service delivered carries its download's time, not the book's.
  writeCbz("both", kGreen);
  std::vector<u8> rgba(8 * 8 * 4, 0);
  u64 size = 0;
  u8* jxl = encodeCoverJxl({rgba.data(), 8, 8, 4}, &size);
  writeFile(online("both"), Bytes(jxl, jxl + size));
  free(jxl);
  make("both", books.c_str());
  EXPECT_EQ(request.cover.width, 40u);
  EXPECT_TRUE(near(centre(request.cover), kGreen));
}

// ---- Failures ----

TEST_F(Covers, ABookWhoseCoverCannotBeMadeFailsOnceUntilTheNextRebuild) {
  std::string cbz = writeCbz("cut-archive", kRed);
  Bytes whole = readFile(cbz);
  writeFile(cbz, Bytes(whole.begin(), whole.begin() + i64(whole.size() / 2)));
  ASSERT_TRUE(writeColourPdf(books + "/cut-document.pdf", {{300, 400, 1, 2, 3}}));
  Bytes pdf = readFile(books + "/cut-document.pdf");
  writeFile(books + "/cut-document.pdf", Bytes(pdf.begin(), pdf.begin() + 20));
  writeFile(books + "/cut-container.vmb", {'V', 'e', 'l', 'l', 'u', 'm', 'a', 'r', 'k'});
  writeFile(books + "/empty.cbz", {});
  const char* names[] = {"cut-archive", "cut-document", "cut-container", "empty", "missing"};
  for (const char* name : names) {
    make(name, books.c_str());
    EXPECT_EQ(request.failed, 1) << name;
    EXPECT_EQ(request.cover.resource, nullptr) << name;
    EXPECT_FALSE(exists(cache(name))) << name;
  }
  // Collected, the entry is marked and not asked for again.
  Library list = listOf({"cut-archive"});
  u8 wanted = 1;
  free(request.name);
  request.name = strdup("cut-archive");
  EXPECT_TRUE(collectCover(&request, &list, request.booksFolder, gpu->resources));
  EXPECT_EQ(list.entries[0].coverFailed, 1);
  TaskThread* never = nullptr;  // a start would crash: nothing is left to ask for
  requestCover(&request, never, &list, nullptr, &wanted);
  EXPECT_EQ(wanted, 0);
  // The next rebuild tries again.
  LibraryEntry merged = mergeEntries(&list.arena, &list.entries[0], &list.entries[0]);
  EXPECT_EQ(merged.coverFailed, 0);
  releaseList(&list);
}

// Any key names a cover of its own inside "covers"; a book without a name
// has none and fails without a run.
TEST_F(Covers, AnEmptyNameFailsWithoutARunAndEveryKeyStaysInTheCache) {
  Library list = listOf({""});
  u8 wanted = 1;
  requestCover(&request, nullptr, &list, nullptr, &wanted);
  EXPECT_EQ(wanted, 0);
  EXPECT_EQ(list.entries[0].coverFailed, 1);
  for (const char* key : {"../escape", "Series/Issue 1.cbz", "/elsewhere/Book.pdf"}) {
    const char* path = coverCachePath(&list.arena, key);
    ASSERT_NE(path, nullptr) << key;
    const std::string folder = storagePath(&list.arena, kCoversFolderName);
    EXPECT_EQ(std::string(path).rfind(folder + "/", 0), 0u) << key;
    EXPECT_EQ(strchr(path + folder.size() + 1, '/'), nullptr) << key;
  }
  EXPECT_EQ(coverCachePath(&list.arena, ""), nullptr);
  releaseList(&list);
}

// ---- A rebuild while a cover is being made ----

TEST_F(Covers, ACoverMadeDuringARebuildGoesToTheNewListsEntryOrBack) {
  struct Case {
    const char* name;
    bool stillListed;     // the rebuilt list still names the book
    bool otherFolder;     // the user picked another folder meanwhile
    bool stored;
  };
  const Case cases[] = {
      {"listed", true, false, true},
      {"gone", false, false, false},
      {"moved", true, true, false},
  };
  TaskThread* worker = createTask(coverWorker, &request);
  for (const Case& c : cases) {
    // 1. The list as it was when the cover was asked for.
    writeCbz("first", kRed);
    writeCbz("second", kGreen);
    Library list{}, online{};
    rebuildLibrary(&list, &online, books.c_str(), {});
    ASSERT_EQ(list.count, 2u);
    list.entries[0].coverFailed = 1;  // so that the request is for "second"
    u8 wanted = 1;
    requestCover(&request, worker, &list, books.c_str(), &wanted);
    ASSERT_STREQ(request.name, "second.cbz");
    // 2. Rebuilt before the cover is collected: a book joins in front,
    //    "second" may leave. The cover is made first: a book gone before its
    //    worker looked has no cover at all (no other book's stands for it).
    waitForTask(worker);
    ASSERT_EQ(taskState(worker), TaskDone);
    writeCbz("a-new-one", kBlue);
    if (!c.stillListed) unlink((books + "/second.cbz").c_str());
    rebuildLibrary(&list, &online, books.c_str(), {});
    collectTask(worker);
    u32 deferred = context_deferred_count(main());
    std::string folder = c.otherFolder ? root : books;
    collectCover(&request, &list, folder.c_str(), gpu->resources);
    // 3. Only the entry of that name takes it; otherwise it goes back, and nothing leaks.
    for (u32 i = 0; i < list.count; ++i) {
      bool takes = c.stored && strcmp(list.entries[i].name, "second.cbz") == 0;
      EXPECT_EQ(list.entries[i].cover.width != 0, takes) << c.name << " " << list.entries[i].name;
      EXPECT_EQ(list.entries[i].coverFailed, 0) << c.name;
    }
    EXPECT_EQ(context_deferred_count(main()), deferred + (c.stored ? 0 : 1)) << c.name;
    EXPECT_EQ(request.cover.resource, nullptr);
    releaseList(&list);
    endFrame();
    for (const char* name : {"first", "second", "a-new-one"}) unlink((books + "/" + name + ".cbz").c_str());
  }
  // The worker stays parked; its record lives as long as its thread.
}

// ---- In the App ----

TEST_F(Covers, TheFrameStepsGiveEveryListedBookItsCoverInOrder) {
  writeCbz("a-archive", kRed, 60, 40);
  ASSERT_TRUE(writeColourPdf(books + "/b-document.pdf", {{300, 600, kGreen[0], kGreen[1], kGreen[2]}}));
  writeFile(books + "/c-broken.cbz", {'P', 'K', 3, 4});
  WindowContext window{};
  App* app = new App{};
  app->window = &window;
  app->renderer = gpu->renderer;
  app->resources = gpu->resources;
  app->settings.booksFolder = strdup(books.c_str());
  app->library.listDirty = 1;
  createCoverWorker(app);
  // Frames until every entry has a cover or has failed; the worker's notice
  // is what wakes the loop between them.
  for (u32 frame = 0; frame < 50; ++frame) {
    stepLibrary(app);
    stepCovers(app);
    endFrame();
    if (!app->library.coversWanted && taskState(app->library.coverTask) == TaskIdle) break;
    waitForTask(app->library.coverTask);
  }
  const Library& list = app->library.list;
  ASSERT_EQ(list.count, 3u);
  EXPECT_EQ(list.entries[0].cover.width, 60u);
  EXPECT_FLOAT_EQ(list.entries[0].heightToWidth, 40.0f / 60.0f);
  EXPECT_EQ(list.entries[1].cover.height, 512u);
  EXPECT_FLOAT_EQ(list.entries[1].heightToWidth, 2.0f);
  EXPECT_EQ(list.entries[2].cover.width, 0u);
  EXPECT_EQ(list.entries[2].coverFailed, 1);
  EXPECT_TRUE(near(centre(list.entries[1].cover), kGreen));
  // Shutdown hands every cover back through the main context.
  u32 deferred = context_deferred_count(main());
  stopCovers(app);
  EXPECT_EQ(context_deferred_count(main()), deferred + 2);
  destroyApp(app);
  endFrame();
  delete app;
}

TEST_F(Covers, AFolderOfManyBooksKeepsTheCoversOnScreenWithinTheBudget) {
  // 1. Forty hard links to one archive, a grid of a few rows, room for five covers.
  const std::string first = writeCbz("book-00", kRed, 60, 40);
  for (u32 i = 1; i < 40; ++i) {
    char name[64];
    snprintf(name, sizeof name, "%s/book-%02u.cbz", books.c_str(), i);
    ASSERT_EQ(link(first.c_str(), name), 0) << name;
  }
  WindowContext window{};
  App* app = new App{};
  app->window = &window;
  app->renderer = gpu->renderer;
  app->resources = gpu->resources;
  app->settings.booksFolder = strdup(books.c_str());
  app->gui.canvasWidth = 600, app->gui.canvasHeight = 400, app->gui.scale = 1;
  app->library.listDirty = 1;
  app->library.coverBudget = 5 * 60 * 40 * 4;
  createCoverWorker(app);
  auto run = [&] {
    for (u32 frame = 0; frame < 200; ++frame) {
      stepLibrary(app);
      stepCovers(app);
      endFrame();
      if (!app->library.coversWanted && taskState(app->library.coverTask) == TaskIdle) break;
      waitForTask(app->library.coverTask);
    }
  };
  // What the slots show has its covers; nothing else is held, yet every shape is known.
  auto check = [&](const char* where) {
    const Library& list = app->library.list;
    u32 shown = 0, held = 0;
    for (u32 slot = SlotFirstCover; slot <= SlotLastCover; ++slot) {
      const Widget& w = app->gui.widgets[slot];
      if (w.kind != WidgetCover) continue;
      ++shown;
      EXPECT_EQ(list.entries[w.entryIndex].cover.width, 60u) << where << " entry " << w.entryIndex;
      EXPECT_EQ(w.cover.resource, list.entries[w.entryIndex].cover.resource) << where;
    }
    for (u32 i = 0; i < list.count; ++i) {
      held += list.entries[i].cover.width != 0;
      EXPECT_TRUE(list.entries[i].cover.width || list.entries[i].coverReleased) << where << " entry " << i;
    }
    EXPECT_GT(shown, 0u) << where;
    EXPECT_LT(shown, 20u) << where;
    EXPECT_EQ(held, shown) << where;
  };
  // 2. At the top, then scrolled to the bottom.
  run();
  ASSERT_EQ(app->library.list.count, 40u);
  check("top");
  const Widget& grid = app->gui.widgets[SlotCoverGrid];
  ASSERT_EQ(grid.kind, WidgetScrollArea);
  app->gui.widgets[SlotCoverGrid].scroll = grid.h;
  layOutGui(app);
  run();
  check("bottom");
  EXPECT_EQ(app->library.list.entries[0].cover.width, 0u);
  EXPECT_NE(app->library.list.entries[39].cover.width, 0u);
  stopCovers(app);
  destroyApp(app);
  endFrame();
  delete app;
}

}  // namespace

// A cover a killed run left half written is removed; one another running
// copy of the program is writing stays, and so do finished covers.
TEST_F(Covers, UnfinishedCoversOfRunsThatAreGoneAreRemoved) {
  Arena arena{};
  ASSERT_EQ(createStorageFolders(&arena), nullptr);
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string covers = in("covers") + "/";
  const std::string left = covers + "Book.making-" + std::to_string(gone);
  const std::string writing = covers + "Other.making-" + std::to_string(getppid());
  for (const std::string& path : {left, writing, covers + "Book", covers + "Notes.making-x"}) touchFile(path);
  removeUnfinishedCovers(in("covers").c_str());
  EXPECT_FALSE(exists(left));
  for (const std::string& path : {writing, covers + "Book", covers + "Notes.making-x"})
    EXPECT_TRUE(exists(path)) << path;
  arenaRelease(&arena);
}
