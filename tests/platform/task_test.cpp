// A task runs one request at a time, hands its result over once, and frees
// the previous run's arena before the next run.
#include "platform/task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Latch the job waits on: `open` is set under `lock` and `opened` is notified, so a job waiting in
// job() wakes and rechecks the flag.
struct Gate {
  std::mutex lock;
  std::condition_variable opened;
  bool open;
};

// Shared by the test thread and the job through userData: the test writes `request` before
// starting, and reads `result` and `runs` once the task reports TaskDone.
struct Block {
  Gate gate;
  int request;
  int result;
  int runs;
  bool arenaEmptyAtStart;
  void* previousAllocation;
};

void job(void* userData, TaskThread* task) {
  Block* block = static_cast<Block*>(userData);
  // Read before waiting and before allocating, so it shows what the arena held when the run began,
  // not what this run added.
  block->arenaEmptyAtStart = task->arena.newest == nullptr;
  {
    std::unique_lock<std::mutex> hold(block->gate.lock);
    block->gate.opened.wait(hold, [block] { return block->gate.open; });
  }
  // Allocates 1000 bytes aligned to 8 so that each run leaves something in the arena for the next
  // start to release.
  block->previousAllocation = arenaAlloc(&task->arena, 1000, 8);
  // With the request of 21 set by frame(), this gives 42.
  block->result = block->request * 2;
  ++block->runs;
}

void openGate(Block* block) {
  std::lock_guard<std::mutex> hold(block->gate.lock);
  block->gate.open = true;
  block->gate.opened.notify_all();
}

// What the frame update does for one task each frame.
int frame(TaskThread* task, Block* block, int* starts, int* collections) {
  // The `*starts == 0` guard stops a task that is back to TaskIdle after collection from being
  // started again, so over any number of frames there is one start.
  if (taskState(task) == TaskIdle && *starts == 0) {
    block->request = 21;
    startTask(task);
    ++*starts;
  } else if (taskState(task) == TaskDone) {
    collectTask(task);
    ++*collections;
    // The result is returned only on the frame that collects; other frames add 0 to the caller's
    // sum.
    return block->result;
  }
  return 0;
}
}  // namespace

TEST(Task, OneStartOneCollectionAcrossManyFrames) {
  Block* block = new Block{};
  TaskThread* task = createTask(job, block);
  int starts = 0, collections = 0, result = 0;
  // The gate is shut, so frame 0 starts the task and the other 199 frames find it TaskBusy.
  for (int i = 0; i < 200; ++i) result += frame(task, block, &starts, &collections);
  EXPECT_EQ(taskState(task), TaskBusy);  // the job waits at its gate
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(collections, 0);

  openGate(block);
  // The idle application thread is woken by the task alone.
  QueuedEvent queued;
  // A blocking fetch: nothing else is queued, so it returns only when the finishing task posts its
  // EventTask.
  ASSERT_TRUE(fetchAppEvent(&queued, true));
  EXPECT_EQ(queued.event.type, EventTask);
  for (int i = 0; i < 50; ++i) result += frame(task, block, &starts, &collections);
  EXPECT_EQ(collections, 1);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(block->runs, 1);
  EXPECT_EQ(taskState(task), TaskIdle);
}

TEST(Task, ArenaOfARunIsReleasedWhenTheNextRunStarts) {
  Block* block = new Block{};
  // Opened before creation, so each run goes straight through without the test calling openGate.
  block->gate.open = true;
  TaskThread* task = createTask(job, block);
  for (int run = 0; run < 3; ++run) {
    startTask(task);
    QueuedEvent queued;
    ASSERT_TRUE(fetchAppEvent(&queued, true));
    ASSERT_EQ(taskState(task), TaskDone);
    // The result stays readable until the next start.
    EXPECT_NE(task->arena.newest, nullptr);
    // This also holds on runs 1 and 2, after the previous run's 1000-byte allocation.
    EXPECT_TRUE(block->arenaEmptyAtStart) << run;
    collectTask(task);
  }
  EXPECT_EQ(block->runs, 3);
}

namespace {
// Uses the kernel thread id, so getpriority reports the niceness of the calling thread alone.
int threadNiceness() { return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))); }

void recordNiceness(void* userData, TaskThread*) {
  std::vector<int>* seen = static_cast<std::vector<int>*>(userData);
  seen->push_back(threadNiceness());
}
}  // namespace

TEST(Task, RunsAfterTheFirstGoBehindTheFramesAndBackgroundTasksFromTheStart) {
  const int own = threadNiceness();
  // An unprivileged thread cannot lower its niceness, so the expected value stays at `own` when
  // that is already above kBackgroundNiceness.
  const int behind = std::max(own, kBackgroundNiceness);
  struct Case {
    TaskThread* (*create)(TaskJob, void*);
    int firstRun;
  } cases[] = {{createTask, own}, {createBackgroundTask, behind}};
  for (const Case& c : cases) {
    std::vector<int>* seen = new std::vector<int>;
    TaskThread* task = c.create(recordNiceness, seen);
    for (int run = 0; run < 3; ++run) {
      startTask(task);
      QueuedEvent queued;
      ASSERT_TRUE(fetchAppEvent(&queued, true));
      ASSERT_EQ(taskState(task), TaskDone);
      collectTask(task);
    }
    ASSERT_EQ(seen->size(), 3u);
    EXPECT_EQ((*seen)[0], c.firstRun);
    EXPECT_EQ((*seen)[1], behind);
    EXPECT_EQ((*seen)[2], behind);
  }
}
