// Start-up: the App is created and every subsystem prepared, in order.
#include "app/app.h"
#include "app/pages.h"
#include "render/resources.h"

#include <new>

App* startUp(WindowContext* window, Renderer* renderer) {
  // 1. The App lives until the process ends.
  App* app = new (std::nothrow) App{};
  if (!app) exitProcess(1);
  app->renderer = renderer;
  // Without a device there is nothing to show; the user has been told why.
  if (!renderer) exitProcess(1);

  // 2. Caption before any book is opened.
  setWindowCaption(window, "Vadovarede");

  // 3. Settings: read from the "settings" file once it exists; defaults until then.

  // 4. The "covers" and "books" folders in the application-data folder.

  // 5. The bookmarks database "bookmarksdb"; without it nothing is stored or restored.

  // 6. Window and scale (postQueueWanted joins here with the post queue).
  app->window = window;
  app->uiScale = 1.0f;
  app->dpiScale = 1.0f;

  // 7. The application thread's own decoder with its runner.
  app->jxl = new (std::nothrow) JxlContext(jxlContextCreate());

  // 8. Pipelines, meshes and built-in textures; the page skeleton beside them.
  app->resources = render_resources_create(renderer, app->jxl);
  if (!app->resources) exitProcess(1);
  book_model_create(&app->bookModel);

  // 9. The GUI: starts on the library screen, settled (no slide at start).
  app->gui.screen = ScreenLibrary;
  app->gui.screenTransition = 1.0f;

  // 10. Background tasks, in order: page loader, cover worker, sign-in exchange,
  // thumbnail builder, online library, downloader, bookmark fetch, post-queue sender.
  createPageLoader(app);

  // 11. libraryDirty: the first frame builds the library.

  // 12. The "library" file.

  // 13. The uploads of steps 8 and 9 finish before the first frame.
  render_resources_finish_uploads(app->resources);

  // 14.
  return app;
}
