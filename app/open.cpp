// Installing an opened book in the App: the old book's pages go, the reading
// position, leaves and camera start afresh, and the reading screen shows.
#include "app/app.h"
#include "app/reader.h"
#include "render/resources.h"

#include <cstring>

char* keyOfOpenedBook(App* app, Arena* arena, const char* path) {
  char* key = bookKeyFromPath(arena, path, app->settings.booksFolder);
  // Earlier versions kept a book of the folder's top under its file's stem:
  // the first such book opened takes its position and bookmarks over.
  if (key && !strchr(key, '/') && hasBookExtension(key)) {
    Arena scratch{};
    char* stem = formatToArena(&scratch, "%.*s", int(strrchr(key, '.') - key), key);
    noteDatabaseWrite(app, takeOverBookmarks(app->library.database, key, stem));
    arenaRelease(&scratch);
  }
  return key;
}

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

  // 3. Reading state: the stored page, bookmarks and direction, or page 0,
  // no bookmarks and the default direction. A page past the end (the file
  // changed) puts the reader on the last page.
  Book& book = app->reader.book;
  book.key = keyOfOpenedBook(app, &book.arena, path);
  // A book from outside the books folder joins the library's recent books,
  // so Back and a click bring it back.
  if (book.key[0] == '/' && app->library.opened) {
    bool listed = false;
    for (u32 i = 0; i < app->library.list.count && !listed; ++i)
      listed = app->library.list.entries[i].name && strcmp(app->library.list.entries[i].name, book.key) == 0;
    if (noteRecentBook(book.key) || !listed) app->library.listDirty = 1;
  }
  StoredPosition stored = readStoredPosition(app->library.database, book.key, app->settings.defaultDirection);
  // The row is data on disk: a bookmark that is no page of this book is no bookmark.
  for (i32& mark : stored.bookmarks)
    if (mark < 0 || u32(mark) >= book.pageCount) mark = kNoBookmark;
  // A container's header decides its direction; other kinds take the stored or default one.
  i32 direction = book.kind == BookContainer ? book.direction : stored.direction;
  readingStateOpen(&app->reader.reading, book.pageCount, u32(stored.pageIndex), direction == 1 ? 1 : 0,
                   stored.bookmarks);
  // 4. The other kinds keep it in the book for drawing.
  if (book.kind != BookContainer) book.direction = app->reader.reading.direction;
  // Signed in: the book's bookmarks are brought in step with the service.
  if (app->settings.accessToken[0]) {
    app->library.bookmarksSyncWanted = 1;
    app->library.postQueueWanted = 1;
  }

  // 5. Camera: zoom 1, centred on the spread.
  cameraOpenBook(&app->reader.camera, app->reader.book.pageWidth, app->reader.book.pageHeight);

  // 6. Focus cleared; the reading screen slides in unless it is already shown.
  app->gui.focused = 0;
  if (app->gui.screen != ScreenReading) {
    app->gui.screen = ScreenReading;
    app->gui.screenTransition = 0.0f;
  }
}
