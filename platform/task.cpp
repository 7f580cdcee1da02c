// Task workers: wait for a request, run the job, mark it done, wake the
// application thread.
#include "platform/task.h"

#include <chrono>
#include <new>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

static void setState(TaskThread* task, TaskState state) {
  std::lock_guard<std::mutex> hold(task->lock);
  task->state.store(state, std::memory_order_release);
}

void moveThreadBehindFrames() { setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), kBackgroundNiceness); }

static void workerMain(TaskThread* task) {
  bool first = true;
  if (task->backgroundFromStart) moveThreadBehindFrames();
  for (;;) {
    eventWait(&task->wake);
    // The previous run's results were collected before this run was started.
    arenaRelease(&task->arena);
    task->job(task->userData, task);
    setState(task, TaskDone);
    AppEvent done{};
    done.type = EventTask;
    postAppEvent(done);
    // A decode at the frames' priority takes the cores a frame needs; behind
    // them a load only takes longer.
    if (first) moveThreadBehindFrames();
    first = false;
  }
}

static TaskThread* taskCreate(TaskJob job, void* userData, bool background) {
  TaskThread* task = new (std::nothrow) TaskThread{};
  if (!task) outOfMemory();
  task->job = job;
  task->userData = userData;
  task->backgroundFromStart = background;
  std::thread(workerMain, task).detach();
  return task;
}

TaskThread* createTask(TaskJob job, void* userData) { return taskCreate(job, userData, false); }
TaskThread* createBackgroundTask(TaskJob job, void* userData) { return taskCreate(job, userData, true); }

void startTask(TaskThread* task) {
  setState(task, TaskBusy);
  eventSet(&task->wake);
}

void collectTask(TaskThread* task) { setState(task, TaskIdle); }

void waitForTask(TaskThread* task) {
  // Runs are short and this happens once, at the end: a poll is enough.
  while (taskState(task) == TaskBusy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
