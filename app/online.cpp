// The online account in the App: the service's configuration, the six
// online tasks, sign-in and sign-out, the covers of online-only books, the
// download queue and bookmark sync.
// The frame update runs the steps; the buttons' actions start sign-in,
// sign-out and downloads.
#include "app/app.h"

#include "platform/task.h"
#include "render/resources.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool signedIn(const App* app) { return app->settings.accessToken[0] != 0; }

OnlineAccount accountOf(const App* app) {
  OnlineAccount account{};
  memcpy(account.userName, app->settings.userName, sizeof account.userName);
  memcpy(account.accessToken, app->settings.accessToken, sizeof account.accessToken);
  return account;
}

void replaceName(char** name, const char* with) {
  free(*name);
  *name = with ? strdup(with) : nullptr;
}

void releaseCover(void* context, GpuTexture* cover) { releaseTexture(cover, static_cast<CommandContext*>(context)); }

CoverRelease coverRelease(App* app) {
  if (!app->resources) return {};
  return {releaseCover, app->resources->mainContext};
}

void closeDialog(App* app) {
  app->gui.dialog = DialogNone;
  layOutGui(app);
}

LibraryEntry* entryNamed(Library* list, const char* name) {
  for (u32 i = 0; name && i < list->count; ++i)
    if (list->entries[i].name && strcmp(list->entries[i].name, name) == 0) return &list->entries[i];
  return nullptr;
}

void clearCoverQueue(OnlineCoverQueue* queue) {
  for (u32 i = 0; i < queue->count; ++i) free(queue->elements[i]);
  queue->count = 0;
}

// The covers of the account's books go with the account. Whatever else lies
// in the folder is not ours to keep either.
void removeOnlineCovers() {
  Arena scratch{};
  const char* folder = storagePath(&scratch, kOnlineCoversFolderName);
  if (DIR* dir = opendir(folder)) {
    while (dirent* entry = readdir(dir))
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) unlinkat(dirfd(dir), entry->d_name, 0);
    closedir(dir);
  }
  rmdir(folder);
  arenaRelease(&scratch);
}

}  // namespace

// ---- Start and stop ----

// --service's address, taken before any thread of the program started.
static const char* gServiceAddress = nullptr;

void useServiceAddress(const char* address) { gServiceAddress = address; }

void startOnline(App* app) {
  AppOnline& online = app->online;
  Arena messages{};
  if (gServiceAddress) serviceFromAddress(gServiceAddress, &online.service);
  else if (char* message = readServiceConfig(&messages, serviceConfigPath(&messages), &online.service))
    messageBox(message);
  arenaRelease(&messages);
  online.signIn.service = online.list.service = online.download.service = &online.service;
  online.post.service = online.fetch.service = online.cover.service = &online.service;
  // Each job waits on the network, never on the CPU: none is waited for at start.
  online.signInTask = createBackgroundTask(signInWorker, &online.signIn);
  online.listTask = createBackgroundTask(onlineLibraryWorker, &online.list);
  online.downloadTask = createBackgroundTask(downloadWorker, &online.download);
  online.fetchTask = createBackgroundTask(fetchWorker, &online.fetch);
  online.postTask = createBackgroundTask(postWorker, &online.post);
  online.coverTask = createBackgroundTask(onlineCoverWorker, &online.cover);
}

void stopOnline(App* app) {
  stopLoopbackListener(app->online.listener);
  app->online.listener = nullptr;
  free(app->online.pendingSignIn.code);
  app->online.pendingSignIn = {};
}

void releaseOnline(AppOnline* online) {
  for (u32 i = 0; i < online->downloads.count; ++i) free(online->downloads.elements[i].name);
  free(online->downloads.elements);
  online->downloads = {};
  clearCoverQueue(&online->covers);
  free(online->covers.elements);
  online->covers = {};
  for (char** name : {&online->download.name, &online->post.name, &online->fetch.name, &online->cover.name})
    replaceName(name, nullptr);
  free(online->signIn.request.code);
  online->signIn.request = {};
  arenaRelease(&online->list.list.arena);
  online->list.list = {};
}

// ---- Sign-in and sign-out ----

void startSignIn(App* app) {
  AppOnline& online = app->online;
  closeDialog(app);
  if (!serviceConfigured(&online.service)) {
    Arena scratch{};
    char* message = formatToHeap(
        "No book service is set up.\n\nWrite its address into\n%s\nas a line \"endpoint = https://HOST:PORT/\" (and "
        "\"ca-file = /path/to/ca.pem\" when the service made its own certificate authority), then sign in again. "
        "The book service's README tells how to run one.",
        serviceConfigPath(&scratch));
    messageBox(message);
    free(message);
    arenaRelease(&scratch);
    return;
  }
  // A second sign-in replaces the listener of the first.
  stopLoopbackListener(online.listener);
  online.listener = startLoopbackListener(kSignInPort, kListenerLifetimeMs);
  Arena scratch{};
  openWebAddress(signInAddress(&scratch, &online.service, online.listener));
  arenaRelease(&scratch);
}

void takeSignInEvent(App* app, const AppEvent* event) {
  SignInRequest request;
  memcpy(&request, event->payload.bytes, sizeof request);
  free(app->online.pendingSignIn.code);
  app->online.pendingSignIn = request;
}

void signOut(App* app) {
  Arena scratch{};
  // 1. The account's list goes first: nothing of it is shown to the next user.
  unlink(storagePath(&scratch, kOnlineLibraryFileName));
  // 2. The account.
  memset(app->settings.userName, 0, sizeof app->settings.userName);
  memset(app->settings.accessToken, 0, sizeof app->settings.accessToken);
  if (char* message = writeSettings(&scratch, &app->settings)) messageBox(message);
  // 3. The dialog closes; the list is rebuilt without the account's books.
  closeDialog(app);
  app->library.listDirty = 1;
  // 4. Bookmarks and queued changes belonged to the account, and so did the
  //    covers of its books (one still downloading is removed when it lands).
  forgetAllBookmarks(app->library.database);
  clearCoverQueue(&app->online.covers);
  removeOnlineCovers();
  arenaRelease(&scratch);
  layOutGui(app);
}

void stepSignIn(App* app) {
  AppOnline& online = app->online;
  if (!online.signInTask) return;
  // A code goes to the idle exchange; one arriving while it is busy is dropped.
  if (online.pendingSignIn.mode) {
    if (taskState(online.signInTask) == TaskIdle) {
      free(online.signIn.request.code);
      online.signIn.request = online.pendingSignIn;
      startTask(online.signInTask);
    } else {
      free(online.pendingSignIn.code);
    }
    online.pendingSignIn = {};
  }
  if (taskState(online.signInTask) != TaskDone) return;
  collectTask(online.signInTask);
  free(online.signIn.request.code);
  online.signIn.request.code = nullptr;
  memcpy(app->settings.userName, online.signIn.result.userName, sizeof app->settings.userName);
  memcpy(app->settings.accessToken, online.signIn.result.accessToken, sizeof app->settings.accessToken);
  if (!signedIn(app)) messageBox("Signing in did not work: the book service did not take the sign-in. Try again.");
  Arena messages{};
  if (char* message = writeSettings(&messages, &app->settings)) messageBox(message);
  arenaRelease(&messages);
  app->library.listDirty = 1;
  app->library.postQueueWanted = 1;
  layOutGui(app);
}

// ---- The online list ----

void startOnlineList(App* app) {
  AppOnline& online = app->online;
  if (!online.listTask || !signedIn(app) || taskState(online.listTask) != TaskIdle) return;
  online.list.account = accountOf(app);
  startTask(online.listTask);
}

void stepOnlineList(App* app) {
  AppOnline& online = app->online;
  if (!online.listTask || taskState(online.listTask) != TaskDone) return;
  collectTask(online.listTask);
  Library arrived = online.list.list;
  online.list.list = {};
  // A list for an account signed out of meanwhile is no one's.
  if (!online.list.ok || !signedIn(app) ||
      strcmp(online.list.account.accessToken, app->settings.accessToken) != 0) {
    arenaRelease(&arrived.arena);
    return;
  }
  Arena messages{};
  if (char* message =
          collectOnlineList(&messages, &app->library.list, &arrived, &app->settings, coverRelease(app),
                            &app->library.lastScan))
    messageBox(message);
  arenaRelease(&messages);
  app->library.coversWanted = 1;
  queueOnlineCovers(app);
  layOutGui(app);
}

// ---- Covers of online-only books ----

// Every list that arrives asks again for the covers still missing, those that
// failed last time included. One stored already is never downloaded again.
void queueOnlineCovers(App* app) {
  AppOnline& online = app->online;
  OnlineCoverQueue& queue = online.covers;
  clearCoverQueue(&queue);
  const bool running = online.coverTask && taskState(online.coverTask) != TaskIdle;
  Arena scratch{};
  for (u32 i = 0; i < app->library.list.count; ++i) {
    const LibraryEntry& e = app->library.list.entries[i];
    if (e.location != LocationOnline || !isSafeBookName(e.name)) continue;
    if (running && online.cover.name && strcmp(online.cover.name, e.name) == 0) continue;
    const char* path = onlineCoverPath(&scratch, e.name);
    if (path && !fileExists(path)) arrayAppend(queue.elements, queue.count, queue.capacity, strdup(e.name));
  }
  arenaRelease(&scratch);
}

bool stepOnlineCovers(App* app) {
  AppOnline& online = app->online;
  OnlineCoverQueue& queue = online.covers;
  AppLibrary& library = app->library;
  bool again = false;
  if (!online.coverTask) return false;
  // 1. A stored cover is made for its entry, which showed its title until now.
  //    While the cover worker is making that very entry (from no file), its
  //    failure would undo this: the cover waits for the worker's end.
  if (taskState(online.coverTask) == TaskDone) {
    const bool workerOnIt = library.coverTask && taskState(library.coverTask) == TaskBusy &&
                            library.coverRequest.name && online.cover.name &&
                            strcmp(library.coverRequest.name, online.cover.name) == 0;
    if (!workerOnIt) {
      collectTask(online.coverTask);
      LibraryEntry* entry = entryNamed(&library.list, online.cover.name);
      Arena scratch{};
      if (online.cover.ok && !signedIn(app)) {
        // Signed out while it came: it belongs to nobody here.
        if (const char* path = onlineCoverPath(&scratch, online.cover.name)) unlink(path);
      } else if (online.cover.ok && entry && entry->location == LocationOnline && !entry->cover.width) {
        // Made like a cover let go for the budget: when on screen or near it,
        // and keeping its place in the grid meanwhile.
        entry->coverFailed = 0;
        entry->coverReleased = 1;
        library.coversWanted = 1;
        // The cover step has run in this frame already: one more frame asks for it.
        again = true;
      }
      arenaRelease(&scratch);
    }
  }
  // 2. The next one, while signed in.
  if (queue.count && taskState(online.coverTask) == TaskIdle && signedIn(app)) {
    free(online.cover.name);
    online.cover.name = queue.elements[0];
    arrayRemove(queue.elements, queue.count, 0);
    startTask(online.coverTask);
  }
  return again;
}

// ---- Downloads ----

void queueDownload(App* app, const char* name, i32 resolution) {
  DownloadQueue& queue = app->online.downloads;
  if (name) arrayAppend(queue.elements, queue.count, queue.capacity, DownloadRequest{strdup(name), 0.0f, resolution});
  closeDialog(app);
  layOutGui(app);
}

bool stepDownloads(App* app) {
  AppOnline& online = app->online;
  DownloadQueue& queue = online.downloads;
  bool again = false;
  if (!online.downloadTask) return false;
  // The head leaves the queue when its download ends, stored or not.
  if (taskState(online.downloadTask) == TaskDone) {
    collectTask(online.downloadTask);
    if (queue.count) {
      free(queue.elements[0].name);
      arrayRemove(queue.elements, queue.count, 0);
    }
    LibraryEntry* entry = entryNamed(&app->library.list, online.download.name);
    if (!online.download.ok) {
      char* message = formatToHeap("\"%s\" could not be downloaded; it stays online. Try again later.",
                                   online.download.name ? online.download.name : "");
      messageBox(message);
      free(message);
    } else if (entry) {
      entry->location = LocationDownloaded;
      // Its cover now comes from the book itself.
      entry->coverFailed = 0;
      app->library.coversWanted = 1;
      layOutGui(app);
      // The cover step has run in this frame already: one more frame asks for it.
      again = true;
    }
  }
  if (queue.count && taskState(online.downloadTask) == TaskIdle && signedIn(app)) {
    replaceName(&online.download.name, queue.elements[0].name);
    online.download.account = accountOf(app);
    online.download.resolution = queue.elements[0].resolution;
    online.download.bytesReceived.store(0);
    startTask(online.downloadTask);
  }
  return again;
}

bool isDownloading(const App* app, const char* name) {
  const DownloadQueue& queue = app->online.downloads;
  for (u32 i = 0; name && i < queue.count; ++i)
    if (strcmp(queue.elements[i].name, name) == 0) return true;
  return false;
}

f32 currentDownload(const App* app, const char** name) {
  const DownloadTask& d = app->online.download;
  *name = d.name;
  // Only while it runs: a size rounded down by the service would otherwise
  // leave a ring just short of full on the cover after the download.
  const DownloadQueue& queue = app->online.downloads;
  if (!d.name || queue.count == 0 || strcmp(queue.elements[0].name, d.name) != 0) return 0.0f;
  const LibraryEntry* entry = entryNamed(const_cast<Library*>(&app->library.list), d.name);
  const f32 size = entry ? (d.resolution == 1 ? entry->highSizeMB : entry->lowSizeMB) : 0.0f;
  // No size: no fraction to show, rather than a division by zero.
  return size > 0.0f ? d.bytesReceived.load(std::memory_order_relaxed) / (size * 1e6f) : 0.0f;
}

// ---- Bookmark sync ----

void stepBookmarkSync(App* app) {
  AppOnline& online = app->online;
  AppLibrary& library = app->library;
  if (!online.postTask || !online.fetchTask) return;
  // 1. A sent change leaves the queue; a failed one stops the sending until
  //    something asks for it again.
  if (taskState(online.postTask) == TaskDone) {
    collectTask(online.postTask);
    if (online.post.ok) removeQueuedPost(library.database, online.post.name, u32(online.post.slot));
    else library.postQueueWanted = 0;
  }
  // 2. The next queued change, one per completed send.
  if (library.postQueueWanted && taskState(online.postTask) == TaskIdle) {
    Arena scratch{};
    QueuedPost next = signedIn(app) ? firstQueuedPost(&scratch, library.database) : QueuedPost{};
    if (next.name) {
      replaceName(&online.post.name, next.name);
      online.post.slot = next.slot;
      online.post.value = next.value;
      online.post.account = accountOf(app);
      startTask(online.postTask);
    } else {
      library.postQueueWanted = 0;
    }
    arenaRelease(&scratch);
  }
  // 3. The open book's bookmarks are fetched only once every change made
  //    here has gone out, so an older value never overwrites a newer one.
  if (library.bookmarksSyncWanted && taskState(online.postTask) == TaskIdle &&
      taskState(online.fetchTask) == TaskIdle) {
    library.bookmarksSyncWanted = 0;
    Arena scratch{};
    const char* onlineName = onlineNameOf(&scratch, app->reader.book.key);
    if (signedIn(app) && onlineName) {
      replaceName(&online.fetch.name, onlineName);
      online.fetch.account = accountOf(app);
      startTask(online.fetchTask);
    }
    arenaRelease(&scratch);
  }
  // 4. The service's bookmarks replace those of the book that is still open.
  if (taskState(online.fetchTask) == TaskDone) {
    collectTask(online.fetchTask);
    const char* open = app->reader.book.key;
    Arena scratch{};
    const char* onlineName = onlineNameOf(&scratch, open);
    bool same = onlineName && online.fetch.name && strcmp(onlineName, online.fetch.name) == 0;
    arenaRelease(&scratch);
    if (online.fetch.ok && same) {
      ReadingState& reading = app->reader.reading;
      for (u32 k = 0; k < kBookmarkSlots; ++k) {
        // A value that is no page of this book is no bookmark.
        i32 value = online.fetch.values[k];
        if (value < 0 || u32(value) > reading.pageCount) value = kNoBookmark;
        reading.bookmark[k] = value;
        saveBookmark(library.database, open, k, value);
      }
      layOutGui(app);
    }
  }
}
