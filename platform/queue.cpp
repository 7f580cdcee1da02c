// The application thread's event queue, waitable events and the process exit.
#include "platform/platform.h"

#include <chrono>
#include <cstdio>
#include <deque>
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
  gQueue.arrived.notify_one();
}

bool fetchAppEvent(QueuedEvent* queued, bool wait) {
  std::unique_lock<std::mutex> hold(gQueue.lock);
  if (wait) gQueue.arrived.wait(hold, [] { return !gQueue.events.empty(); });
  if (gQueue.events.empty()) return false;
  *queued = gQueue.events.front();
  gQueue.events.pop_front();
  return true;
}

// ---- Process ----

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
