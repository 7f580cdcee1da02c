// Start-up: the App is created and every subsystem prepared, in order.
#include "app/app.h"

#include <new>

App* startUp(WindowContext* window, Renderer* renderer) {
  // 1. The App lives until the process ends.
  App* app = new (std::nothrow) App{};
  if (!app) exitProcess(1);
  app->renderer = renderer;
  // 2. Caption before any book is opened.
  setWindowCaption(window, "Vadovarede");
  // 6. Window and scale.
  app->window = window;
  app->uiScale = 1.0f;
  app->dpiScale = 1.0f;
  app->gui.screenTransition = 1.0f;  // no slide at start
  return app;
}
