// Event handling: the one place where input changes the program's state.
#include "app/app.h"

static void handleSize(const SizePayload& size, App* app) {
  // A minimised window reports a size of 0 or 1: keep the last real one.
  if (size.width <= 1 || size.height <= 1) return;
  app->clientWidth = size.width;
  app->clientHeight = size.height;
  app->dpiScale = size.dpiScale;
  app->layoutDirty = 1;
}

void handleEvent(const AppEvent* event, App* app) {
  switch (event->type) {
    case EventDestroy: exitProcess(0);
    case EventSize: handleSize(event->payload.size, app); break;
    case EventFolderChosen: free(event->payload.file.path); break;
    case EventFileDropped: openBookInApp(app, event->payload.file.path); break;
    case EventCommandLineBook:
      openBookInApp(app, event->payload.file.path);
      app->gui.screenTransition = 1.0f;  // shown at once, without the slide
      break;
    default: break;
  }
}
