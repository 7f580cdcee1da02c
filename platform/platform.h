// The platform layer: the one window and its thread, the application thread's
// message queue, window operations carried out on the window thread, message
// boxes, waitable events and the process exit. SDL stays behind this header;
// the program sees thread messages with the codes and parameters below.
#pragma once

#include "base/base.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

// ---- Thread message codes ----
// The window messages keep their familiar numbers so that the event pump's
// table reads the same on every platform.
constexpr u32 WM_DESTROY = 0x0002;
constexpr u32 WM_SIZE = 0x0005;
constexpr u32 WM_KEYDOWN = 0x0100;
constexpr u32 WM_MOUSEMOVE = 0x0200;
constexpr u32 WM_LBUTTONDOWN = 0x0201;
constexpr u32 WM_LBUTTONUP = 0x0202;
constexpr u32 WM_MOUSEWHEEL = 0x020A;
constexpr u32 WM_MOUSEHWHEEL = 0x020E;
constexpr u32 WM_USER = 0x0400;           // a background task finished or made progress
constexpr u32 kMsgTouchDown = 1025;       // wParam: packed client point, lParam: contact id
constexpr u32 kMsgTouchMove = 1026;
constexpr u32 kMsgTouchUp = 1027;
constexpr u32 kMsgToggleFullScreen = 1028; // sent to the window thread
constexpr u32 kMsgPickFolder = 1029;       // sent to the window thread
constexpr u32 kMsgFolderChosen = 1030;     // lParam: heap UTF-8 path, the receiver frees it
constexpr u32 kMsgSignInResult = 1031;
constexpr u32 kMsgHideCursor = 1033;       // sent to the window thread
constexpr u32 kMsgFileDropped = 1034;      // lParam: heap UTF-8 path, the receiver frees it

// Flags in the low word of mouse and wheel wParams.
constexpr u32 MK_LBUTTON = 0x0001;
constexpr u32 MK_SHIFT = 0x0004;
constexpr u32 MK_CONTROL = 0x0008;

// Virtual-key codes carried by WM_KEYDOWN. Letters and main-keyboard digits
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
constexpr u32 VK_ADD = 0x6B;
constexpr u32 VK_SUBTRACT = 0x6D;
constexpr u32 VK_F11 = 0x7A;
constexpr u32 VK_OEM_PLUS = 0xBB;
constexpr u32 VK_OEM_MINUS = 0xBD;

// Modifier bits stamped on every thread message when it is posted.
constexpr u8 kModCtrl = 1;
constexpr u8 kModShift = 2;

// ---- Waitable event (auto-reset) ----

struct PlatformEvent {
  std::mutex lock;
  std::condition_variable signalled;
  bool set;
};

void eventSet(PlatformEvent* event);
void eventWait(PlatformEvent* event);

// ---- The application thread's message queue ----

struct ThreadMessage {
  u32 code;
  u32 time;    // message clock in milliseconds when posted
  u8 mods;     // kModCtrl | kModShift held when posted
  u64 wParam;
  i64 lParam;
};

// Any thread may post; only the application thread fetches.
void postAppMessage(u32 code, u64 wParam, i64 lParam);
// Takes the oldest message. With wait it blocks until one arrives and returns
// true; without it returns whether one was taken.
bool fetchAppMessage(ThreadMessage* message, bool wait);
// Milliseconds on a monotonic clock; wraps like any 32-bit millisecond counter.
u32 messageClockMs();
// Tests set the clock that stamps messages; null restores the real one.
using MessageClock = u32 (*)();
void setMessageClock(MessageClock clock);
// The modifiers the window thread last saw; stamped on posted messages.
void setKeyModifiers(u8 mods);
u8 keyModifiers();

// ---- Window thread ----

struct WindowContext {
  void* window;                 // the SDL window; only the window thread and the renderer use it
  PlatformEvent windowReady;    // set once the window exists
  std::atomic<u8> cursorHidden; // hidden by kMsgHideCursor until the next real mouse move
  // The event pump's own fields (application thread only).
  i32 lastWheelAxis;            // 1 vertical, 0 horizontal
  i32 lastMessageTime;
  f64 eventClock;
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
// The window's side of the renderer: the Vulkan instance extensions its
// surface needs (at most capacity names, static strings) and the surface
// itself on a VkInstance; 0 when it cannot be made.
u32 windowVulkanExtensions(WindowContext* window, const char** names, u32 capacity);
u64 windowCreateVulkanSurface(WindowContext* window, void* instance);

// ---- Message boxes ----

// A modal box with an empty caption and one OK button; blocks the caller.
// Callable from any thread.
void messageBox(const char* utf8);
// Tests observe message boxes instead of showing them; null restores showing.
using MessageBoxHook = void (*)(const char* utf8, void* user);
void setMessageBoxHook(MessageBoxHook hook, void* user);

// ---- Termination signals ----

// From now on SIGTERM and SIGINT (the session ending, Ctrl+C in a terminal)
// post WM_DESTROY to the application thread, which saves as when the window
// is closed and exits 0. A second signal, should that save hang, ends the
// process at once with 128 + the signal's number.
void quitOnTerminationSignals();

// ---- Process ----

// Ends the process at once with the code, like the end of every thread at
// once; output already written is flushed first.
[[noreturn]] void exitProcess(int code);
