// The application thread's event queue, waitable events and the process exit.
#include "platform/platform.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VD_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VD_LEAK_CHECK 1
#endif
#endif
#if VD_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

// ---- Waitable event ----

void eventSet(PlatformEvent* event) {
  {
    std::lock_guard<std::mutex> hold(event->lock);
    event->set = true;
  }
  event->signalled.notify_one();
}

void eventWait(PlatformEvent* event) {
  std::unique_lock<std::mutex> hold(event->lock);
  event->signalled.wait(hold, [event] { return event->set; });
  event->set = false;  // auto-reset: one wait consumes one signal
}

// ---- Event queue ----

namespace {
struct MessageQueue {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<QueuedEvent> events;
};
MessageQueue gQueue;
std::atomic<u8> gModifiers;
std::atomic<u32> gQuitsPosted;
std::atomic<MessageClock> gClockOverride;
const auto gClockStart = std::chrono::steady_clock::now();
}  // namespace

void setMessageClock(MessageClock clock) { gClockOverride.store(clock); }

u32 messageClockMs() {
  if (MessageClock clock = gClockOverride.load()) return clock();
  auto elapsed = std::chrono::steady_clock::now() - gClockStart;
  return u32(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void setKeyModifiers(u8 mods) { gModifiers.store(mods, std::memory_order_relaxed); }
u8 keyModifiers() { return gModifiers.load(std::memory_order_relaxed); }

void postAppEvent(const AppEvent& event) {
  QueuedEvent queued{event, 0};
  {
    // Stamped under the lock, so the queue's times never run backwards
    // between two posting threads.
    std::lock_guard<std::mutex> hold(gQueue.lock);
    u8 mods = keyModifiers();
    queued.event.ctrlDown = (mods & kModCtrl) ? 1 : 0;
    queued.event.shiftDown = (mods & kModShift) ? 1 : 0;
    queued.time = messageClockMs();
    gQueue.events.push_back(queued);
  }
  if (event.type == EventDestroy) gQuitsPosted.fetch_add(1);
  gQueue.arrived.notify_one();
}

u32 quitsPosted() { return gQuitsPosted.load(); }

bool fetchAppEvent(QueuedEvent* queued, bool wait) {
  std::unique_lock<std::mutex> hold(gQueue.lock);
  if (wait) gQueue.arrived.wait(hold, [] { return !gQueue.events.empty(); });
  if (gQueue.events.empty()) return false;
  *queued = gQueue.events.front();
  gQueue.events.pop_front();
  return true;
}

// ---- Termination signals ----

namespace {
// The handler may only do what is safe inside a signal: it writes one byte to
// a pipe. A thread of ours reads it and posts the message, which takes a lock.
int gSignalPipe[2] = {-1, -1};
std::atomic<bool> gQuitRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler's flag must not take a lock");

void onTerminationSignal(int signal) {
  if (gQuitRequested.exchange(true)) _exit(128 + signal);
  const int saved = errno;
  const char byte = char(signal);
  ssize_t written = write(gSignalPipe[1], &byte, 1);
  (void)written;  // a full pipe already holds a byte that says the same
  errno = saved;
}

void postQuitOnSignal() {
  char byte;
  for (;;) {
    ssize_t got = read(gSignalPipe[0], &byte, 1);
    if (got == 1) break;
    if (got < 0 && errno == EINTR) continue;
    return;  // the pipe is gone: nothing more can arrive
  }
  AppEvent destroy{};
  destroy.type = EventDestroy;
  postAppEvent(destroy);
}
}  // namespace

void quitOnTerminationSignals() {
  if (gSignalPipe[0] >= 0) return;
  if (pipe2(gSignalPipe, O_CLOEXEC) != 0) {
    // Without the pipe the signals keep their default action: the process ends unsaved.
    gSignalPipe[0] = gSignalPipe[1] = -1;
    return;
  }
  std::thread(postQuitOnSignal).detach();
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

// ---- Process ----

const char* programPath(Arena* arena) {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  buffer[n > 0 ? n : 0] = 0;
  return formatToArena(arena, "%s", buffer);
}

// _exit skips the sanitizer's own leak check at exit, so the sanitizer build
// runs it here, while every thread still holds what it holds: memory that a
// live thread or a global can reach is not a leak, memory nobody can is.
void exitProcess(int code) {
  fflush(nullptr);
#if VD_LEAK_CHECK
  __lsan_do_leak_check();  // reports and ends the process with its own code when something leaked
#endif
  _exit(code);
}
