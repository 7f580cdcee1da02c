// Installing an opened book in the App: the old book's pages go, the reading
// position, leaves and camera start afresh, and the reading screen shows.
#include "app/app.h"
#include "app/reader.h"
#include "render/resources.h"

void openBookInApp(App* app, const char* path) {
  // 1. Nothing changes unless the new book opens.
  Book opened = openBook(path);
  if (opened.pageCount == 0) return;

  // 2. Release the old book, install the new one, caption = title (an
  // archive's or a document's is its file stem).
  releaseBookTextures(&app->reader.book, app->resources ? app->resources->mainContext : nullptr);
  closeBook(&app->reader.book);
  app->reader.book = opened;
  const char* caption = app->reader.book.title ? app->reader.book.title : app->reader.book.name;
  setWindowCaption(app->window, caption ? caption : "");

  // 3. Reading state. The stored position, bookmarks and direction of the
  // book (by its name) replace these defaults here, and only here, once the
  // bookmarks database is wired in; readingStateOpen keeps a page beyond the
  // book's end on its last page.
  u32 page = 0;
  i32 bookmarks[3] = {-1, -1, -1};
  i32 direction = 0;  // left to right; not yet taken from the settings
  if (app->reader.book.kind == BookContainer) direction = app->reader.book.direction == 1 ? 1 : 0;
  readingStateOpen(&app->reader.reading, app->reader.book.pageCount, page, direction, bookmarks);
  // 4. A container's header decides its direction; other kinds take the default one.
  if (app->reader.book.kind != BookContainer) app->reader.book.direction = app->reader.reading.direction;

  // 5. Camera: zoom 1, centred on the spread.
  cameraOpenBook(&app->reader.camera, app->reader.book.pageWidth, app->reader.book.pageHeight);

  // 6. Focus cleared; the reading screen slides in unless it is already shown.
  app->gui.focused = 0;
  if (app->gui.screen != ScreenReading) {
    app->gui.screen = ScreenReading;
    app->gui.screenTransition = 0.0f;
  }
}
