// The library list: folder scans, the merge of two entries, and the rebuild
// from the online list, "books" and the user's folder.
#include "library/library.h"

#include "library/files.h"
#include "library/storage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

// ---- Scanning ----

static bool isFileEntry(DIR* folder, const dirent* entry) {
  if (entry->d_type == DT_REG) return true;
  if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
  struct stat info;
  return fstatat(dirfd(folder), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
}

static int compareNames(const void* a, const void* b) {
  return strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

// Appends the entry's name without extension when its extension is one of
// ours; the previous name is not repeated.
static void takeBookName(Arena* scratch, const char* fileName, const char* const* extensions, u32 extensionCount,
                         char**& names, u32& count, u32& capacity) {
  const char* dot = strrchr(fileName, '.');
  if (!dot || dot == fileName) return;  // no extension, or nothing but one
  for (u32 e = 0; e < extensionCount; ++e) {
    if (strcmp(dot, extensions[e]) != 0) continue;
    char* name = formatToArena(scratch, "%.*s", int(dot - fileName), fileName);
    if (count && strcmp(names[count - 1], name) == 0) return;
    if (!arrayAppend(names, count, capacity, name)) abort();
    return;
  }
}

NameList scanFolder(Arena* arena, const char* folder, const char* const* extensions, u32 extensionCount) {
  DIR* listing = folder ? opendir(folder[0] ? folder : ".") : nullptr;
  if (!listing) return {};
  // 1. The folder's book files, in the order the file system gives them.
  Arena scratch{};
  char** names = nullptr;
  u32 count = 0, capacity = 0;
  bool failed = false;
  for (;;) {
    errno = 0;
    dirent* entry = readdir(listing);
    if (!entry) {
      failed = errno != 0;
      break;
    }
    if (isFileEntry(listing, entry))
      takeBookName(&scratch, entry->d_name, extensions, extensionCount, names, count, capacity);
  }
  closedir(listing);
  // 2. By bytes; then each name once, since the listing order may put a
  //    book's ".cbz" and ".pdf" apart.
  NameList result{};
  if (!failed && count) {
    qsort(names, count, sizeof(char*), compareNames);
    result.names = static_cast<char**>(arenaAlloc(arena, sizeof(char*) * count, 8));
    for (u32 i = 0; i < count; ++i) {
      if (result.count && strcmp(result.names[result.count - 1], names[i]) == 0) continue;
      result.names[result.count++] = formatToArena(arena, "%s", names[i]);
    }
  }
  free(names);
  arenaRelease(&scratch);
  return result;
}

Library makeEntries(const char* folder, EntryLocation location) {
  Library list{};
  NameList names = scanFolder(&list.arena, folder, kBookExtensions, kBookExtensionCount);
  if (!names.count) {
    arenaRelease(&list.arena);
    return list;
  }
  list.entries = arenaPush<LibraryEntry>(&list.arena, names.count);
  for (u32 i = 0; i < names.count; ++i) {
    list.entries[i].name = names.names[i];
    list.entries[i].location = location;
  }
  list.count = names.count;
  return list;
}

// ---- Merging ----

static char* copyString(Arena* arena, const char* text) { return text ? formatToArena(arena, "%s", text) : nullptr; }

static bool sameText(const char* a, const char* b) { return (!a && !b) || (a && b && strcmp(a, b) == 0); }


LibraryEntry mergeEntries(Arena* target, LibraryEntry* a, LibraryEntry* b) {
  LibraryEntry merged{};
  merged.name = copyString(target, a->name);
  merged.label = copyString(target, a->label ? a->label : b->label);
  merged.title = copyString(target, a->title ? a->title : b->title);
  merged.heightToWidth = a->heightToWidth != 0 ? a->heightToWidth : b->heightToWidth;
  merged.highSizeMB = a->highSizeMB != 0 ? a->highSizeMB : b->highSizeMB;
  merged.lowSizeMB = a->lowSizeMB != 0 ? a->lowSizeMB : b->lowSizeMB;
  LibraryEntry* owner = a->cover.width ? a : b->cover.width ? b : nullptr;
  if (owner) {
    merged.cover = owner->cover;
    owner->cover = {};
  }
  merged.coverFailed = 0;
  merged.coverReleased = !merged.cover.width && (a->coverReleased || b->coverReleased);
  merged.coverSeen = a->coverSeen > b->coverSeen ? a->coverSeen : b->coverSeen;
  merged.location = a->location == LocationUserFolder || b->location == LocationUserFolder   ? LocationUserFolder
                    : a->location == LocationDownloaded || b->location == LocationDownloaded ? LocationDownloaded
                                                                                             : LocationOnline;
  return merged;
}

static LibraryEntry copyEntry(Arena* target, LibraryEntry* entry) {
  LibraryEntry nothing{};
  return mergeEntries(target, entry, &nothing);
}

// ---- Rebuilding ----

// A list's entries sorted by name, so that a rebuild of thousands of books
// looks names up in log time. Null names sort first; equal names keep their
// list order, so a lookup finds the first entry of that name as a walk would.
struct NameIndex {
  Library* list;
  u32* order;  // in the rebuild's scratch arena
};

static int compareNullable(const char* a, const char* b) {
  if (!a || !b) return a ? 1 : b ? -1 : 0;
  return strcmp(a, b);
}

static NameIndex indexNames(Arena* scratch, Library* list) {
  NameIndex index{list, static_cast<u32*>(arenaAlloc(scratch, sizeof(u32) * (list->count + 1), 8))};
  for (u32 i = 0; i < list->count; ++i) index.order[i] = i;
  const LibraryEntry* entries = list->entries;
  std::sort(index.order, index.order + list->count, [entries](u32 a, u32 b) {
    int byName = compareNullable(entries[a].name, entries[b].name);
    return byName ? byName < 0 : a < b;
  });
  return index;
}

static LibraryEntry* findEntry(const NameIndex& index, const char* name) {
  const LibraryEntry* entries = index.list->entries;
  u32* end = index.order + index.list->count;
  u32* at = std::lower_bound(index.order, end, name,
                             [entries](u32 i, const char* key) { return compareNullable(entries[i].name, key) < 0; });
  return at != end && compareNullable(entries[*at].name, name) == 0 ? &index.list->entries[*at] : nullptr;
}

static void releaseCovers(Library* list, CoverRelease covers) {
  for (u32 i = 0; i < list->count; ++i) {
    GpuTexture* cover = &list->entries[i].cover;
    if (!cover->width) continue;
    if (covers.release) covers.release(covers.context, cover);
    *cover = {};
  }
}

void releaseLibrary(Library* library, CoverRelease covers) {
  releaseCovers(library, covers);
  arenaRelease(&library->arena);
  *library = {};
}

// The online names of a list's entries, sorted, for lookups.
struct OnlineNames {
  u32 count;
  char** names;  // in the rebuild's scratch arena
};

static OnlineNames onlineNamesOf(Arena* scratch, const Library* list) {
  OnlineNames set{0, arenaPush<char*>(scratch, list->count + 1)};
  for (u32 i = 0; i < list->count; ++i)
    if (char* name = onlineNameOf(scratch, list->entries[i].name)) set.names[set.count++] = name;
  std::sort(set.names, set.names + set.count, [](const char* a, const char* b) { return strcmp(a, b) < 0; });
  return set;
}

static bool holds(const OnlineNames& set, const char* name) {
  return name && std::binary_search(set.names, set.names + set.count, name,
                                    [](const char* a, const char* b) { return strcmp(a, b) < 0; });
}

// ---- Books opened from elsewhere ----

NameList readRecentBooks(Arena* arena) {
  NameList list{};
  Arena scratch{};
  u8* bytes = nullptr;
  u64 size = 0;
  if (!readWholeFile(&scratch, storagePath(&scratch, kRecentBooksFileName), &bytes, &size) || size > (1 << 20)) {
    arenaRelease(&scratch);
    return list;
  }
  list.names = arenaPush<char*>(arena, kMaxRecentBooks);
  const char* text = reinterpret_cast<const char*>(bytes);
  for (u64 at = 0; at < size && list.count < kMaxRecentBooks;) {
    const char* line = text + at;
    const char* end = static_cast<const char*>(memchr(line, '\n', size - at));
    const u64 n = end ? u64(end - line) : size - at;
    // Only absolute paths without a NUL byte: the file may be damaged.
    if (n > 1 && line[0] == '/' && !memchr(line, 0, n)) list.names[list.count++] = formatToArena(arena, "%.*s", int(n), line);
    at += n + 1;
  }
  arenaRelease(&scratch);
  return list;
}

bool noteRecentBook(const char* path) {
  if (!path || path[0] != '/' || strchr(path, '\n')) return false;
  Arena scratch{};
  NameList list = readRecentBooks(&scratch);
  if (list.count && strcmp(list.names[0], path) == 0) {
    arenaRelease(&scratch);
    return false;
  }
  // Written aside and renamed: a reader never sees half a list.
  const char* file = storagePath(&scratch, kRecentBooksFileName);
  const char* temporary = formatToArena(&scratch, "%s.new", file);
  FILE* out = fopen(temporary, "wb");
  bool ok = out != nullptr;
  if (out) {
    fprintf(out, "%s\n", path);
    for (u32 i = 0, kept = 1; i < list.count && kept < kMaxRecentBooks; ++i)
      if (strcmp(list.names[i], path) != 0) fprintf(out, "%s\n", list.names[i]), ++kept;
    ok = fclose(out) == 0;
  }
  ok = ok && rename(temporary, file) == 0;
  if (!ok) remove(temporary);
  arenaRelease(&scratch);
  return ok;
}

// The recent books still on disk and not inside the books folder (where they
// are listed by their key).
static Library recentEntries(const char* booksFolder) {
  Library list{};
  NameList paths = readRecentBooks(&list.arena);
  list.entries = arenaPush<LibraryEntry>(&list.arena, paths.count + 1);
  for (u32 i = 0; i < paths.count; ++i) {
    Arena scratch{};
    const char* key = bookKeyFromPath(&scratch, paths.names[i], booksFolder);
    const bool elsewhere = key[0] == '/' && fileExists(paths.names[i]) && hasBookExtension(paths.names[i]);
    arenaRelease(&scratch);
    if (!elsewhere) continue;
    LibraryEntry& e = list.entries[list.count++];
    e.name = paths.names[i];
    const char* slash = strrchr(e.name, '/');
    const char* dot = strrchr(slash, '.');
    e.title = formatToArena(&list.arena, "%.*s", int(dot - slash - 1), slash + 1);
    e.location = LocationUserFolder;
  }
  return list;
}

LibraryScan scanLibraryFolders(const char* booksFolder) {
  LibraryScan scan{};
  scan.recent = recentEntries(booksFolder);
  Arena scratch{};
  scan.downloaded = makeEntries(storagePath(&scratch, kBooksFolderName), LocationDownloaded);
  arenaRelease(&scratch);
  scan.own = scanBooks(booksFolder, LocationUserFolder);
  scan.own.folder = booksFolder ? formatToArena(&scan.own.arena, "%s", booksFolder) : nullptr;
  scan.scanned = 1;
  return scan;
}

void releaseLibraryScan(LibraryScan* scan) {
  releaseLibrary(&scan->recent, {});
  releaseLibrary(&scan->downloaded, {});
  releaseLibrary(&scan->own, {});
  *scan = {};
}

void rebuildLibrary(Library* library, Library* online, const char* booksFolder, CoverRelease covers) {
  LibraryScan scan = scanLibraryFolders(booksFolder);
  rebuildLibraryFromScan(library, online, &scan, covers);
}

void rebuildLibraryFromScan(Library* library, Library* online, LibraryScan* scan, CoverRelease covers) {
  // 1. Downloads enrich their online entry; one the service does not list is not shown.
  Arena scratch{};
  Library& downloaded = scan->downloaded;
  const char* booksFolder = scan->own.folder;
  NameIndex onlineNames = indexNames(&scratch, online);
  for (u32 i = 0; i < downloaded.count; ++i) {
    LibraryEntry* o = findEntry(onlineNames, downloaded.entries[i].name);
    if (o) *o = mergeEntries(&online->arena, &downloaded.entries[i], o);
  }
  // 2. The user's folder first, in its order, then the account's books in
  //    the service's order. A ".vmb" at the top of the folder is the
  //    service's book of its stem: one entry, under the folder's key.
  Library& own = scan->own;
  OnlineNames ownOnline = onlineNamesOf(&scratch, &own);
  Library fresh{};
  u32 room = own.count + scan->recent.count + online->count;
  if (room) fresh.entries = arenaPush<LibraryEntry>(&fresh.arena, room);
  for (u32 i = 0; i < own.count; ++i) {
    LibraryEntry* u = &own.entries[i];
    LibraryEntry* o = findEntry(onlineNames, onlineNameOf(&scratch, u->name));
    if (!o) {
      fresh.entries[fresh.count++] = copyEntry(&fresh.arena, u);
      continue;
    }
    // The service's title stands for its book.
    LibraryEntry& merged = fresh.entries[fresh.count++] = mergeEntries(&fresh.arena, u, o);
    if (o->title) merged.title = copyString(&fresh.arena, o->title);
  }
  // Books opened from elsewhere follow the folder's, the latest first.
  for (u32 i = 0; i < scan->recent.count; ++i) fresh.entries[fresh.count++] = copyEntry(&fresh.arena, &scan->recent.entries[i]);
  for (u32 i = 0; i < online->count; ++i)
    if (!holds(ownOnline, online->entries[i].name))
      fresh.entries[fresh.count++] = copyEntry(&fresh.arena, &online->entries[i]);
  // 3. What the previous list knew wins, but the folder's own titles are read
  //    afresh (a ComicInfo.xml may have changed); covers of books that left
  //    go back to their owner. Another folder's book of the same key is
  //    another book: its cover is not this one's.
  NameIndex freshNames = indexNames(&scratch, &fresh);
  const bool folderChanged = !sameText(library->folder, booksFolder);
  for (u32 i = 0; i < library->count; ++i) {
    LibraryEntry* previous = &library->entries[i];
    LibraryEntry* s = findEntry(freshNames, previous->name);
    if (!s) continue;
    if (folderChanged && (previous->location == LocationUserFolder || s->location == LocationUserFolder)) {
      if (previous->cover.width && covers.release) covers.release(covers.context, &previous->cover);
      previous->cover = {};
      previous->coverFailed = 0;
    }
    LibraryEntry old = *s;
    *s = mergeEntries(&fresh.arena, &library->entries[i], &old);
    if (old.location == LocationUserFolder && old.title) s->title = old.title;
    if (old.cover.width && covers.release) covers.release(covers.context, &old.cover);
  }
  // 4. The new list takes the previous one's place.
  fresh.folder = copyString(&fresh.arena, booksFolder);
  releaseLibrary(library, covers);
  releaseLibrary(&downloaded, covers);
  releaseLibrary(&own, covers);
  releaseLibrary(&scan->recent, covers);
  releaseLibrary(online, covers);
  arenaRelease(&scratch);
  *scan = {};
  *library = fresh;
}

// ---- Frame steps ----

bool rebuildIfDirty(u8* dirty, Library* library, const Settings* settings, CoverRelease covers) {
  if (!*dirty) return false;
  *dirty = 0;
  Library online = readLibraryFile(kOnlineLibraryFileName);
  rebuildLibrary(library, &online, settings->booksFolder, covers);
  return true;
}

char* collectOnlineList(Arena* messages, Library* library, Library* online, const Settings* settings,
                        CoverRelease covers, const LibraryScan* lastScan) {
  char* message = writeLibraryFile(messages, online, kOnlineLibraryFileName);
  if (lastScan && lastScan->scanned && sameText(lastScan->own.folder, settings->booksFolder)) {
    LibraryScan scan = copyLibraryScan(lastScan);
    rebuildLibraryFromScan(library, online, &scan, covers);
  } else if (lastScan) {
    // The folder changed and its scan is on its way: that rebuild reads the
    // list just written. Nothing here waits for the disk.
    releaseLibrary(online, covers);
  } else {
    rebuildLibrary(library, online, settings->booksFolder, covers);
  }
  return message;
}

// ---- The scan task ----

static Library copyList(const Library* list) {
  Library copy{};
  if (list->count) copy.entries = arenaPush<LibraryEntry>(&copy.arena, list->count);
  for (u32 i = 0; i < list->count; ++i) {
    LibraryEntry entry = list->entries[i];
    entry.cover = {};  // covers belong to the library alone
    copy.entries[copy.count++] = copyEntry(&copy.arena, &entry);
  }
  copy.folder = copyString(&copy.arena, list->folder);
  return copy;
}

LibraryScan copyLibraryScan(const LibraryScan* scan) {
  LibraryScan copy{};
  copy.own = copyList(&scan->own);
  copy.downloaded = copyList(&scan->downloaded);
  copy.recent = copyList(&scan->recent);
  copy.scanned = scan->scanned;
  return copy;
}

void libraryScanWorker(void* userData, TaskThread*) {
  LibraryScanRequest* request = static_cast<LibraryScanRequest*>(userData);
  releaseLibraryScan(&request->result);
  request->result = scanLibraryFolders(request->booksFolder);
}
