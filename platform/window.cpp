// The window thread: creates the application thread and the window, then only
// waits for SDL's events and posts them as the program's events. It also carries
// out the window operations the application thread asks for.
#include "platform/platform.h"
#include "platform/dialogs.h"
#include "platform/sdl_input.h"
#include "platform/x11.h"

#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {
// Static initialisation runs before main: the nearest the program can see of its launch.
const std::chrono::steady_clock::time_point gLaunch = std::chrono::steady_clock::now();
std::atomic<bool> gTrace{false};
std::mutex gTraceLock;
std::string gTraced;  // the events already printed, each followed by a space
u32 gCallEventType;              // SDL user event that carries a WindowCall
std::thread::id gWindowThread;
std::mutex gHookLock;  // guards the window-message hook
WindowMessageHook gWindowMessageHook;
void* gWindowMessageUser;

struct WindowCall {
  void (*fn)(void*);
  void* data;
  PlatformEvent done;
};

SDL_Window* sdlWindow(WindowContext* window) { return static_cast<SDL_Window*>(window->window); }

void drawableSize(SDL_Window* window, u32* width, u32* height) {
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(window, &w, &h);
  *width = u32(w > 0 ? w : 0);
  *height = u32(h > 0 ? h : 0);
}

bool normalWindow(SDL_Window* window) {
  const u32 notNormal = SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_MINIMIZED;
  return (SDL_GetWindowFlags(window) & notNormal) == 0;
}

// Kept while the window is neither maximised nor full screen: the place it
// returns to, and the one the next start opens at.
void noteNormalPlace(WindowContext* context) {
  SDL_Window* window = sdlWindow(context);
  if (!normalWindow(window)) return;
  WindowPlacement& p = context->normal;
  SDL_GetWindowPosition(window, &p.x, &p.y);
  SDL_GetWindowSize(window, &p.width, &p.height);
  // A window manager puts a new window's frame, not its client area, at the
  // place asked for: the frame's corner is the place kept.
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) == 0) {
    p.x -= left;
    p.y -= top;
  }
  p.positioned = 1;
}

// ---- Window operations ----

void toggleFullScreen(WindowContext* context) {
  SDL_Window* window = sdlWindow(context);
  // The desktop full-screen mode restores the previous position, size and
  // maximised state when it is left, so no placement needs saving here.
  bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  context->fullScreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
}

void hideCursor(WindowContext* context) {
  SDL_ShowCursor(SDL_DISABLE);
  context->cursorHidden = 1;
}

struct SentMessage {
  WindowContext* window;
  u32 code;
};

void carryOutSentMessage(void* data) {
  SentMessage* sent = static_cast<SentMessage*>(data);
  switch (sent->code) {
    case kMsgToggleFullScreen: toggleFullScreen(sent->window); break;
    case kMsgPickFolder: pickFolder(); break;  // returns at once; a second press while open does nothing
    case kMsgHideCursor: hideCursor(sent->window); break;
    default: break;
  }
}

// ---- Event forwarding ----

void forward(const SDL_Event& event, WindowContext* context, InputTranslation* state) {
  if (event.type == gCallEventType) {
    WindowCall* call = static_cast<WindowCall*>(event.user.data1);
    call->fn(call->data);
    eventSet(&call->done);
    return;
  }
  SDL_Window* window = sdlWindow(context);
  if (event.type == SDL_MOUSEMOTION && event.motion.which != SDL_TOUCH_MOUSEID && context->cursorHidden) {
    SDL_ShowCursor(SDL_ENABLE);
    context->cursorHidden = 0;
  }
  if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
    drawableSize(window, &state->clientWidth, &state->clientHeight);
    state->dpiScale = desktopScaleOf(window);
    setDisplayScale(state->dpiScale);
    // The window manager may take the window in or out of full screen too.
    context->fullScreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  }
  if (event.type == SDL_WINDOWEVENT &&
      (event.window.event == SDL_WINDOWEVENT_MOVED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
    noteNormalPlace(context);
  if (event.type == SDL_FINGERDOWN || event.type == SDL_FINGERMOTION || event.type == SDL_FINGERUP)
    drawableSize(window, &state->clientWidth, &state->clientHeight);
  if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) state->mods = u8(((SDL_GetModState() & KMOD_CTRL) ? kModCtrl : 0) | ((SDL_GetModState() & KMOD_SHIFT) ? kModShift : 0));
  AppEvent events[2];
  u32 count = translateSdlEvent(event, state, events);
  setKeyModifiers(state->mods);
  for (u32 i = 0; i < count; ++i) postAppEvent(events[i]);
  if (event.type == SDL_DROPFILE) SDL_free(event.drop.file);
}

// A display server under load now and then drops a new connection during its
// handshake; a few more tries cost nothing next to failing to start.
bool initVideo() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (SDL_Init(SDL_INIT_VIDEO) == 0) return true;
    SDL_Delay(50);
  }
  return false;
}

// Not an SDL Vulkan window: SDL would load the Vulkan drivers on this thread
// only to list the surface's extensions, which are known (xcb), while the
// application thread loads them anyway to make the device alongside.
SDL_Window* createWindow(WindowContext* context) {
  // 1. The work areas of every screen.
  WorkArea areas[8];
  u32 count = 0;
  const int displays = SDL_GetNumVideoDisplays();
  for (int d = 0; d < displays && count < 8; ++d) {
    SDL_Rect r{};
    if (SDL_GetDisplayUsableBounds(d, &r) == 0 && r.w > 0 && r.h > 0) areas[count++] = {r.x, r.y, r.w, r.h};
  }
  // 2. The window where it was, or fitted to the screen.
  const WindowPlacement at = openingPlacement(context->opening, areas, count);
  u32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (at.maximised) flags |= SDL_WINDOW_MAXIMIZED;
  const int x = at.positioned ? at.x : int(SDL_WINDOWPOS_UNDEFINED);
  const int y = at.positioned ? at.y : int(SDL_WINDOWPOS_UNDEFINED);
  SDL_Window* window = SDL_CreateWindow("", x, y, at.width, at.height, flags);
  if (!window) return nullptr;
  context->normal = at;
  // 3. Full screen over the screen it opened on.
  if (at.fullScreen && SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) context->fullScreen = 1;
  return window;
}
}  // namespace

// ---- Start-up trace ----

void traceEnable() { gTrace = true; }
bool traceEnabled() { return gTrace; }

f64 msSinceLaunch() {
  return std::chrono::duration<f64, std::milli>(std::chrono::steady_clock::now() - gLaunch).count();
}

void traceMark(const char* event) {
  if (!gTrace) return;
  f64 ms = msSinceLaunch();
  std::lock_guard<std::mutex> hold(gTraceLock);
  std::string key = std::string(event) + " ";
  if (gTraced.find(key) != std::string::npos) return;
  gTraced += key;
  fprintf(stderr, "trace %s %.1f ms\n", event, ms);
  fflush(stderr);
}

// ---- Window thread ----

int windowThreadMain(int argc, char** argv, AppThreadEntry appThread) {
  // Blocks of 128 KiB and more always get a mapping of their own, handed back
  // to the system when freed. glibc otherwise raises that limit (up to 32 MiB)
  // each time such a block is freed, and the large images that every resize
  // and page replaces then come from the heap, whose freed space stays
  // resident: 150 resizes while turning pages grew the process from 170 to
  // 360 MB without leaking anything.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // The environment changes only while this is the one thread.
  narrowVulkanDrivers();
  // SIGTERM and SIGINT are ours: they save like closing the window (SDL's
  // own handlers would turn them into a quit event the window never sees as a close).
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  quitOnTerminationSignals();
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "1");
  // X11 only, on Wayland desktops through XWayland, on purpose: presentation
  // needs an X connection of its own (x11.cpp), and on X the pointer's
  // positions and the drawable are in the same pixels (SDL's Wayland driver
  // reports the pointer in unscaled points). Never SDL's offscreen or dummy
  // stand-ins either.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  // The option is taken out; the first argument left is the book, which a
  // file manager may pass as a "file://" URI.
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && strcmp(argv[i], "--trace") == 0) traceEnable();
    else argv[kept++] = argv[i];
  }
  argc = kept;
  if (argc >= 2) pathFromFileUri(argv[1]);

  // 1. The application thread first, so its queue exists before any event,
  // and so that it starts reading the book while the display is reached.
  static WindowContext context{};
  static PlatformEvent started{};
  static ThreadStart start{&context, &started, {0.2f, 0.2f, 0.2f, 1.0f}, argc, argv};
  std::thread(appThread, &start).detach();
  eventWait(&started);
  // Without a window the program ends here, at once: returning from main
  // would run the exit handlers while the application thread holds locks
  // they wait for.
  if (!initVideo()) {
    fprintf(stderr, "vadovarede: no display: %s\n", SDL_GetError());
    exitProcess(1);
  }
  gWindowThread = std::this_thread::get_id();
  gCallEventType = SDL_RegisterEvents(1);

  // 2. The window; like a native window it reports its first size at creation.
  SDL_Window* window = createWindow(&context);
  if (!window) {
    fprintf(stderr, "vadovarede: cannot create the window: %s\n", SDL_GetError());
    exitProcess(1);
  }
  context.window = window;
  traceMark("window");
  InputTranslation state{};
  drawableSize(window, &state.clientWidth, &state.clientHeight);
  state.dpiScale = desktopScaleOf(window);
  SDL_Event sized{};
  sized.type = SDL_WINDOWEVENT;
  sized.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
  forward(sized, &context, &state);
  eventSet(&context.windowReady);

  // 3. Pump until the process ends (the application thread ends it). Nobody
  // else reads this X connection (presentation has its own), so sleeping on
  // it until an event arrives is safe: an idle window never wakes.
  SDL_Event event;
  for (;;) {
    if (SDL_WaitEvent(&event)) forward(event, &context, &state);
  }
}

void runOnWindowThreadOrHere(void (*fn)(void* data), void* data) {
  if (gWindowThread == std::thread::id()) fn(data);
  else runOnWindowThread(nullptr, fn, data);
}

void runOnWindowThread(WindowContext*, void (*fn)(void* data), void* data) {
  if (std::this_thread::get_id() == gWindowThread) {
    fn(data);
    return;
  }
  WindowCall call{fn, data, {}};
  SDL_Event event{};
  event.type = gCallEventType;
  event.user.data1 = &call;
  if (SDL_PushEvent(&event) != 1) {
    fprintf(stderr, "vadovarede: the window thread cannot be reached: %s\n", SDL_GetError());
    return;
  }
  eventWait(&call.done);
}

void setWindowMessageHook(WindowMessageHook hook, void* user) {
  std::lock_guard<std::mutex> hold(gHookLock);
  gWindowMessageHook = hook;
  gWindowMessageUser = user;
}

void sendWindowMessage(WindowContext* window, u32 code) {
  {
    std::lock_guard<std::mutex> hold(gHookLock);
    if (gWindowMessageHook) {
      gWindowMessageHook(code, gWindowMessageUser);
      return;
    }
  }
  SentMessage sent{window, code};
  runOnWindowThread(window, carryOutSentMessage, &sent);
}

void setWindowCaption(WindowContext* window, const char* utf8) {
  struct Caption {
    WindowContext* window;
    const char* text;
  } caption{window, utf8};
  runOnWindowThread(window, [](void* data) {
    Caption* c = static_cast<Caption*>(data);
    SDL_SetWindowTitle(sdlWindow(c->window), c->text);
  }, &caption);
}

void windowClientSize(WindowContext* window, u32* width, u32* height) {
  struct Size {
    WindowContext* window;
    u32 *width, *height;
  } size{window, width, height};
  runOnWindowThread(window, [](void* data) {
    Size* s = static_cast<Size*>(data);
    drawableSize(sdlWindow(s->window), s->width, s->height);
  }, &size);
}

bool windowIsFullScreen(WindowContext* window) {
  struct Query {
    WindowContext* window;
    bool full;
  } query{window, false};
  runOnWindowThread(window, [](void* data) {
    Query* q = static_cast<Query*>(data);
    q->full = (SDL_GetWindowFlags(sdlWindow(q->window)) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  }, &query);
  return query.full;
}

WindowPlacement windowPlacement(WindowContext* window) {
  struct Query {
    WindowContext* window;
    WindowPlacement placement;
  } query{window, {}};
  runOnWindowThread(window, [](void* data) {
    Query* q = static_cast<Query*>(data);
    SDL_Window* w = sdlWindow(q->window);
    noteNormalPlace(q->window);
    q->placement = q->window->normal;
    const u32 flags = SDL_GetWindowFlags(w);
    q->placement.maximised = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    q->placement.fullScreen = (flags & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  }, &query);
  return query.placement;
}

WindowPlacement openingPlacement(const WindowPlacement& saved, const WorkArea* areas, u32 count) {
  constexpr i32 kFrameRoom = 64;  // a title bar and borders
  constexpr i32 kSmallest = 200;
  // 1. The work area the saved window's top-left lies on, if any.
  const WorkArea* home = nullptr;
  if (saved.width > 0 && saved.height > 0 && saved.positioned)
    for (u32 i = 0; i < count && !home; ++i)
      if (saved.x >= areas[i].x && saved.x < areas[i].x + areas[i].width && saved.y >= areas[i].y &&
          saved.y < areas[i].y + areas[i].height)
        home = &areas[i];
  // 2. A saved size, cut to its work area (the first one when its place is gone).
  if (saved.width > 0 && saved.height > 0) {
    WindowPlacement p = saved;
    const WorkArea* room = home ? home : (count ? &areas[0] : nullptr);
    p.positioned = home != nullptr;
    if (room) {
      if (p.width > room->width) p.width = room->width;
      if (p.height > room->height - kFrameRoom && room->height - kFrameRoom >= kSmallest)
        p.height = room->height - kFrameRoom;
    }
    return p;
  }
  // 3. The first size, maximised when it and a frame do not fit.
  WindowPlacement p{0, 0, kWindowWidth, kWindowHeight, 0, 0, 0};
  if (count && (areas[0].width < kWindowWidth + kFrameRoom || areas[0].height < kWindowHeight + kFrameRoom)) {
    p.maximised = 1;
    if (p.width > areas[0].width) p.width = areas[0].width;  // the size it returns to when restored
    if (areas[0].height - kFrameRoom >= kSmallest && p.height > areas[0].height - kFrameRoom)
      p.height = areas[0].height - kFrameRoom;
  }
  return p;
}

// ---- Vulkan surface ----

u32 windowVulkanExtensions(const char** names, u32 capacity) {
  static const char* const kSurfaceExtensions[] = {"VK_KHR_surface", "VK_KHR_xcb_surface"};
  if (capacity < 2) return 0;
  names[0] = kSurfaceExtensions[0];
  names[1] = kSurfaceExtensions[1];
  return 2;
}

u64 windowCreateVulkanSurface(WindowContext* window, void* instance, void* getInstanceProcAddr) {
  eventWait(&window->windowReady);
  struct Identity {
    WindowContext* window;
    char display[256];
    u32 xWindow;
    bool known;
  } identity{window, {}, 0, false};
  runOnWindowThread(window, [](void* data) {
    Identity* id = static_cast<Identity*>(data);
    id->known = windowXIdentity(sdlWindow(id->window), id->display, sizeof id->display, &id->xWindow);
  }, &identity);
  if (!identity.known) {
    fprintf(stderr, "vadovarede: the window is not an X window\n");
    return 0;
  }
  return createPresentationSurface(identity.display, identity.xWindow, instance, getInstanceProcAddr);
}
