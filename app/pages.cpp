// The page loader's task and the frame update's page steps.
#include "app/pages.h"

#include "app/app.h"
#include "platform/task.h"
#include "render/resources.h"

void createPageLoader(App* app) {
  PageLoadRequest* request = &app->pageLoad;
  request->resources = app->resources;
  request->loadQueue = renderer_load_queue(app->renderer);
  request->jxl = jxlContextCreate();
  app->pageLoaderTask = createTask(pageLoader, request);
}

static u64 budgetOf(const App* app) { return app->pageTextureBudget ? app->pageTextureBudget : pageTextureBudget(); }

void collectPage(App* app) {
  if (!app->pageLoaderTask || taskState(app->pageLoaderTask) != TaskDone) return;
  collectTask(app->pageLoaderTask);
  bool unreadable = app->pageLoad.bookUnreadable;
  if (!storeLoadedPage(&app->pageLoad, &app->book, app->resources->mainContext)) return;
  // Page failures show as failed pages; a book whose file went away or
  // changed under it gets one word, from this thread, for the whole open.
  if (unreadable && !app->book.messageShown) {
    app->book.messageShown = 1;
    Arena scratch{};
    messageBox(formatToArena(&scratch, "%s\ncan no longer be read: it was moved, changed or removed.", app->book.path));
    arenaRelease(&scratch);
  }
}

void requestPage(App* app) {
  if (!app->pageLoaderTask || taskState(app->pageLoaderTask) != TaskIdle) return;
  i32 next = nextPageToLoad(&app->book, app->reading.pageIndex, budgetOf(app));
  if (next < 0) return;
  preparePageRequest(&app->pageLoad, &app->book, u32(next));
  app->pageLoad.budget = budgetOf(app);
  startTask(app->pageLoaderTask);
}

void updatePages(App* app) {
  collectPage(app);
  if (app->book.pageCount == 0 || !app->resources) return;
  releaseFarPages(&app->book, app->reading.pageIndex, app->resources->mainContext);
  releasePagesOverBudget(&app->book, app->reading.pageIndex, budgetOf(app), app->resources->mainContext);
  if (app->gui.screen == ScreenReading) requestPage(app);
}
