// The application thread: its start, the event pump and the main loop.
#include "app/app.h"
#include "render/render.h"

#include <chrono>
#include <cstring>

static u64 performanceCounter() {
  return u64(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}
static const u64 kCounterFrequency = 1000000000ull;

// ---- Event pump ----

static f32 wheelAmount(u64 wParam) { return f32(i16(u16(wParam >> 16))); }

static void translateMessage(const ThreadMessage& m, AppEvent* event, WindowContext* window) {
  switch (m.code) {
    case WM_MOUSEMOVE:
      event->type = EventMouseMove;
      event->payload.mouse = {i16(u16(m.lParam)), i16(u16(m.lParam >> 16)), u8(m.wParam & MK_LBUTTON)};
      break;
    case WM_MOUSEWHEEL:
      if (m.wParam & MK_CONTROL) {
        event->type = EventZoom;
        event->payload.zoom.zoomSteps = wheelAmount(m.wParam) / 240.0f;
      } else {
        event->type = EventWheel;
        event->payload.wheel = {wheelAmount(m.wParam) / 120.0f, 0.0f, u8(window->lastWheelAxis != 1)};
        window->lastWheelAxis = 1;
      }
      break;
    case WM_MOUSEHWHEEL:
      event->type = EventWheel;
      event->payload.wheel = {0.0f, -wheelAmount(m.wParam) / 120.0f, u8(window->lastWheelAxis != 0)};
      window->lastWheelAxis = 0;
      break;
    case kMsgTouchDown:
    case kMsgTouchMove:
    case kMsgTouchUp:
      event->type = m.code == kMsgTouchDown ? EventTouchDown : m.code == kMsgTouchUp ? EventTouchUp : EventTouchMove;
      event->payload.touch = {i32(i16(u16(m.wParam))), i32(i16(u16(m.wParam >> 16))), m.lParam};
      break;
    case WM_LBUTTONDOWN: event->type = EventButtonDown; break;
    case WM_LBUTTONUP: event->type = EventButtonUp; break;
    case WM_KEYDOWN:
      event->type = EventKey;
      event->payload.key.key = i32(u32(m.wParam));
      break;
    case WM_DESTROY: event->type = EventDestroy; break;
    case WM_SIZE: {
      f32 dpiScale;
      u32 bits = u32(m.wParam);
      memcpy(&dpiScale, &bits, 4);
      event->type = EventSize;
      event->payload.size = {u32(m.lParam & 0xFFFF), u32((m.lParam >> 16) & 0xFFFF), dpiScale};
      break;
    }
    case kMsgFolderChosen:
      event->type = EventFolderChosen;
      event->payload.file.path = reinterpret_cast<char*>(m.lParam);
      break;
    case kMsgSignInResult:
      event->type = EventSignIn;
      if (m.lParam) memcpy(event->payload.bytes, reinterpret_cast<const void*>(m.lParam), 32);
      break;
    case kMsgFileDropped:
      event->type = EventFileDropped;
      event->payload.file.path = reinterpret_cast<char*>(m.lParam);
      break;
    case WM_USER: event->type = EventTask; break;
    default: event->type = EventNone; break;  // nothing of ours posts these
  }
}

bool fetchEvent(AppEvent* event, WindowContext* window, bool wait) {
  ThreadMessage message;
  bool taken = fetchAppMessage(&message, wait);
  if (taken) translateMessage(message, event, window);
  u8 mods = taken ? message.mods : keyModifiers();
  event->ctrlDown = (mods & kModCtrl) ? 1 : 0;
  event->shiftDown = (mods & kModShift) ? 1 : 0;
  // The clock is the time of the last message taken: a fetch that takes
  // nothing gives dt = 0, so a pointer's speed is measured between its own
  // messages and never from the start of a frame. It advances by signed
  // 32-bit differences, so it survives the counter's wrap, and never steps
  // back for a message stamped out of order.
  i32 step = taken ? i32(message.time - u32(window->lastMessageTime)) : 0;
  if (step > 0) window->lastMessageTime = i32(message.time);
  event->dt = step > 0 ? f32(step) / 1000.0f : 0.0f;
  window->eventClock += f64(event->dt);
  event->time = window->eventClock;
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
  bool got = fetchEvent(&event, app->window, !loop->animating);
  while (got) {
    if (event.type != EventNone) {
      handleEvent(&event, app);
      ++pass.eventsHandled;
    }
    if (event.type == EventSize) pass.resized = true;
    if (event.type == EventFileDropped) free(event.payload.file.path);
    memset(&event, 0, sizeof event);
    got = fetchEvent(&event, app->window, false);
  }
  // A burst of size messages costs one resize, after all of them.
  if (pass.resized) renderer_resize(app->renderer);
  bool animating = updateFrame(loop->dt, app);
  u64 counter = performanceCounter();
  loop->dt = nextFrameDt(loop->animating, animating, counter, loop->lastCounter, kCounterFrequency);
  loop->lastCounter = counter;
  loop->animating = animating;
  return pass;
}

void applicationThread(ThreadStart* start) {
  // 1. Our queue exists from process start; say so before the window is made.
  WindowContext* window = start->window;
  eventSet(start->started);
  // 2. Window, renderer, start-up.
  eventWait(&window->windowReady);
  Renderer* renderer = renderer_create(window, start->clearColour);
  App* app = startUp(window, renderer);
  // 3. A book on the command line opens before the first frame.
  if (start->argc >= 2) {
    AppEvent event;
    memset(&event, 0, sizeof event);
    event.type = EventCommandLineBook;
    event.payload.file.path = strdup(start->argv[1]);
    handleEvent(&event, app);
    free(event.payload.file.path);
  }
  // 4. The loop, forever: the process ends from the event handler.
  LoopState loop{};
  loop.lastCounter = performanceCounter();
  for (;;) runLoopPass(app, &loop);
}
