// Page loading: the page-loader task's job that turns one page of the open book
// into textures of four sizes, and the decisions the frame update takes every
// frame about which page to load next and which loaded pages to give up. The
// application thread owns the request block; the page-loader task runs
// pageLoader on it between start and collection.
#pragma once

#include "books/book.h"
#include "books/container.h"
#include "render/jxl.h"

struct Renderer;
struct RenderResources;
struct CommandContext;
struct GpuQueue;
struct TaskThread;

// Pages within this distance of the current page keep their textures.
constexpr u32 kPagesKeptAround = 8;

// The page loader's user data.
struct PageLoadRequest {
  RenderResources* resources;  // its first field is the Renderer
  GpuQueue* loadQueue;
  JxlContext jxl;              // the loader's own decoder and runner
  BookPage page;               // in: a copy of the page (part and source index); out: the loaded page
  u32 pageIndex;               // the page's index in the book
  char* path;                  // heap copy of the book's path; the application thread replaces it per request
};

// ---- On the page loader ----

// Reads and decodes container page `index` and records its uploads on the
// context. A page that cannot be read or decoded comes back failed with no
// texture (those already made go on the context's deferred list).
BookPage readBookPage(BookReader* reader, Renderer* renderer, CommandContext* context, JxlContext* jxl, u32 index,
                      const char* path);
// The page-loader task's job (a TaskJob): loads request->page with its three
// reduced levels and waits for the load queue before returning.
void pageLoader(void* request, TaskThread* task);

// ---- On the application thread ----

// Page textures (and the atlas) are heap records made with new; this hands
// the resource to the context's deferred list, deletes the record and
// clears the pointer. Safe with a null pointer.
void releaseTexture(GpuTexture** texture, CommandContext* context);
// Hands every texture of every loaded layer to the context's deferred list;
// the page becomes not loaded (a failed page stays failed).
void releasePageTextures(BookPage* page, CommandContext* context);
// Stores a finished result in the book it was made for, or releases it when
// that book is no longer open.
void storeLoadedPage(PageLoadRequest* request, Book* book, CommandContext* mainContext);
// Releases the pages further than kPagesKeptAround from the current one.
void releaseFarPages(Book* book, u32 currentPage, CommandContext* mainContext);
// The page to load next around the current page, or -1 when every candidate
// is loaded, failed, out of the book or drawn from another page.
i32 nextPageToLoad(const Book* book, u32 currentPage);
// Fills the request for page `index` of the book (a fresh heap copy of the path).
void preparePageRequest(PageLoadRequest* request, const Book* book, u32 index);
