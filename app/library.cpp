// The library subsystem of the App: the program's folder, the settings, the
// bookmarks database and the library list. Start-up opens them, the frame
// update steps them, and the exit (window closed, or a terminating signal)
// writes what must outlast the process.
#include "app/app.h"

#include "books/page_loader.h"
#include "platform/task.h"
#include "render/resources.h"

#include <cstring>

namespace {

// A message for the user that does not stop the program.
void tellUser(const char* message) {
  if (message) messageBox(message);
}

// Covers of books that leave the list may still be drawn by the frame in
// flight: they go through the main context's deferred list.
void releaseCover(void* context, GpuTexture* cover) { releaseTexture(cover, static_cast<CommandContext*>(context)); }

CoverRelease coverRelease(App* app) {
  if (!app->resources) return {};
  return {releaseCover, app->resources->mainContext};
}

bool bookOpen(const App* app) { return app->reader.book.pageCount > 0 && app->reader.book.key; }

}  // namespace

void noteDatabaseWrite(App* app, bool stored) {
  if (stored || app->library.databaseFailureSaid) {
    app->library.databaseFailureSaid = !stored && app->library.databaseFailureSaid;
    return;
  }
  // Said once, until a write gets through again; every later save tries anew.
  app->library.databaseFailureSaid = 1;
  Arena messages{};
  tellUser(formatToArena(&messages,
                         "The reading position and bookmarks cannot be stored in the bookmarks database: %s.\nThey "
                         "are tried again at the next save.",
                         bookmarkStoreError(app->library.database)));
  arenaRelease(&messages);
}

void openLibrary(App* app) {
  Arena messages{};
  // 1. The settings; a missing or unreadable file gives the defaults.
  releaseSettings(&app->settings);
  FileHealth settingsHealth = FileHealthy;
  app->settings = readSettings(&settingsHealth);
  // 2. The program's folder with "covers" and "books". Without it nothing
  //    the user does could be kept: say where and why, and stop.
  if (char* message = createStorageFolders(&messages)) {
    messageBox(message);
    exitProcess(1);
  }
  removeUnfinishedSaves();
  // A damaged file is kept aside before anything can be saved over it; an
  // unreadable one is never replaced.
  tellUser(keepUnhealthyFile(&messages, kSettingsFileName, "settings file", settingsHealth));
  app->library.settingsUnreadable = settingsHealth == FileUnreadable;
  // 3. The bookmarks database. A damaged file is kept aside and a fresh one
  //    made; one that cannot be opened at all leaves the program without a
  //    database: books then open at their first page and nothing is stored.
  char* databaseMessage = nullptr;
  closeBookmarkStore(&app->library.database);  // opened once in the program; tests open again
  app->library.database = openBookmarkStore(&messages, storagePath(&messages, kBookmarksFileName), &databaseMessage);
  tellUser(databaseMessage);
  app->library.opened = 1;
  // 4. Bookmark changes still queued from the last run go out first.
  app->library.postQueueWanted = 1;
  // 5. The list as it was at the last exit; the first frame rebuilds it.
  app->library.listDirty = 1;
  releaseLibrary(&app->library.list, coverRelease(app));
  FileHealth listHealth = FileHealthy;
  app->library.list = readLibraryFile(kLibraryFileName, &listHealth);
  tellUser(keepUnhealthyFile(&messages, kLibraryFileName, "library list", listHealth));
  app->library.listUnreadable = listHealth == FileUnreadable;
  arenaRelease(&messages);
}

void stepLibrary(App* app) {
  // The uninstall queue: a name stays until its file is gone.
  processPendingRemovals(&app->library.removals);
  // Sign-in's result makes the list dirty, so it comes before the rebuild.
  stepSignIn(app);
  if (stepLibraryScan(app)) {
    app->library.coversWanted = 1;
    // The cover slots hold copies of the entries' textures; those of books
    // that left the list are released at the end of this frame.
    layOutGui(app);
    startOnlineList(app);
  }
  stepOnlineList(app);
}

void createLibraryScan(App* app) { app->library.scanTask = createTask(libraryScanWorker, &app->library.scanRequest); }

bool stepLibraryScan(App* app) {
  AppLibrary& library = app->library;
  // Without the task (tests) the folders are scanned on the spot.
  if (!library.scanTask) {
    if (!library.listDirty) return false;
    library.listDirty = 0;
    releaseLibraryScan(&library.lastScan);
    library.lastScan = scanLibraryFolders(app->settings.booksFolder);
    LibraryScan scan = copyLibraryScan(&library.lastScan);
    Library online = readLibraryFile(kOnlineLibraryFileName);
    rebuildLibraryFromScan(&library.list, &online, &scan, coverRelease(app));
    return true;
  }
  // 1. A wish to rebuild starts a scan, the folder's walk being on the task:
  //    a folder of thousands of books never holds up the window.
  LibraryScanRequest& request = library.scanRequest;
  if (library.listDirty && taskState(library.scanTask) == TaskIdle) {
    library.listDirty = 0;
    free(request.booksFolder);
    request.booksFolder = app->settings.booksFolder ? strdup(app->settings.booksFolder) : nullptr;
    startTask(library.scanTask);
    return false;
  }
  if (taskState(library.scanTask) != TaskDone) return false;
  // 2. Its result, unless the user chose another folder meanwhile (the
  //    next scan is on its way then).
  collectTask(library.scanTask);
  LibraryScan scan = request.result;
  request.result = {};
  const char* now = app->settings.booksFolder;
  const bool current = (!now && !request.booksFolder) || (now && request.booksFolder && strcmp(now, request.booksFolder) == 0);
  if (!current) {
    releaseLibraryScan(&scan);
    return false;
  }
  releaseLibraryScan(&library.lastScan);
  library.lastScan = copyLibraryScan(&scan);
  Library online = readLibraryFile(kOnlineLibraryFileName);
  rebuildLibraryFromScan(&library.list, &online, &scan, coverRelease(app));
  return true;
}

void stopLibraryScan(App* app) {
  if (app->library.scanTask) waitForTask(app->library.scanTask);
  releaseLibraryScan(&app->library.scanRequest.result);
  free(app->library.scanRequest.booksFolder);
  app->library.scanRequest.booksFolder = nullptr;
  releaseLibraryScan(&app->library.lastScan);
}

void createCoverWorker(App* app) {
  CoverRequest* request = &app->library.coverRequest;
  request->renderer = app->renderer;
  request->loadQueue = renderer_load_queue(app->renderer);
  request->jxl = jxl_context_create();
  app->library.coverTask = createTask(coverWorker, request);
}

// The entries the cover slots hold now: those the grid shows.
static CoverView coversOnScreen(const App* app) {
  CoverView view{~0u, 0};
  for (u32 slot = SlotFirstCover; slot <= SlotLastCover; ++slot) {
    const Widget& w = app->gui.widgets[slot];
    if (w.kind != WidgetCover || w.entryIndex >= app->library.list.count) continue;
    view.first = w.entryIndex < view.first ? w.entryIndex : view.first;
    view.end = w.entryIndex + 1 > view.end ? w.entryIndex + 1 : view.end;
  }
  return view.end ? view : CoverView{};
}

void stepCovers(App* app) {
  AppLibrary& library = app->library;
  if (!library.coverTask || !app->resources) return;
  const u64 budget = library.coverBudget ? library.coverBudget : kCoverBudgetBytes;
  // 1. A finished cover.
  if (taskState(library.coverTask) == TaskDone) {
    collectTask(library.coverTask);
    if (collectCover(&library.coverRequest, &library.list, app->settings.booksFolder, app->resources))
      layOutGui(app);
  }
  // 2. Covers scrolled into view are wanted again; those long out of it go.
  //    The slots hold none of the covers let go: they lie outside the view.
  const CoverView view = coversOnScreen(app);
  if (noteCoversSeen(&library.list, view, ++library.coverClock, budget)) library.coversWanted = 1;
  trimCovers(&library.list, view, budget, coverRelease(app));
  // 3. The next one.
  if (library.coversWanted && taskState(library.coverTask) == TaskIdle)
    requestCover(&library.coverRequest, library.coverTask, &library.list, app->settings.booksFolder,
                 &library.coversWanted, view, budget);
}

void stopCovers(App* app) {
  stopCoverWorker(&app->library.coverRequest, app->library.coverTask,
                  app->resources ? app->resources->mainContext : nullptr);
  // Collected or not, the parked task is not started again.
  app->library.coversWanted = 0;
  // The frame in flight may still draw the covers.
  CoverRelease covers = coverRelease(app);
  for (u32 i = 0; i < app->library.list.count && covers.release; ++i) {
    GpuTexture* cover = &app->library.list.entries[i].cover;
    if (cover->width) covers.release(covers.context, cover);
    *cover = {};
  }
}

void saveOpenBookPosition(App* app) {
  if (!bookOpen(app)) return;
  noteDatabaseWrite(app, saveReadingPosition(app->library.database, app->reader.book.key,
                                             i32(app->reader.reading.pageIndex)));
}

void toggleBookmark(App* app, u32 slot) {
  if (!bookOpen(app) || slot >= kBookmarkSlots) return;
  const i32 value = toggleBookmarkSlot(&app->reader.reading, slot);
  bool stored = saveBookmark(app->library.database, app->reader.book.key, slot, value);
  // Signed in: the change waits in the queue until the service has it, for
  // the books the service knows.
  Arena scratch{};
  const char* onlineName = onlineNameOf(&scratch, app->reader.book.key);
  if (app->settings.accessToken[0] && onlineName)
    stored = queueBookmarkPost(app->library.database, onlineName, slot, value) && stored;
  arenaRelease(&scratch);
  noteDatabaseWrite(app, stored);
  app->library.postQueueWanted = 1;
}

void saveOnExit(App* app) {
  Arena messages{};
  // Everything is saved before anything is said: a message waits for the
  // user, and the session may end meanwhile. A write that fails keeps the
  // old file; the user hears which and why. A file that could not be read is
  // never replaced.
  saveOpenBookPosition(app);
  const char* settingsMessage =
      app->library.settingsUnreadable ? nullptr : writeSettings(&messages, &app->settings);
  const char* libraryMessage =
      app->library.listUnreadable ? nullptr : writeLibraryFile(&messages, &app->library.list, kLibraryFileName);
  tellUser(settingsMessage);
  tellUser(libraryMessage);
  arenaRelease(&messages);
}
