// Opening a book and installing it in the App: the open runs on a task of its
// own while the window keeps answering; then the old book's pages go, the
// reading position, leaves and camera start afresh, and the reading screen shows.
#include "app/app.h"
#include "app/reader.h"
#include "platform/task.h"
#include "render/resources.h"

#include <cstdlib>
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

// ---- Installing ----

// opened has pages; it becomes the App's book.
static void installBook(App* app, const Book& opened) {
  // 1. Release the old book, install the new one, caption = title (an
  // archive's or a document's is its file stem).
  releaseBookTextures(&app->reader.book, app->resources ? app->resources->mainContext : nullptr);
  closeBook(&app->reader.book);
  app->reader.book = opened;
  const char* caption = app->reader.book.title ? app->reader.book.title : app->reader.book.name;
  setWindowCaption(app->window, caption ? caption : "");

  // 2. Reading state: the stored page, bookmarks and direction, or page 0,
  // no bookmarks and the default direction. A page past the end (the file
  // changed) puts the reader on the last page.
  Book& book = app->reader.book;
  book.key = keyOfOpenedBook(app, &book.arena, book.path);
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
  // 3. The other kinds keep it in the book for drawing.
  if (book.kind != BookContainer) book.direction = app->reader.reading.direction;
  // Signed in: the book's bookmarks are brought in step with the service.
  if (app->settings.accessToken[0]) {
    app->library.bookmarksSyncWanted = 1;
    app->library.postQueueWanted = 1;
  }

  // 4. Camera: zoom 1, centred on the spread.
  cameraOpenBook(&app->reader.camera, app->reader.book.pageWidth, app->reader.book.pageHeight);

  // 5. Focus cleared; the reading screen slides in unless it is already shown.
  app->gui.focused = 0;
  if (app->gui.screen != ScreenReading) {
    app->gui.screen = ScreenReading;
    app->gui.screenTransition = 0.0f;
  }
}

void openBookInApp(App* app, const char* path) {
  // Nothing changes unless the new book opens.
  Book opened = openBook(path);
  if (opened.pageCount > 0) installBook(app, opened);
}

// ---- Opening on the task ----

static char* heapCopy(const char* text) {
  char* copy = strdup(text ? text : "");
  if (!copy) outOfMemory();
  return copy;
}

static void openerJob(void* userData, TaskThread*) {
  OpenRequest* request = static_cast<OpenRequest*>(userData);
  request->book = readBookSaying(request->path, &request->message);
}

void createOpener(App* app) { app->reader.opener.task = createTask(openerJob, &app->reader.opener.request); }

static void releaseOpenRequest(OpenRequest* request) {
  closeBook(&request->book);  // an open's book holds no textures before it is installed
  free(request->message);
  free(request->path);
  *request = {};
}

void destroyOpener(BookOpener* opener) {
  if (opener->task) {
    waitForTask(opener->task);
    if (taskState(opener->task) == TaskDone) collectTask(opener->task);
  }
  releaseOpenRequest(&opener->request);
  free(opener->waitingPath);
  TaskThread* task = opener->task;  // parked for good; the record stays with its thread
  *opener = {};
  opener->task = task;
}

// A book that opened is installed; the user hears what the open had to say
// (why it failed, or what was left out) once the book shows. The position of
// the book it replaces is saved now, not when the open was asked for: that
// book could still be read meanwhile.
static void finishOpen(App* app, const Book& opened, bool atOnce, const char* message) {
  if (opened.pageCount > 0) {
    saveOpenBookPosition(app);
    installBook(app, opened);
    if (atOnce) app->gui.screenTransition = 1.0f;
    layOutGui(app);
    traceMark("book-opened");
  }
  if (message) messageBox(message);
}

static void startOpen(BookOpener* opener, char* path, bool atOnce) {
  releaseOpenRequest(&opener->request);
  opener->request.path = path;  // the request's now
  opener->runningAtOnce = atOnce;
  startTask(opener->task);
}

void requestBookOpen(App* app, const char* path, bool atOnce) {
  BookOpener& opener = app->reader.opener;
  if (!opener.task) {
    char* message = nullptr;
    Book opened = readBookSaying(path, &message);
    finishOpen(app, opened, atOnce, message);
    free(message);
    return;
  }
  if (taskState(opener.task) == TaskIdle) {
    startOpen(&opener, heapCopy(path), atOnce);
    return;
  }
  // The running open cannot be stopped inside its engine; its result goes
  // unused, and this one starts as soon as it ends.
  free(opener.waitingPath);
  opener.waitingPath = heapCopy(path);
  opener.waitingAtOnce = atOnce;
}

bool stepOpening(f32 dt, App* app) {
  BookOpener& opener = app->reader.opener;
  if (!opener.task) return false;
  if (taskState(opener.task) == TaskDone) {
    collectTask(opener.task);
    OpenRequest& request = opener.request;
    if (opener.waitingPath) {
      // Overtaken: the user asked for another book since, which wins without
      // a word about this one.
      char* path = opener.waitingPath;
      opener.waitingPath = nullptr;
      startOpen(&opener, path, opener.waitingAtOnce);
    } else {
      Book opened = request.book;
      request.book = {};  // the App's from here, or released below
      finishOpen(app, opened, opener.runningAtOnce, request.message);
      if (opened.pageCount == 0) closeBook(&opened);
      releaseOpenRequest(&request);
    }
  }
  const bool running = bookOpening(app);
  opener.ringClock = running ? opener.ringClock + dt : 0.0f;
  return running;
}

bool bookOpening(const App* app) {
  const BookOpener& opener = app->reader.opener;
  return opener.task && (taskState(opener.task) != TaskIdle || opener.waitingPath);
}
