// The platform layer: the one window and its thread, the application thread's
// event queue, window operations carried out on the window thread, message
// boxes, waitable events and the process exit. SDL stays behind this header;
// the window thread posts the program's own events (AppEvent) to the queue.
#pragma once

#include "base/base.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

// ---- Window operations ----
// The three operations the application thread asks the window thread for.
constexpr u32 kMsgToggleFullScreen = 1028;
constexpr u32 kMsgPickFolder = 1029;       // answers with EventFolderChosen
constexpr u32 kMsgHideCursor = 1033;       // until the next real mouse move

// Virtual-key codes carried by EventKey. Letters and main-keyboard digits
// are their upper-case ASCII codes ('A'..'Z', '0'..'9').
constexpr u32 VK_BACK = 0x08;
constexpr u32 VK_TAB = 0x09;
constexpr u32 VK_RETURN = 0x0D;
constexpr u32 VK_SHIFT = 0x10;
constexpr u32 VK_CONTROL = 0x11;
constexpr u32 VK_ESCAPE = 0x1B;
constexpr u32 VK_SPACE = 0x20;
constexpr u32 VK_PRIOR = 0x21;
constexpr u32 VK_NEXT = 0x22;
constexpr u32 VK_END = 0x23;
constexpr u32 VK_HOME = 0x24;
constexpr u32 VK_LEFT = 0x25;
constexpr u32 VK_UP = 0x26;
constexpr u32 VK_RIGHT = 0x27;
constexpr u32 VK_DOWN = 0x28;
constexpr u32 VK_DELETE = 0x2E;
constexpr u32 VK_NUMPAD0 = 0x60;  // to 0x69 for 9
constexpr u32 VK_ADD = 0x6B;
constexpr u32 VK_SUBTRACT = 0x6D;
constexpr u32 VK_F1 = 0x70;
constexpr u32 VK_F11 = 0x7A;
constexpr u32 VK_OEM_PLUS = 0xBB;
constexpr u32 VK_OEM_MINUS = 0xBD;
constexpr u32 VK_OEM_2 = 0xBF;  // the key of '/' and '?'

// Modifier bits stamped on every event when it is posted.
constexpr u8 kModCtrl = 1;
constexpr u8 kModShift = 2;

// ---- Events ----

enum AppEventType : i32 {
  EventNone = -1,          // nothing the program reads; not handled
  EventMouseMove = 0,
  EventWheel = 2,
  EventZoom = 3,
  EventTouchDown = 4,
  EventTouchMove = 5,
  EventTouchUp = 6,
  EventButtonDown = 7,
  EventButtonUp = 8,
  EventKey = 9,
  EventDestroy = 10,
  EventSize = 11,
  EventFolderChosen = 14,  // path: heap, the handler keeps it
  EventSignIn = 15,
  EventFileDropped = 16,   // path: heap, the loop frees it after the handler
  EventCommandLineBook = 17, // path: heap, freed after the handler
  EventTask = 18,          // a background task finished or made progress
};

struct MousePayload { i16 x, y; u8 leftButton; };
struct WheelPayload { f32 vertical, horizontal; u8 axisChanged; };
struct ZoomPayload { f32 zoomSteps; };
struct TouchPayload { i32 x, y; i64 touchId; };
struct KeyPayload { i32 key; };
struct SizePayload { u32 width, height; f32 dpiScale; };
struct PathPayload { char* path; };

// The window thread fills the type and payload; the application thread's
// event pump adds the clock (time, dt) and the wheel's axisChanged, which
// depend on what it took before.
struct AppEvent {
  union {
    u8 bytes[32];
    MousePayload mouse;
    WheelPayload wheel;
    ZoomPayload zoom;
    TouchPayload touch;
    KeyPayload key;
    SizePayload size;
    PathPayload file;
  } payload;
  i32 type;
  u8 ctrlDown;
  u8 shiftDown;
  f64 time;  // event clock in seconds
  f32 dt;    // seconds since the previous event taken
};
static_assert(sizeof(AppEvent::payload) == 32);

// ---- Waitable event (auto-reset) ----

struct PlatformEvent {
  std::mutex lock;
  std::condition_variable signalled;
  bool set;
};

void eventSet(PlatformEvent* event);
void eventWait(PlatformEvent* event);

// ---- The application thread's event queue ----

struct QueuedEvent {
  AppEvent event;  // ctrlDown and shiftDown hold the modifiers when posted
  u32 time;        // message clock in milliseconds when posted
};

// Any thread may post; only the application thread fetches.
void postAppEvent(const AppEvent& event);
// Takes the oldest event. With wait it blocks until one arrives and returns
// true; without it returns whether one was taken.
bool fetchAppEvent(QueuedEvent* queued, bool wait);
// How many EventDestroy were posted so far (the window closed, a termination
// signal): a message box open when one arrives closes, so it never holds up the exit.
u32 quitsPosted();
// Milliseconds on a monotonic clock; wraps like any 32-bit millisecond counter.
u32 messageClockMs();
// Tests set the clock that stamps events; null restores the real one.
using MessageClock = u32 (*)();
void setMessageClock(MessageClock clock);
// The modifiers the window thread last saw; stamped on posted events.
void setKeyModifiers(u8 mods);
u8 keyModifiers();

// ---- Start-up trace ----

// With the option --trace the program prints, once each, when the steps of
// its start are reached: "trace <event> <milliseconds since launch> ms" on
// standard error. Events: window, device, first-frame, page-decoded,
// page-shown. Any thread may mark; without the option nothing is printed.
void traceEnable();
bool traceEnabled();
void traceMark(const char* event);
// Milliseconds since the process started (its static initialisation).
f64 msSinceLaunch();

// ---- Window placement ----

// Where the window is and how it shows; kept in the settings between runs.
struct WindowPlacement {
  i32 x, y;           // the normal window's top-left, screen pixels
  i32 width, height;  // the normal (neither maximised nor full-screen) size; 0: none known
  u8 positioned;      // x and y hold a place; else the window manager places the window
  u8 maximised;
  u8 fullScreen;
};

// A screen less the desktop's panels, in screen pixels.
struct WorkArea {
  i32 x, y, width, height;
};

// The first window's size when nothing is remembered.
constexpr i32 kWindowWidth = 1280, kWindowHeight = 800;

// The placement the window opens with: the saved one, its size cut to the
// work area its top-left lies on (a place on no work area any more is left to
// the window manager); without one the first size, maximised when the first
// work area has no room for it and a frame, so that all of it is on screen.
WindowPlacement openingPlacement(const WindowPlacement& saved, const WorkArea* areas, u32 count);

// ---- Window thread ----

struct WindowContext {
  void* window;                 // the SDL window; only the window thread and the renderer use it
  PlatformEvent windowReady;    // set once the window exists
  std::atomic<u8> cursorHidden; // hidden by kMsgHideCursor until the next real mouse move
  std::atomic<u8> fullScreen;   // the window covers its screen; written by the window thread
  WindowPlacement opening;      // the settings' placement; written by the application thread before it says it started
  WindowPlacement normal;       // window thread only: the last normal place and size
};

struct ThreadStart {
  WindowContext* window;
  PlatformEvent* started;  // set by the application thread once its queue exists
  f32 clearColour[4];
  int argc;
  char** argv;
};

using AppThreadEntry = void (*)(ThreadStart*);

// The process's main thread after start-up: starts the application thread,
// creates the window and pumps its events until the process exits.
int windowThreadMain(int argc, char** argv, AppThreadEntry appThread);

// Carries out fn(data) on the window thread and waits for it; called from the
// window thread itself it runs at once.
void runOnWindowThread(WindowContext* window, void (*fn)(void* data), void* data);
// Sends kMsgToggleFullScreen, kMsgPickFolder or kMsgHideCursor and waits.
void sendWindowMessage(WindowContext* window, u32 code);
// Tests observe the sent messages instead of carrying them out; null restores.
using WindowMessageHook = void (*)(u32 code, void* user);
void setWindowMessageHook(WindowMessageHook hook, void* user);
void setWindowCaption(WindowContext* window, const char* utf8);
// Client size in pixels, read on the window thread.
void windowClientSize(WindowContext* window, u32* width, u32* height);
bool windowIsFullScreen(WindowContext* window);
// The placement now, read on the window thread, for the settings.
WindowPlacement windowPlacement(WindowContext* window);
// The window's side of the renderer: the Vulkan instance extensions its
// surface needs (at most capacity names, static strings; known before the
// window exists) and the surface itself on a VkInstance, made through the
// loader's vkGetInstanceProcAddr; 0 when it cannot be made. The surface waits
// for the window.
u32 windowVulkanExtensions(const char** names, u32 capacity);
u64 windowCreateVulkanSurface(WindowContext* window, void* instance, void* getInstanceProcAddr);

// Asks the user for a folder with zenity, else kdialog, on a thread of its own
// (the window goes on drawing and answering meanwhile), and posts
// EventFolderChosen with the answer (nothing when cancelled). With neither
// installed, a message box names the package to install. Returns at once;
// false, doing nothing, while a picker is still open.
bool pickFolder();

// ---- Message boxes ----

// A box titled with the program's name, at the display's scale, with one OK
// button; blocks the caller until it is answered, or until a quit is posted
// (quitsPosted), which closes it. It is a process of its own (zenity, else
// kdialog), which ends with the program however the program ends; with
// neither installed, SDL's box is shown by the window thread. Callable from
// any thread.
void messageBox(const char* utf8);
// The display's scale (1 at 96 dpi), which message boxes and the picker take;
// the window thread keeps it up to date.
void setDisplayScale(f32 scale);
f32 displayScale();
// Tests observe message boxes instead of showing them; null restores showing.
using MessageBoxHook = void (*)(const char* utf8, void* user);
void setMessageBoxHook(MessageBoxHook hook, void* user);

// ---- Web pages ----

// Opens address in the user's browser with xdg-open and does not wait for it;
// without xdg-open a message box gives the address to type instead.
void openWebAddress(const char* address);
// Tests observe the addresses instead of opening them; null restores opening.
using WebAddressHook = void (*)(const char* address, void* user);
void setWebAddressHook(WebAddressHook hook, void* user);

// ---- Termination signals ----

// From now on SIGTERM and SIGINT (the session ending, Ctrl+C in a terminal)
// post EventDestroy to the application thread, which saves as when the window
// is closed and exits 0. A second signal, should that save hang, ends the
// process at once with 128 + the signal's number.
void quitOnTerminationSignals();

// ---- Vulkan drivers ----

// The Vulkan loader's driver filter for a machine whose kernel offers no GPU
// (no /dev/dri, /dev/nvidia* or /dev/dxg node under root): "*lvp*" when
// lavapipe's manifest lies in a vulkan/icd.d folder of root/etc or of one of
// dataDirs (":"-separated, under root); null when a GPU driver may find a
// device or lavapipe is not installed.
const char* cpuOnlyVulkanDrivers(const char* root, const char* dataDirs);
// Called before any thread starts: sets that filter (VK_LOADER_DRIVERS_SELECT)
// unless the user chose drivers through the loader's own variables. The
// loader otherwise loads every installed GPU driver only to find no device.
void narrowVulkanDrivers();

// ---- Process ----

// The running program's file, absolute, in the arena; "" when the system does not say.
const char* programPath(Arena* arena);

// Ends the process at once with the code, like the end of every thread at
// once; output already written is flushed first.
[[noreturn]] void exitProcess(int code);
