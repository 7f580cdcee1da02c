// The page loader's task and the frame update's page steps.
#include "app/pages.h"

#include "app/app.h"
#include "app/task.h"
#include "render/resources.h"

void createPageLoader(App* app) {
  PageLoadRequest* request = &app->pageLoad;
  request->resources = app->resources;
  request->loadQueue = renderer_load_queue(app->renderer);
  request->jxl = jxlContextCreate();
  app->pageLoaderTask = createTask(app->window, pageLoader, request);
}

void collectPage(App* app) {
  if (!app->pageLoaderTask || taskState(app->pageLoaderTask) != TaskDone) return;
  collectTask(app->pageLoaderTask);
  storeLoadedPage(&app->pageLoad, &app->book, app->resources->mainContext);
}

void requestPage(App* app) {
  if (!app->pageLoaderTask || taskState(app->pageLoaderTask) != TaskIdle) return;
  i32 next = nextPageToLoad(&app->book, app->reading.pageIndex);
  if (next < 0) return;
  preparePageRequest(&app->pageLoad, &app->book, u32(next));
  startTask(app->pageLoaderTask);
}

void updatePages(App* app) {
  collectPage(app);
  if (app->book.pageCount == 0 || !app->resources) return;
  releaseFarPages(&app->book, app->reading.pageIndex, app->resources->mainContext);
  if (app->gui.screen == ScreenReading) requestPage(app);
}
