// The page-thumbnail atlas: the thumbnail builder's job, which gives the open
// book one 1024 x 1024 texture holding a small picture of every source image
// in the grid of books/book.h, and the application thread's two steps around
// it. A container's atlas is ready-made in the file; an archive's or a
// document's is drawn from its pages in batches of ten, one batch per run of
// the task, the sources nearest the reading position first, each batch handed
// over so that pages not loaded yet show early.
#pragma once

#include "books/book.h"
#include "render/jxl.h"

struct RenderResources;
struct CommandContext;
struct GpuQueue;
struct TaskThread;

// Sources drawn per run of the builder: the GPU memory one run holds.
constexpr u32 kThumbnailBatch = 10;

// The thumbnail builder's user data.
struct ThumbnailRequest {
  RenderResources* resources;  // its first field is the Renderer
  GpuQueue* loadQueue;
  JxlContext jxl;              // the builder's own decoder
  // In, set by prepareThumbnailRequest.
  char* path;                  // heap copy of the book's path
  u64 generation;              // the open the atlas is made for (Book::generation)
  BookKind kind;
  u32 cellWidth, cellHeight;
  u32 sourceCount;             // cells to fill: the book's source images
  u32 focusSource;             // the source the reader is at, set before every run: cells near it go first
  // Out: the atlas as far as it is drawn (complete when `complete`), or none.
  GpuTexture atlas;
  u8 complete;                 // no further run is needed for this open
  // Kept between the runs of one drawn atlas; the builder's alone.
  GpuTexture drawing;          // the atlas the batches draw into
  u8* drawn;                   // heap, sourceCount flags: the source's cell is drawn (or tried)
  u32 drawnCount;
  u32 lastFocus;               // the focus of the run before
};

// After the reader moved further than a batch, the first run draws only the
// cells of the spread: they are handed over at once, the rest follow in batches.
constexpr u32 kThumbnailJumpBatch = 2;

// Up to max sources not drawn yet, nearest the focus first; at equal distance
// the one ahead of it goes before the one behind. Returns how many.
u32 nextThumbnailSources(const u8* drawn, u32 sourceCount, u32 focus, u32* out, u32 max);

// ---- On the thumbnail builder ----

// The job (a TaskJob). A container: its atlas decoded, complete, or none
// when the file has none that decodes. Other kinds: the next batch drawn, and
// a copy of the atlas so far handed out (the last batch hands out the atlas
// itself). Cells of sources that fail stay paper white.
void thumbnailBuilder(void* request, TaskThread* task);

// ---- On the application thread ----

// Fills the request for the open book's first run (a fresh heap copy of the
// path, the drawn flags cleared).
void prepareThumbnailRequest(ThumbnailRequest* request, const Book* book);
// Whether the builder should run for the book now: a book is open and
// either its atlas is still being drawn, or it has none and none was tried
// for this open. An atlas that did not decode is not tried again until the
// book opens again: every try would read the file and wake the program anew.
bool thumbnailsWanted(const ThumbnailRequest* request, const Book* book);
// Stores a finished run's atlas in the open book it was made for, replacing
// the part drawn before; a run for another open (the book closed or replaced
// meanwhile) is released with everything the build held, so the next run
// starts afresh for the book now open. True when the atlas is stored.
bool storeThumbnails(ThumbnailRequest* request, Book* book, CommandContext* mainContext);
// Hands every texture the request holds to the context's deferred list and
// frees its path (the builder must be idle).
void releaseThumbnailRequest(ThumbnailRequest* request, CommandContext* context);
