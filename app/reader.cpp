// The reader subsystem: its creation and destruction, and the frame update's
// page and motion steps.
#include "app/reader.h"

#include "app/app.h"
#include "platform/task.h"
#include "render/resources.h"
#include "scene/page.h"

#include <chrono>
#include <thread>

void createReader(App* app) {
  book_model_create(&app->reader.model);
  PageLoadRequest* request = &app->reader.loader.request;
  request->resources = app->resources;
  request->loadQueue = renderer_load_queue(app->renderer);
  request->jxl = jxl_context_create();
  app->reader.loader.task = createTask(pageLoader, request);
  ThumbnailRequest* thumbnails = &app->reader.thumbnails.request;
  thumbnails->resources = app->resources;
  thumbnails->loadQueue = request->loadQueue;
  thumbnails->jxl = jxl_context_create();
  // The slider's previews are wanted later than the page: the builder never
  // takes the cores from the first frame.
  app->reader.thumbnails.task = createBackgroundTask(thumbnailBuilder, thumbnails);
}

void releaseBookTextures(Book* book, CommandContext* context) {
  for (u32 i = 0; i < book->pageCount; ++i) {
    if (context) releasePageTextures(&book->pages[i], context);
    book->pages[i].layerCount = 0;
  }
  if (context) releaseTexture(&book->thumbnailAtlas, context);
  book->thumbnailAtlas = {};
}

void destroyReader(Reader* reader, CommandContext* context) {
  releaseBookTextures(&reader->book, context);
  closeBook(&reader->book);
  readingStateClose(&reader->reading);
  book_model_destroy(&reader->model);
  PageLoadRequest* request = &reader->loader.request;
  if (context) releasePageTextures(&request->page, context);
  jxl_context_destroy(&request->jxl);
  free(request->path);
  ThumbnailRequest* thumbnails = &reader->thumbnails.request;
  if (context) releaseThumbnailRequest(thumbnails, context);
  free(thumbnails->path);
  free(thumbnails->drawn);
  jxl_context_destroy(&thumbnails->jxl);
  // Parked for good; the records stay with their threads.
  TaskThread* task = reader->loader.task;
  TaskThread* builder = reader->thumbnails.task;
  BookOpener opener = reader->opener;
  *reader = {};
  reader->loader.task = task;
  reader->thumbnails.task = builder;
  reader->opener = opener;
}

static u64 budgetOf(const App* app) { return app->reader.loader.budget ? app->reader.loader.budget : pageTextureBudget(); }

void collectPage(App* app) {
  if (!app->reader.loader.task || taskState(app->reader.loader.task) != TaskDone) return;
  collectTask(app->reader.loader.task);
  bool unreadable = app->reader.loader.request.bookUnreadable;
  if (!storeLoadedPage(&app->reader.loader.request, &app->reader.book, app->resources->mainContext)) return;
  // Page failures show as failed pages; a book whose file went away or
  // changed under it gets one word, from this thread, for the whole open.
  if (unreadable && !app->reader.book.messageShown) {
    app->reader.book.messageShown = 1;
    Arena scratch{};
    messageBox(formatToArena(&scratch, "%s\ncan no longer be read: it was moved, changed or removed.", app->reader.book.path));
    arenaRelease(&scratch);
  }
}

// The tallest page image whose full-size level is kept at the present view.
// Before the first frame places the book's viewport the whole frame stands
// for it, which can only err towards loading the full size.
static u32 viewFullLevelHeight(const App* app) {
  Camera camera = app->reader.camera;
  if (camera.viewH <= 0.0f && app->renderer) {
    u32 width = 0, height = 0;
    renderer_frame_size(app->renderer, &width, &height);
    camera.viewportW = f32(width);
    camera.viewportH = f32(height);
    constrain(&camera);
  }
  return fullLevelHeightForView(app->reader.book.pageHeight, &camera);
}

void requestPage(App* app) {
  if (!app->reader.loader.task || taskState(app->reader.loader.task) != TaskIdle) return;
  const Book* book = &app->reader.book;
  const u32 current = app->reader.reading.pageIndex, fullLevelHeight = viewFullLevelHeight(app);
  i32 next = nextPageToLoad(book, current, budgetOf(app), fullLevelHeight);
  if (next < 0) return;
  PageLoadRequest* request = &app->reader.loader.request;
  preparePageRequest(request, book, u32(next));
  request->budget = budgetOf(app);
  request->fullLevelHeight = loadFullLevelHeight(book, u32(next), current, fullLevelHeight);
  startTask(app->reader.loader.task);
}

void updatePages(App* app) {
  collectPage(app);
  if (app->reader.book.pageCount == 0 || !app->resources) return;
  releaseFarPages(&app->reader.book, app->reader.reading.pageIndex, app->resources->mainContext);
  releasePagesOverBudget(&app->reader.book, app->reader.reading.pageIndex, budgetOf(app), app->resources->mainContext);
  if (app->gui.screen == ScreenReading) requestPage(app);
}

void awaitFirstPage(App* app, u32 limitMs) {
  updatePages(app);
  TaskThread* task = app->reader.loader.task;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  // Waiting on the event queue for the loader's word would take the other
  // events out of their order, and this happens once: a poll is enough.
  while (task && taskState(task) == TaskBusy && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void collectThumbnails(App* app) {
  ThumbnailBuilder& builder = app->reader.thumbnails;
  if (!builder.task || taskState(builder.task) != TaskDone) return;
  collectTask(builder.task);
  storeThumbnails(&builder.request, &app->reader.book, app->resources->mainContext);
}

// The source of the page the reader is at (the first of the spread that
// shows a picture): its cell and its neighbours' are drawn first.
static u32 focusSourceOf(const App* app) {
  const Book& book = app->reader.book;
  const u32 at = app->reader.reading.pageIndex;
  for (u32 i = at ? at - 1 : 0; i < book.pageCount && i <= at + 1; ++i)
    if (book.pages[i].part != PageBlank) return book.pages[i].sourceIndex;
  return 0;
}

void requestThumbnails(App* app) {
  ThumbnailBuilder& builder = app->reader.thumbnails;
  const Book& book = app->reader.book;
  if (!builder.task || taskState(builder.task) != TaskIdle || !thumbnailsWanted(&builder.request, &book)) return;
  // A build left half done by a book closed since goes before this one starts.
  if (builder.request.generation != book.generation) {
    releaseThumbnailRequest(&builder.request, app->resources->mainContext);
    prepareThumbnailRequest(&builder.request, &book);
  }
  builder.request.focusSource = focusSourceOf(app);
  startTask(builder.task);
}

void updateThumbnails(App* app) {
  if (!app->resources) return;
  collectThumbnails(app);
  requestThumbnails(app);
}

// Leaves, camera and ribbon.
static bool stepMotion(f32 dt, Reader* reader) {
  bool animating = stepLeaves(&reader->reading, dt);
  if (stepCamera(&reader->camera, dt)) animating = true;
  if (stepRibbon(&reader->reading, dt, reader->camera.contentH)) animating = true;
  return animating;
}

bool stepReader(f32 dt, App* app) {
  // The page the reader waits for is asked for before any cell of the atlas.
  updatePages(app);
  updateThumbnails(app);
  return stepMotion(dt, &app->reader);
}
