// Cover pictures of the library's entries: the cover worker makes one cover
// per run from the book's file (or, for a book that is only online, from the
// "covers" cache folder), and the frame update hands out requests in library
// order and stores each finished cover in its entry. Covers of archives and
// documents are kept in "covers" as JPEG XL files so that the next start
// reads a small picture instead of the book.
#pragma once

#include "base/base.h"
#include "library/library.h"
#include "render/jxl.h"
#include "render/render.h"

struct RenderResources;
struct TaskThread;

// A cover larger than this on either side is halved on the application thread
// until it fits.
constexpr u32 kCoverMaxSize = 1024;
// Covers kept on the device beyond those on screen: about a hundred of common
// size, whatever the size of the library (the "covers" cache makes scrolling
// back cheap). The covers on screen are kept even beyond it.
constexpr u64 kCoverBudgetBytes = 96ull << 20;

// The entries whose covers the library screen shows, [first, end); empty off
// the grid. The same number of entries on either side is the margin made ahead.
struct CoverView {
  u32 first, end;
};

// Lossy and visually lossless; the fastest effort, as encoding is most of
// what keeping a cover costs the first time (about half of reading it).
constexpr f32 kCoverCacheDistance = 1.0f;
constexpr u32 kCoverCacheEffort = 1;

// The cover worker's user data, in the App.
struct CoverRequest {
  Renderer* renderer;
  GpuQueue* loadQueue;
  JxlContext jxl;     // the worker's own decoder
  GpuTexture cover;   // out: width 0 when none was made; owned by the request until collected
  char* name;         // heap copy of the entry's name
  char* booksFolder;  // heap copy of the settings' booksFolder, or null
  u8 failed;          // out: no cover could be made
};

// ---- On the cover worker ----

// The task's job (a TaskJob): the cover of request->name as an Rgba8 texture,
// its upload finished on the load queue before it returns.
void coverWorker(void* request, TaskThread* task);

// The cache file of a book: "covers/<its key as one file name>" in the
// program's folder (coverFileNameOf); null for an empty key.
char* coverCachePath(Arena* arena, const char* name);
// Removes the files of covers whose writing another process began and never
// finished ("<name>.making-<pid>" of a process that is gone). The worker runs
// it once, before its first cover.
void removeUnfinishedCovers(const char* coversFolder);
// The bytes of a JPEG XL picture of RGBA pixels (their alpha is dropped: covers
// are opaque), on the heap (free()); null when encoding failed.
u8* encodeCoverJxl(const PageImage& image, u64* size);

// ---- On the application thread ----

// A finished cover goes into the first entry of its name still waiting for one,
// reduced to kCoverMaxSize by halvings recorded on the main context. A cover
// for a name no longer listed, an entry that has one already, or a book looked
// for in another folder than the one the list now shows, is released instead.
// True when an entry changed and the library is to be laid out again.
bool collectCover(CoverRequest* request, Library* library, const char* booksFolder, RenderResources* resources);
// The next cover to make becomes the request and the task starts: one on
// screen, else one of the margin while the budget allows, else the first whose
// shape is not known yet (it is let go again off screen). With none left,
// *coversWanted is cleared. An entry without a name fails here.
void requestCover(CoverRequest* request, TaskThread* task, Library* library, const char* booksFolder,
                  u8* coversWanted, CoverView view = {}, u64 budgetBytes = kCoverBudgetBytes);
// Stamps the entries on screen with clock; true when one of them, or of the
// margin while the budget allows, waits for its cover.
bool noteCoversSeen(Library* library, CoverView view, u32 clock, u64 budgetBytes = kCoverBudgetBytes);
// Lets go of the least recently seen covers outside the screen and its margin
// until those kept fit budgetBytes. Returns how many went.
u32 trimCovers(Library* library, CoverView view, u64 budgetBytes, CoverRelease covers);
// Device bytes of the covers the list holds.
u64 residentCoverBytes(const Library* library);
// Shutdown: waits for a run in progress, releases its cover through the main
// context and frees the request. The thread stays parked until the process ends.
void stopCoverWorker(CoverRequest* request, TaskThread* task, CommandContext* mainContext);
