// Page loading: the page-loader task's job that turns one page of the open book
// into textures of four sizes, and the decisions the frame update takes every
// frame about which page to load next and which loaded pages to give up. The
// application thread owns the request block; the page-loader task runs
// pageLoader on it between start and collection.
#pragma once

#include "books/book.h"
#include "books/container.h"
#include "books/engine.h"
#include "render/jxl.h"

struct Renderer;
struct RenderResources;
struct CommandContext;
struct GpuQueue;
struct TaskThread;

// Pages within this distance of the current page keep their textures.
constexpr u32 kPagesKeptAround = 8;
// Of those, the pages of the current spread, the one before it and the two
// after it keep every level; the others keep only their reduced levels (a
// quarter of the bytes) and load again in full when they come this near.
// Reading goes on forward: the spread after next, which the loader fetches
// ahead, is kept whole, so a page read forward is loaded once.
constexpr u32 kSpreadsKeptWholeBefore = 1;
constexpr u32 kSpreadsKeptWholeAfter = 2;

// The total of resident page textures (all levels of every loaded page) stays
// within this: 512 MiB, or a quarter of the machine's memory when that is
// less. A load in flight needs about as much again for a page of 4000 x 6000
// (decoded pixels, staging copy, decoder), and the reader as a whole stays
// within 1 GB. One page may take a quarter of it (a 4000 x 6000 page with its
// levels fits); a larger page is reduced on the CPU, and its decoded image
// may take half of it before reduction.
u64 pageTextureBudget();

struct PageReadAhead;

// The page loader's user data.
struct PageLoadRequest {
  RenderResources* resources;  // its first field is the Renderer
  GpuQueue* loadQueue;
  JxlContext jxl;              // the loader's own decoder and runner
  BookPage page;               // in: a copy of the page (part and source index); out: the loaded page
  u32 pageIndex;               // the page's index in the book
  char* path;                  // heap copy of the book's path; the application thread replaces it per request
  u64 generation;              // the open the page belongs to (Book::generation)
  BookKind kind;               // the book's kind: its engine reads the page
  u64 budget;                  // the page-texture budget; 0: pageTextureBudget()
  u8 bookUnreadable;           // out: the file no longer opens or no longer reads as a book
  PageReadAhead* readAhead;    // the first page read at launch; null once taken or given up
  u32 fullLevelHeight;         // a page whose images are all taller keeps only its reduced levels; 0: no limit
  f32 pageShape;               // the book's page width / height: the shape of a failed page's picture
};

// ---- On the page loader ----

// Pixels one submission of the loader carries at most: on a queue shared with
// the frames, a frame then waits behind one piece (a few milliseconds of
// copying where the device is the CPU), never behind a whole page.
constexpr u64 kUploadPieceBytes = u64(4) << 20;

// Every level of a page's layers made on the CPU, for a device that
// rasterises on the CPU: levels[layer][0] is the full size (anti-aliased for
// bilevel line art), 1 to 3 its halvings.
struct PageLevelPixels {
  PageImage levels[2][4];
};
// The levels in the arena. False when memory or the anti-aliasing lookup
// images cannot be had: the passes then run as draws.
bool makePixelLevels(Arena* arena, const PagePixels& pixels, PageLevelPixels* out);

// Records the uploads of a page's decoded layers (an engine's readPage) as
// full-size textures on the context, with every reduced level too when
// `levels` holds them. With a queue the uploads go in pieces of
// kUploadPieceBytes, each submitted and waited for before the next is
// recorded; what is left recorded is for the caller to submit. A page that
// was not read, or that the device refuses, comes back failed with no
// texture (those already made go on the context's deferred list).
// Layers whose full-size pixels are the memory of one of `staged` (decoded
// in place) are copied from it without another copy of the pixels.
// With `reduced` (and levels) the full-size level is left out: the page comes
// back reduced, as reducePage leaves one.
BookPage uploadPage(Renderer* renderer, CommandContext* context, const PagePixels& pixels, GpuQueue* queue = nullptr,
                    const PageLevelPixels* levels = nullptr, const GpuStaging* staged = nullptr, u32 stagedCount = 0,
                    bool reduced = false);

// Upload memory a page's layers are decoded into (through the decoder's
// sink), one per layer at most; released by the loader once its last
// submission is recorded.
struct PageStaging {
  Renderer* renderer;
  GpuStaging layers[2];
  u32 count;
};
// The picture a page that cannot be read shows in its place: white paper of
// the given shape (width / height; an unlikely one gives a portrait page)
// with a mark and a short text, as one layer in the arena. Failed only when
// even that cannot be drawn.
PagePixels failedPagePixels(Arena* arena, f32 shape);
// A JxlPixelSink allocate function over a PageStaging.
u8* pageStagingAllocate(void* staging, u32 width, u32 height, u32 channels);
// The three reduced levels of every layer of an uploaded page (bilevel line
// art anti-aliased first), as draws on the device.
void makePageLevels(RenderResources* resources, CommandContext* context, BookPage* page);
// The page-loader task's job (a TaskJob): loads request->page with its three
// reduced levels and waits for the load queue before returning.
void pageLoader(void* request, TaskThread* task);

// ---- On the application thread ----

// Hands the texture's resource (if any) to the context's deferred list and
// zeroes the value.
void releaseTexture(GpuTexture* texture, CommandContext* context);
// Hands every texture of every loaded layer to the context's deferred list;
// the page becomes not loaded (a failed page stays failed).
void releasePageTextures(BookPage* page, CommandContext* context);
// Stores a finished result in the open book it was made for, or releases it
// when that open has ended (another book, or the same file opened again).
// True when the result is stored.
bool storeLoadedPage(PageLoadRequest* request, Book* book, CommandContext* mainContext);
// Releases the pages further than kPagesKeptAround from the current one, and
// the full-size level of those beyond the spreads kept whole.
void releaseFarPages(Book* book, u32 currentPage, CommandContext* mainContext);
// Whether the page is within the spreads that keep every level.
bool pageKeptWhole(const Book* book, u32 page, u32 currentPage);
// Gives up the full-size level of every layer that has reduced ones: each
// level moves up one place and the smallest fills the last two (one texture,
// released once). A page without reduced levels keeps what it has.
void reducePage(BookPage* page, CommandContext* context);
// Bytes of every texture a page holds.
u64 pageTextureBytes(const BookPage& page);

// ---- Full-size levels the view does not draw ----
// Where the zoom draws a page from its half size or smaller (pageLevel), its
// full-size level is never sampled: the page is loaded without it, and loaded
// again in full once the zoom comes to need it. fullLevelHeight is the view's
// word: the tallest image whose full-size level it may draw, 0 when any may.

// Whether the loaded (reduced) page's full-size level would be drawn: some
// layer's image may be no taller than fullLevelHeight. A half size of h
// comes from an image of 2h or 2h + 1 rows; only when both are within the
// limit is the page wanted again, so that the load, which knows the height,
// never gives back the reduced page it replaces.
bool fullLevelWanted(const BookPage& page, u32 fullLevelHeight);
// The limit a load of the page gets: the view's within the spreads kept
// whole; beyond them the page is loaded reduced whatever its size.
u32 loadFullLevelHeight(const Book* book, u32 page, u32 currentPage, u32 fullLevelHeight);
// While the loaded pages hold more than the budget, reduces the page farthest
// from the current one, or releases it when it is reduced already.
void releasePagesOverBudget(Book* book, u32 currentPage, u64 budget, CommandContext* mainContext);
// The page to load next around the current page, or -1 when every candidate
// is loaded, failed, out of the book or drawn from another page, or when
// loading it would go over the budget with no farther page to give up. A
// reduced page within the spreads kept whole is loaded again when the view
// may draw its full-size level (fullLevelWanted).
i32 nextPageToLoad(const Book* book, u32 currentPage, u64 budget = ~u64(0), u32 fullLevelHeight = 0);
// Fills the request for page `index` of the book (a fresh heap copy of the path).
void preparePageRequest(PageLoadRequest* request, const Book* book, u32 index);

// ---- Reading the first page ahead ----
// At launch the page a book named on the command line shows first is read and
// decoded on a thread of its own while the window, the device and the
// pipelines come up; the loader's run for that page takes its pixels instead
// of reading them again, and only uploads them. Where the device rasterises
// on the CPU the thread makes the page's reduced levels as well, so that the
// upload is all that is left for the loader.

// The largest side the read-ahead asks the engine for, before the device can
// say its own: what every current device takes.
constexpr u32 kReadAheadMaxSide = 16384;

// Starts the reading thread: choose(book, user) names the book's page to read
// (the one the loader will ask for first), or -1 for none.
PageReadAhead* startReadAhead(const char* path, i32 (*choose)(const Book* book, void* user), void* user);
// Once the device is known: whether its page levels are made on the CPU. Until
// told otherwise the thread makes them, since the device is not up yet when
// the page is decoded and the levels are then nearly free.
void readAheadCpuLevels(PageReadAhead* ahead, bool wanted);
// On the loader, for the page it is asked for: waits until the reading thread
// knows its page; when it is this one, waits for its pixels and returns true
// with them (valid until finishReadAhead), and with their levels when the
// thread made them (*levels null otherwise). Otherwise the read-ahead is given
// up and false returned. Either way request->readAhead is cleared.
bool takeReadAhead(PageLoadRequest* request, u32 sourceIndex, u32 maxSide, u64 budget, PagePixels* pixels,
                   PageReadAhead** taken, const PageLevelPixels** levels);
// Frees what a taken read-ahead holds, once its pixels are uploaded.
void finishReadAhead(PageReadAhead* taken);
