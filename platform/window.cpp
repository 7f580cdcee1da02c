// The window thread: creates the application thread and the window, then only
// waits for SDL's events and posts them as the program's events. It also carries
// out the window operations the application thread asks for.
#include "platform/platform.h"
#include "platform/sdl_input.h"
#include "platform/x11.h"

#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <cstring>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Static initialisation runs before main: the nearest the program can see of its launch.
const std::chrono::steady_clock::time_point gLaunch = std::chrono::steady_clock::now();
std::atomic<bool> gTrace{false};
std::mutex gTraceLock;
std::string gTraced;  // the events already printed, each followed by a space
u32 gCallEventType;              // SDL user event that carries a WindowCall
std::thread::id gWindowThread;
MessageBoxHook gMessageBoxHook;
void* gMessageBoxUser;
std::mutex gMessageBoxLock;  // also guards the window-message hook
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

// ---- Window operations ----

void toggleFullScreen(WindowContext* context) {
  SDL_Window* window = sdlWindow(context);
  // The desktop full-screen mode restores the previous position, size and
  // maximised state when it is left, so no placement needs saving here.
  bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

bool commandExists(const char* name) {
  std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(probe.c_str()) == 0;
}

// Runs a folder picker: true with its answer, or with an empty one when the
// user cancelled; false when no picker is installed.
bool runFolderPicker(std::string* answer) {
  const char* command = nullptr;
  if (commandExists("zenity")) command = "zenity --file-selection --directory 2>/dev/null";
  else if (commandExists("kdialog")) command = "kdialog --getexistingdirectory 2>/dev/null";
  if (!command) return false;
  FILE* pipe = popen(command, "r");
  if (!pipe) return true;  // the picker could not start: as if cancelled
  char chunk[512];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) answer->append(chunk, n);
  int status = pclose(pipe);
  while (!answer->empty() && (answer->back() == '\n' || answer->back() == '\r')) answer->pop_back();
  if (status != 0) answer->clear();
  return true;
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
    case kMsgPickFolder: pickFolder(); break;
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
  }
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
SDL_Window* createWindow() {
  const u32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  return SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1280, 800, flags);
}
}  // namespace

void pickFolder() {
  std::string folder;
  if (!runFolderPicker(&folder)) {
    // Without a picker the button would do nothing at all; the user can
    // install one, so say which.
    messageBox("No folder picker is installed. Install the package \"zenity\" (or \"kdialog\" on KDE) "
               "to choose a books folder.");
    return;
  }
  if (folder.empty()) return;
  AppEvent chosen{};
  chosen.type = EventFolderChosen;
  chosen.payload.file.path = strdup(folder.c_str());
  if (!chosen.payload.file.path) outOfMemory();
  postAppEvent(chosen);
}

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
  if (!initVideo()) {
    fprintf(stderr, "vadovarede: no display: %s\n", SDL_GetError());
    return 1;
  }
  gWindowThread = std::this_thread::get_id();
  gCallEventType = SDL_RegisterEvents(1);

  // 2. The window; like a native window it reports its first size at creation.
  SDL_Window* window = createWindow();
  if (!window) {
    fprintf(stderr, "vadovarede: cannot create the window: %s\n", SDL_GetError());
    return 1;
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

// Without a window thread (tools, tests) the work runs on the caller.
static void runOnWindowThreadOrHere(void (*fn)(void* data), void* data) {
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
  std::lock_guard<std::mutex> hold(gMessageBoxLock);
  gWindowMessageHook = hook;
  gWindowMessageUser = user;
}

void sendWindowMessage(WindowContext* window, u32 code) {
  {
    std::lock_guard<std::mutex> hold(gMessageBoxLock);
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

// ---- Message boxes ----

void setMessageBoxHook(MessageBoxHook hook, void* user) {
  std::lock_guard<std::mutex> hold(gMessageBoxLock);
  gMessageBoxHook = hook;
  gMessageBoxUser = user;
}

void messageBox(const char* utf8) {
  {
    std::lock_guard<std::mutex> hold(gMessageBoxLock);
    if (gMessageBoxHook) {
      gMessageBoxHook(utf8, gMessageBoxUser);
      return;
    }
  }
  // SDL's boxes are not safe beside the window thread's own event loop, so
  // the window thread shows them while the caller waits.
  runOnWindowThreadOrHere([](void* data) {
    const char* text = static_cast<const char*>(data);
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "", text, nullptr) != 0) fprintf(stderr, "%s\n", text);
  }, const_cast<char*>(utf8));
}

// ---- Web pages ----

namespace {
WebAddressHook gWebAddressHook;
void* gWebAddressUser;
}  // namespace

void setWebAddressHook(WebAddressHook hook, void* user) {
  std::lock_guard<std::mutex> hold(gMessageBoxLock);
  gWebAddressHook = hook;
  gWebAddressUser = user;
}

void openWebAddress(const char* address) {
  {
    std::lock_guard<std::mutex> hold(gMessageBoxLock);
    if (gWebAddressHook) {
      gWebAddressHook(address, gWebAddressUser);
      return;
    }
  }
  if (!commandExists("xdg-open")) {
    char* message = formatToHeap("No web browser could be started. The address is %s", address);
    messageBox(message);
    free(message);
    return;
  }
  // The browser outlives its opener: the first child starts it and ends at
  // once, so nothing is left for us to wait for and no zombie stays behind.
  const pid_t child = fork();
  if (child == 0) {
    if (fork() == 0) {
      execlp("xdg-open", "xdg-open", address, static_cast<char*>(nullptr));
      _exit(127);
    }
    _exit(0);
  }
  if (child > 0) waitpid(child, nullptr, 0);
}
