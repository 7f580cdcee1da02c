// The jobs of the online tasks: each makes one request on its own thread,
// reads the reply and leaves the result in its record for the frame update.
#include "online/online.h"

#include "library/storage.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

static char* cookieFor(Arena* arena, const OnlineAccount* account) {
  return formatToArena(arena, "access_token=%s", account->accessToken);
}

// path's "%s" filled with the name as one path segment.
static char* bookPath(Arena* arena, const char* format, const char* name) {
  return formatToArena(arena, format, encodeNameForPath(arena, name));
}

void signInWorker(void* userData, TaskThread*) {
  SignInTask* t = static_cast<SignInTask*>(userData);
  Arena scratch{};
  t->result = {};
  if (t->request.code) {
    char* body = signInBody(&scratch, t->request.port, t->request.code);
    HttpResponse r = httpRequest(t->service, "signin-google-code-desktop", nullptr, body, u32(strlen(body)));
    if (r.ok && r.status == 200) accountFromReply(r.body, r.length, t->result.userName, t->result.accessToken);
    freeHttpResponse(&r);
  }
  arenaRelease(&scratch);
}

void onlineLibraryWorker(void* userData, TaskThread*) {
  OnlineListTask* t = static_cast<OnlineListTask*>(userData);
  Arena scratch{};
  arenaRelease(&t->list.arena);
  t->list = {};
  t->ok = 0;
  HttpResponse r = httpRequest(t->service, "my-library-list", cookieFor(&scratch, &t->account), nullptr, 0);
  // An expired token or a failing service answers with an error page: the
  // list the reader has stays, rather than emptying the library.
  if (r.ok && r.status == 200 && r.length > 0 && r.body[0] == '[') {
    t->list = onlineListFromReply(r.body, r.length);
    t->ok = 1;
  }
  freeHttpResponse(&r);
  arenaRelease(&scratch);
}

void downloadWorker(void* userData, TaskThread* task) {
  DownloadTask* t = static_cast<DownloadTask*>(userData);
  Arena scratch{};
  t->bytesReceived.store(0);
  t->ok = 0;
  if (t->name && isSafeBookName(t->name)) {
    const char* path = bookPath(&scratch, t->resolution == 1 ? "content/%s/download/high" : "content/%s/download/low",
                                t->name);
    const char* books = storagePath(&scratch, kBooksFolderName);
    const char* final = formatToArena(&scratch, "%s/%s.vmb", books, t->name);
    const char* temporary = formatToArena(&scratch, "%s/%s", books, kDownloadTemporaryName);
    t->ok = httpGetToFile(t->service, path, cookieFor(&scratch, &t->account), temporary, final, &t->bytesReceived,
                          task);
  }
  arenaRelease(&scratch);
}

// The service's covers need no sign-in: none is sent, so a cover's request
// never carries the account's token.
void onlineCoverWorker(void* userData, TaskThread*) {
  OnlineCoverTask* t = static_cast<OnlineCoverTask*>(userData);
  Arena scratch{};
  t->ok = 0;
  const char* final = t->name && isSafeBookName(t->name) ? onlineCoverPath(&scratch, t->name) : nullptr;
  if (final) {
    // Made on first use, and again after a sign-out removed it. A local
    // book's cached cover may hold the folder's name: a cache file is only
    // made again, and gives way.
    const char* folder = storagePath(&scratch, kOnlineCoversFolderName);
    mkdir(storagePath(&scratch, kCoversFolderName), 0700);
    struct stat info;
    if (lstat(folder, &info) == 0 && !S_ISDIR(info.st_mode)) unlink(folder);
    mkdir(folder, 0700);
    const char* temporary = formatToArena(&scratch, "%s/%s", folder, kDownloadTemporaryName);
    t->ok = httpGetToFile(t->service, bookPath(&scratch, "content/%s/cover-native", t->name), nullptr, temporary,
                          final, nullptr, nullptr, kOnlineCoverMaxBytes);
  }
  arenaRelease(&scratch);
}

void postWorker(void* userData, TaskThread*) {
  BookmarkPostTask* t = static_cast<BookmarkPostTask*>(userData);
  Arena scratch{};
  t->ok = 0;
  if (t->name) {
    char* body = bookmarkPostBody(&scratch, t->slot, t->value);
    HttpResponse r = httpRequest(t->service, bookPath(&scratch, "bookmarks/%s", t->name),
                                 cookieFor(&scratch, &t->account), body, u32(strlen(body)));
    // A change refused for an expired sign-in or a failing service stays
    // queued; one the service will never take (no such book, a body it cannot
    // read) would block the queue for ever and leaves it.
    t->ok = r.ok && ((r.status >= 200 && r.status < 300) || r.status == 400 || r.status == 404);
    freeHttpResponse(&r);
  }
  arenaRelease(&scratch);
}

void fetchWorker(void* userData, TaskThread*) {
  BookmarkFetchTask* t = static_cast<BookmarkFetchTask*>(userData);
  Arena scratch{};
  t->ok = 0;
  if (t->name) {
    HttpResponse r =
        httpRequest(t->service, bookPath(&scratch, "bookmarks/%s", t->name), cookieFor(&scratch, &t->account), nullptr, 0);
    if (r.ok && r.status == 200) t->ok = bookmarksFromReply(r.body, r.length, t->values);
    freeHttpResponse(&r);
  }
  arenaRelease(&scratch);
}
