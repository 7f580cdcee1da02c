// Runs the real window thread with an application thread that only writes
// every event it fetches, one line each, so a script can drive the window
// with real input and compare what arrived.
#include "app/app.h"

#include <cstdio>
#include <cstring>

static void recordEvents(ThreadStart* start) {
  WindowContext* window = start->window;
  eventSet(start->started);
  eventWait(&window->windowReady);
  setWindowCaption(window, "vd-e2e-events");
  printf("ready\n");
  fflush(stdout);
  EventPump pump{};
  for (;;) {
    AppEvent e;
    memset(&e, 0, sizeof e);
    if (!fetchEvent(&e, &pump, true)) continue;
    switch (e.type) {
      case EventMouseMove: printf("move %d %d %d\n", e.payload.mouse.x, e.payload.mouse.y, e.payload.mouse.leftButton); break;
      case EventWheel: printf("wheel %g %g %d\n", e.payload.wheel.vertical, e.payload.wheel.horizontal, e.payload.wheel.axisChanged); break;
      case EventZoom: printf("zoom %g\n", e.payload.zoom.zoomSteps); break;
      case EventKey:
        printf("key %d ctrl=%d shift=%d\n", e.payload.key.key, e.ctrlDown, e.shiftDown);
        if (e.payload.key.key == i32(VK_F11)) {
          sendWindowMessage(window, kMsgToggleFullScreen);
          printf("fullscreen %d\n", windowIsFullScreen(window) ? 1 : 0);
        }
        break;
      case EventSize: printf("size %u %u\n", e.payload.size.width, e.payload.size.height); break;
      case EventFileDropped: printf("drop %s\n", e.payload.file.path); free(e.payload.file.path); break;
      case EventFolderChosen: printf("folder %s\n", e.payload.file.path); free(e.payload.file.path); break;
      case EventDestroy: printf("destroy\n"); exitProcess(0);
      default: printf("event %d\n", e.type); break;
    }
    fflush(stdout);
  }
}

int main(int argc, char** argv) { return windowThreadMain(argc, argv, recordEvents); }
