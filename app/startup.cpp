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
  // 6. Window and scale.
  app->window = window;
  app->uiScale = 1.0f;
  app->dpiScale = 1.0f;
  app->gui.screenTransition = 1.0f;  // no slide at start
  // 5. The decoder and the render resources; their uploads finish before the first frame.
  app->jxl = new (std::nothrow) JxlContext(jxlContextCreate());
  app->resources = render_resources_create(renderer, app->jxl);
  if (!app->resources) exitProcess(1);
  render_resources_finish_uploads(app->resources);
  // 10. Background tasks, in their order: the page loader first.
  createPageLoader(app);
  return app;
}
