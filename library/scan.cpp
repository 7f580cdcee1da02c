// The scan of the user's books folder: every book file under it, through
// sub-folders and links, keyed by its path inside the folder and put in
// library order. It runs on the library scan task, never on the window's.
#include "library/library.h"

#include "books/comic_info.h"
#include "books/images.h"
#include "library/storage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

struct FoundBook {
  char* key;       // "Series/Issue 1.cbz"
  char* title;     // what the library shows under the cover
  bool ownTitle;   // the archive named itself; the file's name is not used
  char* order;     // its folder parts, then what orders it within its folder (see orderOf)
};

struct Walk {
  Arena* arena;  // the keys and titles
  const char* root;
  FoundBook* books;
  u32 count, capacity;
  std::set<std::pair<dev_t, ino_t>> folders;  // every folder entered: a link back into one is not followed
  bool full;
};

char* stemOf(Arena* arena, const char* key) {
  const char* slash = strrchr(key, '/');
  const char* name = slash ? slash + 1 : key;
  const char* dot = strrchr(name, '.');
  return formatToArena(arena, "%.*s", int(dot && dot != name ? dot - name : i64(strlen(name))), name);
}

// The library's order as one string that natural order compares: each
// folder part as "\2part\1", then "\1sortName". A folder's own books
// ("\1") come before its sub-folders ("\2"), and a folder's name ends
// ("\1") before any longer name that starts like it.
char* orderOf(Arena* arena, const char* key, const char* sortName) {
  const u64 n = strlen(key) + strlen(sortName);
  char* order = static_cast<char*>(arenaAlloc(arena, 2 * n + 4, 1));
  char* out = order;
  for (const char* part = key;;) {
    const char* slash = strchr(part, '/');
    if (!slash) break;
    *out++ = '\2';
    memcpy(out, part, u64(slash - part));
    out += slash - part;
    *out++ = '\1';
    part = slash + 1;
  }
  *out++ = '\1';
  strcpy(out, sortName);
  return order;
}

void addBook(Walk* walk, const char* key) {
  Arena scratch{};
  FoundBook book{formatToArena(walk->arena, "%s", key), nullptr, false, nullptr};
  // A comic archive that describes itself is shown and ordered by that.
  const char* dot = strrchr(key, '.');
  const char* sortName = nullptr;
  if (dot && strcmp(dot, ".cbz") == 0) {
    ComicInfo info = readZipComicInfo(&scratch, formatToArena(&scratch, "%s/%s", walk->root, key));
    book.title = comicInfoTitle(walk->arena, info);
    sortName = comicInfoSortName(&scratch, info);
  }
  book.ownTitle = book.title != nullptr;
  if (!book.title) book.title = stemOf(walk->arena, key);
  book.order = orderOf(walk->arena, key, sortName ? sortName : stemOf(&scratch, key));
  arenaRelease(&scratch);
  if (walk->count >= kMaxScannedBooks || !arrayAppend(walk->books, walk->count, walk->capacity, book))
    walk->full = true;
}

// One folder (open as fd, which this closes) and, depth first, its sub-folders.
void walkFolder(Walk* walk, int fd, const char* prefix, u32 depth) {
  DIR* listing = fdopendir(fd);
  if (!listing) {
    close(fd);
    return;
  }
  Arena scratch{};
  while (dirent* entry = readdir(listing)) {
    if (walk->full) break;
    // Hidden files and folders (a desktop's trash, a tool's state) are no books.
    if (entry->d_name[0] == '.') continue;
    struct stat info;
    if (fstatat(dirfd(listing), entry->d_name, &info, 0) != 0) continue;  // a dangling link
    char* key = prefix[0] ? formatToArena(&scratch, "%s/%s", prefix, entry->d_name)
                          : formatToArena(&scratch, "%s", entry->d_name);
    if (S_ISREG(info.st_mode)) {
      if (!hasBookExtension(key)) continue;
      addBook(walk, key);
    } else if (S_ISDIR(info.st_mode) && depth < kMaxScanDepth) {
      if (!walk->folders.insert({info.st_dev, info.st_ino}).second) continue;
      // A folder that cannot be read is passed over; its neighbours are not.
      int child = openat(dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (child >= 0) walkFolder(walk, child, key, depth + 1);
    }
  }
  closedir(listing);
  arenaRelease(&scratch);
}

// Books named alike by their files are told apart under their covers: by
// their folder ("Moon Tide · Issue 1" beside "Harbour · Issue 1") and, within
// one folder, by their extension ("Issue 2.cbz" beside "Issue 2.pdf").
void distinguishTitles(Arena* arena, FoundBook* books, u32 count) {
  // 1. Which titles are shared, and which books share theirs with a neighbour
  //    of their own folder (library order puts those side by side).
  std::map<std::string, u32> byTitle;
  for (u32 i = 0; i < count; ++i)
    if (!books[i].ownTitle) ++byTitle[books[i].title];
  auto folderLength = [](const char* key) {
    const char* slash = strrchr(key, '/');
    return slash ? u64(slash - key) : 0;
  };
  auto twins = [&](u32 a, u32 b) {
    return !books[a].ownTitle && !books[b].ownTitle && strcmp(books[a].title, books[b].title) == 0 &&
           folderLength(books[a].key) == folderLength(books[b].key) &&
           strncmp(books[a].key, books[b].key, folderLength(books[a].key)) == 0;
  };
  u8* twin = arenaPush<u8>(arena, count + 1);
  for (u32 i = 0; i + 1 < count; ++i)
    if (twins(i, i + 1)) twin[i] = twin[i + 1] = 1;
  // 2. The new titles.
  for (u32 i = 0; i < count; ++i) {
    FoundBook& b = books[i];
    if (b.ownTitle || byTitle[b.title] < 2) continue;
    const char* slash = strrchr(b.key, '/');
    const char* shown = twin[i] ? (slash ? slash + 1 : b.key) : b.title;
    if (!slash) {
      b.title = formatToArena(arena, "%s", shown);
      continue;
    }
    const char* folderStart = b.key;
    for (const char* p = b.key; p < slash; ++p)
      if (*p == '/') folderStart = p + 1;
    b.title = formatToArena(arena, "%.*s \xc2\xb7 %s", int(slash - folderStart), folderStart, shown);
  }
}

bool libraryOrder(const FoundBook& a, const FoundBook& b) {
  const int byOrder = compareNames(a.order, b.order);
  return byOrder ? byOrder < 0 : strcmp(a.key, b.key) < 0;
}

}  // namespace

Library scanBooks(const char* folder, EntryLocation location) {
  Library list{};
  int fd = folder ? open(folder[0] ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (fd < 0) return list;
  // 1. Every book under the folder.
  Walk walk{&list.arena, folder[0] ? folder : ".", nullptr, 0, 0, {}, false};
  struct stat info;
  if (fstat(fd, &info) == 0) walk.folders.insert({info.st_dev, info.st_ino});
  walkFolder(&walk, fd, "", 0);
  // 2. In library order, as entries.
  std::sort(walk.books, walk.books + walk.count, libraryOrder);
  distinguishTitles(&list.arena, walk.books, walk.count);
  if (walk.count) list.entries = arenaPush<LibraryEntry>(&list.arena, walk.count);
  for (u32 i = 0; i < walk.count; ++i) {
    list.entries[i].name = walk.books[i].key;
    list.entries[i].title = walk.books[i].title;
    list.entries[i].location = location;
  }
  list.count = walk.count;
  free(walk.books);
  if (!list.count) arenaRelease(&list.arena);
  return list;
}
