// Reading the first page ahead: a thread of its own opens the book named on
// the command line and decodes the page it will show first, while the rest
// of the program starts; the page loader then only uploads it.
#include "books/page_loader.h"

#include "platform/platform.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

enum ReadAheadStage : u32 { ReadAheadChoosing, ReadAheadReading, ReadAheadDone };

struct PageReadAhead {
  std::mutex lock;
  std::condition_variable changed;
  ReadAheadStage stage;
  bool givenUp;  // the loader wants none of it: the thread frees everything when it ends
  // Known from ReadAheadReading on:
  char* path;
  BookKind kind;
  i32 sourceIndex;  // -1: nothing is read
  u64 budget;
  std::atomic<bool> levelsWanted;
  // Known at ReadAheadDone:
  Arena arena;
  JxlContext jxl;
  PagePixels pixels;
  PageLevelPixels levels;
  bool levelsMade;
};

static void readAheadFree(PageReadAhead* ahead) {
  arenaRelease(&ahead->arena);
  jxl_context_destroy(&ahead->jxl);
  free(ahead->path);
  delete ahead;
}

static void stageSet(PageReadAhead* ahead, ReadAheadStage stage) {
  std::lock_guard<std::mutex> hold(ahead->lock);
  ahead->stage = stage;
  ahead->changed.notify_all();
}

struct ReadAheadStart {
  PageReadAhead* ahead;
  i32 (*choose)(const Book*, void*);
  void* user;
};

static void readAheadRun(ReadAheadStart start) {
  PageReadAhead* ahead = start.ahead;
  // 1. The book, quietly: the application thread opens it again and says
  // what is wrong with it.
  Book book = readBookQuietly(ahead->path);
  i32 index = book.pageCount ? start.choose(&book, start.user) : -1;
  const BookEngine* engine = bookEngineOfKind(book.kind);
  if (index >= 0 && u32(index) < book.pageCount && engine && engine->readPage) {
    ahead->kind = book.kind;
    ahead->sourceIndex = i32(book.pages[index].sourceIndex);
  }
  closeBook(&book);
  stageSet(ahead, ReadAheadReading);
  // 2. Its page, unless the loader has already moved on.
  bool wanted;
  {
    std::lock_guard<std::mutex> hold(ahead->lock);
    wanted = !ahead->givenUp && ahead->sourceIndex >= 0;
  }
  if (wanted) {
    ahead->jxl = jxl_context_create();
    ahead->pixels = engine->readPage(&ahead->arena, ahead->path, u32(ahead->sourceIndex), &ahead->jxl,
                                     kReadAheadMaxSide, ahead->budget);
    if (ahead->pixels.status == EngineOk) traceMark("page-decoded");
    if (ahead->levelsWanted.load(std::memory_order_relaxed)) {
      ahead->levelsMade = makePixelLevels(&ahead->arena, ahead->pixels, &ahead->levels);
      if (ahead->levelsMade) traceMark("page-levels");
    }
  }
  bool givenUp;
  {
    std::lock_guard<std::mutex> hold(ahead->lock);
    ahead->stage = ReadAheadDone;
    givenUp = ahead->givenUp;
    ahead->changed.notify_all();
  }
  if (givenUp) readAheadFree(ahead);
}

PageReadAhead* startReadAhead(const char* path, i32 (*choose)(const Book*, void*), void* user) {
  if (!path) return nullptr;
  PageReadAhead* ahead = new (std::nothrow) PageReadAhead{};
  if (!ahead) outOfMemory();
  ahead->path = strdup(path);
  if (!ahead->path) outOfMemory();
  ahead->sourceIndex = -1;
  ahead->budget = pageTextureBudget();
  ahead->levelsWanted = true;
  std::thread(readAheadRun, ReadAheadStart{ahead, choose, user}).detach();
  return ahead;
}

void readAheadCpuLevels(PageReadAhead* ahead, bool wanted) {
  if (ahead) ahead->levelsWanted.store(wanted, std::memory_order_relaxed);
}

// Every layer fits the device's limit as it was read (the engine reduces
// only what is larger than the limit it was given).
static bool fitsSide(const PagePixels& pixels, u32 maxSide) {
  if (maxSide == kReadAheadMaxSide) return true;
  for (u32 i = 0; i < pixels.layerCount; ++i) {
    const PageImage& image = pixels.layers[i].image;
    u32 side = image.width > image.height ? image.width : image.height;
    if (side > maxSide || side >= kReadAheadMaxSide) return false;
  }
  return true;
}

bool takeReadAhead(PageLoadRequest* request, u32 sourceIndex, u32 maxSide, u64 budget, PagePixels* pixels,
                   PageReadAhead** taken, const PageLevelPixels** levels) {
  PageReadAhead* ahead = request->readAhead;
  request->readAhead = nullptr;
  *taken = nullptr;
  *levels = nullptr;
  if (!ahead) return false;
  std::unique_lock<std::mutex> hold(ahead->lock);
  ahead->changed.wait(hold, [ahead] { return ahead->stage != ReadAheadChoosing; });
  bool same = ahead->sourceIndex >= 0 && u32(ahead->sourceIndex) == sourceIndex && ahead->kind == request->kind &&
              ahead->budget == budget && request->path && strcmp(ahead->path, request->path) == 0;
  if (same) {
    ahead->changed.wait(hold, [ahead] { return ahead->stage == ReadAheadDone; });
    same = ahead->pixels.status == EngineOk && fitsSide(ahead->pixels, maxSide);
  }
  if (!same) {
    // Not this page, or not usable: the thread frees it when it ends.
    ahead->givenUp = true;
    bool done = ahead->stage == ReadAheadDone;
    hold.unlock();
    if (done) readAheadFree(ahead);
    return false;
  }
  *pixels = ahead->pixels;
  *taken = ahead;
  if (ahead->levelsMade) *levels = &ahead->levels;
  return true;
}

void finishReadAhead(PageReadAhead* taken) {
  if (taken) readAheadFree(taken);
}
