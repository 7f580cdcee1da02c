// The application thread: its start, the event pump and the main loop.
#include "app/app.h"
#include "app/reader.h"
#include "render/render.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

static u64 performanceCounter() {
  return u64(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}
static const u64 kCounterFrequency = 1000000000ull;

// ---- Event pump ----

bool fetchEvent(AppEvent* event, EventPump* pump, bool wait) {
  QueuedEvent queued;
  bool taken = fetchAppEvent(&queued, wait);
  if (taken) {
    *event = queued.event;
    // The plain wheel says when it moves to the other axis; zoom leaves the axis alone.
    if (event->type == EventWheel) {
      i32 axis = event->payload.wheel.vertical != 0.0f ? 1 : 0;
      event->payload.wheel.axisChanged = u8(pump->lastWheelAxis != axis);
      pump->lastWheelAxis = axis;
    }
  } else {
    u8 mods = keyModifiers();
    event->ctrlDown = (mods & kModCtrl) ? 1 : 0;
    event->shiftDown = (mods & kModShift) ? 1 : 0;
  }
  // The clock is the time of the last event taken: a fetch that takes
  // nothing gives dt = 0, so a pointer's speed is measured between its own
  // events and never from the start of a frame. It advances by signed
  // 32-bit differences, so it survives the counter's wrap, and never steps
  // back for an event stamped out of order.
  i32 step = taken ? i32(queued.time - u32(pump->lastMessageTime)) : 0;
  if (step > 0) pump->lastMessageTime = i32(queued.time);
  event->dt = step > 0 ? f32(step) / 1000.0f : 0.0f;
  pump->eventClock += f64(event->dt);
  event->time = pump->eventClock;
  return taken;
}

// ---- The loop ----

f32 nextFrameDt(bool previousAnimating, bool nowAnimating, u64 counterNow, u64 counterBefore, u64 frequency) {
  if (previousAnimating && nowAnimating) return f32(f64(counterNow - counterBefore) / f64(frequency));
  return 1.0f / 60.0f;
}

LoopPass runLoopPass(App* app, LoopState* loop) {
  LoopPass pass{};
  AppEvent event;
  memset(&event, 0, sizeof event);
  bool got = fetchEvent(&event, &loop->pump, !loop->animating);
  while (got) {
    if (event.type != EventNone) {
      handleEvent(&event, app);
      ++pass.eventsHandled;
    }
    if (event.type == EventSize) pass.resized = true;
    if (event.type == EventFileDropped) free(event.payload.file.path);
    memset(&event, 0, sizeof event);
    got = fetchEvent(&event, &loop->pump, false);
  }
  // A burst of size messages costs one resize, after all of them.
  u64 frameStart = performanceCounter();
  if (pass.resized) renderer_resize(app->renderer);
  bool animating = updateFrame(loop->dt, app);
  u64 counter = performanceCounter();
  // The trace names every frame that keeps the screen still for longer than
  // two refreshes, with its start in milliseconds since launch.
  f64 frameMs = f64(counter - frameStart) * 1000.0 / f64(kCounterFrequency);
  if (traceEnabled() && frameMs > 33.0)
    fprintf(stderr, "trace slow-frame %.1f ms at %.1f ms\n", frameMs, msSinceLaunch() - frameMs);
  loop->dt = nextFrameDt(loop->animating, animating, counter, loop->lastCounter, kCounterFrequency);
  loop->lastCounter = counter;
  loop->animating = animating;
  return pass;
}

// For the trace: the frame just drawn shows a page image of the open book.
static bool pageShown(const App* app) {
  const Book& book = app->reader.book;
  if (!app->resources || app->gui.screen != ScreenReading) return false;
  for (u32 i = 0; i < book.pageCount; ++i)
    if (book.pages[i].layerCount != 0 && book.pages[i].layers[0].textures[0].resource) return true;
  return false;
}

// How long the first frame waits for the book's first page.
static const u32 kFirstPageWaitMs = 300;
// How long the first frame waits for the command line's book to open: a book
// that opens quickly shows at once, a slow one opens behind the ring while
// the window already answers.
static const u32 kFirstOpenWaitMs = 500;

static void awaitOpen(App* app, u32 limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (bookOpening(app) && std::chrono::steady_clock::now() < end) {
    stepOpening(0.0f, app);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stepOpening(0.0f, app);
}

void applicationThread(ThreadStart* start) {
  // 1. The book's first page and the GUI's icons are decoded while everything
  // else starts. Our queue exists from process start; say so before the
  // window is made.
  WindowContext* window = start->window;
  PageReadAhead* readAhead = start->argc >= 2 ? readFirstPageAhead(start->argv[1]) : nullptr;
  decodeIconsAhead();
  // The window opens where it was at the last exit: the window thread makes
  // it once we say we have started.
  Settings remembered = readSettings();
  window->opening = remembered.window;
  releaseSettings(&remembered);
  eventSet(start->started);
  // 2. Renderer (its device is made while the window thread makes the
  // window; its surface waits for the window), start-up.
  Renderer* renderer = renderer_create(window, start->clearColour);
  if (renderer) traceMark("device");
  readAheadCpuLevels(readAhead, renderer && renderer_cpu_device(renderer));
  App* app = startUp(window, renderer);
  app->reader.loader.request.readAhead = readAhead;
  // 3. A book on the command line opens before the first frame.
  if (start->argc >= 2) {
    AppEvent event;
    memset(&event, 0, sizeof event);
    event.type = EventCommandLineBook;
    event.payload.file.path = strdup(start->argv[1]);
    handleEvent(&event, app);
    free(event.payload.file.path);
    awaitOpen(app, kFirstOpenWaitMs);
    // A window left empty a little longer beats a placeholder followed by
    // the page, which costs the page a whole frame on a CPU device; a page
    // slower than this shows the placeholder meanwhile.
    awaitFirstPage(app, kFirstPageWaitMs);
  }
  // 4. The loop, forever: the process ends from the event handler.
  LoopState loop{};
  loop.lastCounter = performanceCounter();
  for (;;) {
    runLoopPass(app, &loop);
    if (!traceEnabled()) continue;
    traceMark("first-frame");
    if (pageShown(app)) traceMark("page-shown");
  }
}
