// Background tasks: one worker thread per fixed job, started by the
// application thread when idle and collected by it in a later frame. The
// application's frame update and start-up use these; each job's own module
// (the page loader in books/, the cover worker in library/, later thumbnails)
// fills its user data.
#pragma once

#include "base/base.h"
#include "platform/platform.h"

#include <atomic>
#include <mutex>

struct TaskThread;
using TaskJob = void (*)(void* userData, TaskThread* task);

enum TaskState : i32 { TaskIdle = 0, TaskBusy = 1, TaskDone = 2 };

struct TaskThread {
  Arena arena;               // the current run's scratch and results; released when the next run starts
  PlatformEvent wake;        // auto-reset: one signal per run
  std::mutex lock;           // orders the hand-over of state with the request and result writes
  TaskJob job;
  void* userData;            // request and result block, owned by the App
  std::atomic<i32> state;    // TaskState; only the application thread sets busy and idle, only the worker done
  bool backgroundFromStart;  // no run is waited for: even the first goes behind the frames
};

// A worker's niceness after its first run. The first run is what start-up may
// wait for (the book's first page, the first covers); later runs go behind the
// frames, which on a machine without a GPU the CPU draws.
constexpr int kBackgroundNiceness = 19;
// Puts the calling thread at kBackgroundNiceness (on Linux a thread's own).
void moveThreadBehindFrames();

// Starts the worker, which lives (detached) until the process ends.
TaskThread* createTask(TaskJob job, void* userData);
// The same for a job that start-up never waits for: its first run already
// works at kBackgroundNiceness.
TaskThread* createBackgroundTask(TaskJob job, void* userData);
// Application thread, state idle only, after the request fields are filled.
void startTask(TaskThread* task);
// Application thread, state done only; the result fields may be read after it.
void collectTask(TaskThread* task);
// Application thread, shutdown only: blocks while a run is in progress; the
// task is then idle or done, and its user data the caller's again.
void waitForTask(TaskThread* task);
// The plain read used to decide whether to start or collect.
inline TaskState taskState(const TaskThread* task) { return TaskState(task->state.load(std::memory_order_acquire)); }
