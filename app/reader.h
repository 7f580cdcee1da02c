// The reader subsystem of the App: the open book, reading position, camera,
// page model, page loader and thumbnail builder. Start-up creates it, the frame update steps it
// (pages, then motion), and destroyApp destroys it. Application thread only.
#pragma once

#include "base/base.h"

struct App;
struct Reader;
struct Book;
struct CommandContext;

// The page skeleton, and the page-loader and thumbnail-builder tasks, each
// with its own decoder, the renderer's resources and load queue in its
// request block.
void createReader(App* app);
// Hands every page texture to the context's deferred list (none without a
// context), closes the book and frees what the reader holds. The loader and
// the builder must be idle; their threads stay parked until the process ends.
void destroyReader(Reader* reader, CommandContext* context);
// The frame's reader step: updatePages, updateThumbnails, then leaves,
// camera and ribbon.
// Returns whether anything is still moving.
bool stepReader(f32 dt, App* app);

// ---- Pages ----

// Page textures and the atlas go back through the context's deferred list:
// the frame being drawn may still use them. Without a context (no render
// resources) nothing can have been loaded.
void releaseBookTextures(Book* book, CommandContext* context);

// A finished page goes into the open book, or back to the renderer when the
// book it was made for is gone.
void collectPage(App* app);
// Starts the next page around the current one when the loader is idle.
void requestPage(App* app);
// The frame's page step: collectPage, releaseFarPages, releasePagesOverBudget, then requestPage
// while the reading screen is shown.
void updatePages(App* app);
// Start-up with a book: starts its first page and waits up to limitMs for
// it, so that the first frame shows the page instead of its placeholder.
void awaitFirstPage(App* app, u32 limitMs);

// ---- Thumbnails ----

// A finished run's atlas goes into the open book, or back to the renderer
// when the book it was made for is gone.
void collectThumbnails(App* app);
// Starts the builder when it is idle and the open book wants an atlas, or
// the next batch of the one being drawn.
void requestThumbnails(App* app);
// The frame's thumbnail step: collectThumbnails, then requestThumbnails.
void updateThumbnails(App* app);
