// libFuzzer target over the readers of "settings", "library" and
// "online-library" (the two lists share one layout). Every input is read as
// both kinds; what was read must survive being written and read again.
#include "library/files.h"

#include <cstdlib>
#include <cstring>

static bool sameText(const char* a, const char* b) { return strcmp(a ? a : "", b ? b : "") == 0; }

static void checkSettings(const u8* data, size_t size) {
  Settings s = settingsFromBytes(data, size);
  if (s.pointerMode < 0 || s.pointerMode > 2 || s.coverSize < 0 || s.coverSize > 1) abort();
  Arena arena{};
  u64 written = 0;
  u8* bytes = bytesFromSettings(&arena, &s, &written);
  Settings back = settingsFromBytes(bytes, written);
  bool same = back.sidebarHidden == s.sidebarHidden && back.scrollToZoom == s.scrollToZoom &&
              back.followPageTurn == s.followPageTurn && back.pointerMode == s.pointerMode &&
              back.defaultDirection == s.defaultDirection && back.coverSize == s.coverSize &&
              sameText(s.booksFolder, back.booksFolder) &&  // none is written as length 0, read back as ""

              strcmp(s.userName, back.userName) == 0 && strcmp(s.accessToken, back.accessToken) == 0;
  if (!same) abort();
  releaseSettings(&s);
  releaseSettings(&back);
  arenaRelease(&arena);
}

static void checkLibrary(const u8* data, size_t size) {
  Library list = libraryFromBytes(data, size);
  Arena arena{};
  u64 written = 0;
  u8* bytes = bytesFromLibrary(&arena, &list, &written);
  Library back = libraryFromBytes(bytes, written);
  if (back.count != list.count) abort();
  for (u32 i = 0; i < list.count; ++i) {
    const LibraryEntry &a = list.entries[i], &b = back.entries[i];
    if (!sameText(a.name, b.name) || !sameText(a.label, b.label) || !sameText(a.title, b.title) ||
        memcmp(&a.heightToWidth, &b.heightToWidth, 4) != 0 || a.location != LocationOnline || a.cover.width)
      abort();
  }
  arenaRelease(&back.arena);
  arenaRelease(&list.arena);
  arenaRelease(&arena);
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  checkSettings(data, size);
  checkLibrary(data, size);
  return 0;
}
