// Installing an opened book in the App: the old book's pages go, the reading
// position, leaves and camera start afresh, and the reading screen shows.
#include "app/app.h"
#include "render/resources.h"

// Page textures and the atlas go back through the main context's deferred
// list: the frame being drawn may still use them. Without render resources
// nothing can have been loaded.
static void releaseBookTextures(App* app, Book* book) {
  CommandContext* context = app->resources ? app->resources->mainContext : nullptr;
  for (u32 i = 0; i < book->pageCount; ++i) {
    if (context) releasePageTextures(&book->pages[i], context);
    book->pages[i].layerCount = 0;
  }
  if (context) releaseTexture(&book->thumbnailAtlas, context);
  book->thumbnailAtlas = nullptr;
}

void openBookInApp(App* app, const char* path) {
  // 1. Nothing changes unless the new book opens.
  Book opened = openBook(path);
  if (opened.pageCount == 0) return;

  // 2. Release the old book, install the new one, caption = title.
  releaseBookTextures(app, &app->book);
  closeBook(&app->book);
  app->book = opened;
  const char* caption = app->book.title ? app->book.title : app->book.name;
  setWindowCaption(app->window, caption ? caption : "");

  // 3. Reading state at page 0 without bookmarks: positions and bookmarks are not stored yet.
  const i32 noBookmarks[3] = {-1, -1, -1};
  i32 direction = 0;  // left to right; not yet taken from the settings
  if (app->book.kind == BookContainer) direction = app->book.direction == 1 ? 1 : 0;
  readingStateOpen(&app->reading, app->book.pageCount, 0, direction, noBookmarks);
  // 4. A container's header decides its direction; other kinds take the default one.
  if (app->book.kind != BookContainer) app->book.direction = app->reading.direction;

  // 5. Camera: zoom 1, centred on the spread.
  cameraOpenBook(&app->camera, app->book.pageWidth, app->book.pageHeight);

  // 6. Focus cleared; the reading screen slides in unless it is already shown.
  app->gui.focused = 0;
  if (app->gui.screen != ScreenReading) {
    app->gui.screen = ScreenReading;
    app->gui.screenTransition = 0.0f;
  }
}
