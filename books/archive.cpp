// The libarchive reader: one pass over the archive lists and measures the
// pages; reading a page makes another pass up to its entry. Archives that may
// be solid are read in as few passes as the memory allows (see "One pass").
#include "books/archive.h"

#include "books/images.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>

namespace {

archive* openReader(const char* path) {
  archive* a = archive_read_new();
  if (!a) return nullptr;
  archive_read_support_filter_all(a);
  archive_read_support_format_all(a);
  // A bare compressed stream is not an archive of pages.
  if (!path || archive_read_open_filename(a, path, 1 << 16) != ARCHIVE_OK) {
    archive_read_free(a);
    return nullptr;
  }
  return a;
}

const char* entryName(archive_entry* entry) {
  const char* name = archive_entry_pathname_utf8(entry);
  return name ? name : archive_entry_pathname(entry);
}

// Reads into buffer until it holds `wanted` bytes or the entry ends; false on
// a read error.
bool readUpTo(archive* a, u8* buffer, u64* have, u64 wanted) {
  // libarchive's 7z reader fails the first read after it has skipped a large
  // entry ("Truncated 7-Zip file body") and then reads on from the entry's
  // start: a failure before the entry's first byte is tried once more.
  bool retried = false;
  while (*have < wanted) {
    la_ssize_t n = archive_read_data(a, buffer + *have, wanted - *have);
    if (n < 0 && *have == 0 && !retried) {
      retried = true;
      continue;
    }
    if (n < 0) return false;
    if (n == 0) break;
    *have += u64(n);
  }
  return true;
}

// As the zip reader: whether the entry is a page (it starts like an image or
// is named as one), and its size when its first kCbzMeasureMax bytes hold
// the header.
bool measureCurrent(archive* a, const char* name, u8* buffer, u32* width, u32* height) {
  *width = 0, *height = 0;
  u64 have = 0, wanted = kCbzMeasureStart;
  for (;;) {
    bool readOk = readUpTo(a, buffer, &have, wanted);
    if (imageFormatOf(buffer, have) == ImageUnknown) return archiveEntryIsPage(name, buffer, have);
    ImageInfo info;
    if (readImageInfo(buffer, have, &info)) {
      *width = info.width, *height = info.height;
      return true;
    }
    if (!readOk || have < wanted || wanted >= kCbzMeasureMax) return true;
    wanted *= 2;
  }
}

// The current entry whole on the heap; null when it is larger than allowed
// or damaged. Sizes are not always in the headers, so the buffer grows.
u8* readCurrent(archive* a, archive_entry* entry, u64* size) {
  *size = 0;
  u64 capacity = archive_entry_size_is_set(entry) ? u64(archive_entry_size(entry)) + 1 : u64(1) << 20;
  if (capacity > kMaxCbzEntryBytes + 1) return nullptr;
  u8* bytes = static_cast<u8*>(malloc(capacity));
  u64 have = 0;
  while (bytes) {
    if (!readUpTo(a, bytes, &have, capacity)) break;
    if (have < capacity) {
      *size = have;
      return bytes;
    }
    if (capacity > kMaxCbzEntryBytes) break;
    u8* grown = static_cast<u8*>(realloc(bytes, capacity * 2));
    if (!grown) break;
    bytes = grown, capacity *= 2;
  }
  free(bytes);
  return nullptr;
}

// As measureCurrent, from an entry already read whole.
bool measureBytes(const char* name, const u8* bytes, u64 size, u32* width, u32* height) {
  *width = 0, *height = 0;
  const u64 start = std::min<u64>(size, kCbzMeasureStart);
  if (imageFormatOf(bytes, start) == ImageUnknown) return archiveEntryIsPage(name, bytes, start);
  ImageInfo info;
  if (readImageInfo(bytes, std::min<u64>(size, kCbzMeasureMax), &info)) *width = info.width, *height = info.height;
  return true;
}

PageImage decodeBytes(u8* bytes, u64 size, u32 maxSide) {
  PageImage image = bytes && size ? decodeImageReduced(bytes, size, maxSide) : PageImage{};
  free(bytes);
  flattenOntoWhite(&image);
  return image;
}

// ---- One pass ----
//
// In a solid archive (7z and RAR usually are) the entries are one compressed
// stream: reaching an entry decompresses every entry before it, and a page
// read from a fresh reader costs the whole stream up to it (a few hundred
// kilobytes can hold gigabytes). So for these kinds the pages met on the way
// are kept, compressed as they are in the file, within kKeptBytes, and the
// reader that found a page is parked where it stopped: a later page is read
// from there on. The listing keeps the first pages it passes while they fit,
// so the book's first pages need no pass of their own. One archive at a time
// is kept: the last one opened or read as a book's pages (covers pass by).
// Threads take the parked reader out under the lock and read without it.

// Compressed page bytes kept for the archive being read: enough for a whole
// book of ordinary size.
constexpr u64 kKeptBytes = u64(64) << 20;

struct FileIdentity {
  u64 device, inode, size;
  i64 modifiedSeconds, modifiedNanoseconds;
  bool operator==(const FileIdentity&) const = default;
};

struct KeptEntry {
  u64 ordinal, nameHash;
  u8* bytes;  // heap, owned by the store
  u64 size;
  u64 lastUse;
};

struct KeptArchive {
  std::mutex lock;
  char* path;  // heap; null: nothing kept
  FileIdentity identity;
  KeptEntry* entries;  // heap, grown by doubling; count of them in use
  u32 count, capacity;
  u64 bytes;           // of all kept entries, at most kKeptBytes
  u64 uses;
  archive* parked;     // a reader of this file whose next header is entry parkedNext; null for none
  u64 parkedNext;
};

std::atomic<u64> gPagePasses{0};

// Never destroyed: readers on other threads may outlive static destruction.
KeptArchive& kept() {
  static KeptArchive* store = new KeptArchive{};
  return *store;
}

bool identityOf(const char* path, FileIdentity* identity) {
  struct stat s;
  if (!path || stat(path, &s) != 0) return false;
  *identity = {u64(s.st_dev), u64(s.st_ino), u64(s.st_size), i64(s.st_mtim.tv_sec), i64(s.st_mtim.tv_nsec)};
  return true;
}

bool mayBeSolid(archive* a) {
  const int format = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
  return format == ARCHIVE_FORMAT_7ZIP || format == ARCHIVE_FORMAT_RAR || format == ARCHIVE_FORMAT_RAR_V5;
}

// Held under the store's lock. Whether the store is this file's, after
// making it so (what another file left goes) when `take` is set.
bool keptFor(KeptArchive& store, const char* path, const FileIdentity& identity, bool take) {
  if (store.path && strcmp(store.path, path) == 0 && store.identity == identity) return true;
  if (!take) return false;
  for (u32 i = 0; i < store.count; ++i) free(store.entries[i].bytes);
  if (store.parked) archive_read_free(store.parked);
  free(store.path);
  store.path = strdup(path);
  if (!store.path) outOfMemory();
  store.identity = identity;
  store.count = 0, store.bytes = 0, store.parked = nullptr, store.parkedNext = 0;
  return true;
}

// A heap copy of the kept entry, or null.
u8* copyKept(const char* path, const FileIdentity& identity, const CbzPage& page, u64* size) {
  KeptArchive& store = kept();
  std::lock_guard<std::mutex> hold(store.lock);
  if (!keptFor(store, path, identity, false)) return nullptr;
  for (u32 i = 0; i < store.count; ++i) {
    KeptEntry& entry = store.entries[i];
    if (entry.ordinal != page.entry || entry.nameHash != page.nameHash) continue;
    u8* copy = static_cast<u8*>(malloc(entry.size));
    if (!copy) return nullptr;
    memcpy(copy, entry.bytes, entry.size);
    entry.lastUse = ++store.uses;
    *size = entry.size;
    return copy;
  }
  return nullptr;
}

bool isKept(const KeptArchive& store, u64 ordinal) {
  for (u32 i = 0; i < store.count; ++i)
    if (store.entries[i].ordinal == ordinal) return true;
  return false;
}

// Whether an entry of this size is to be read and kept: listing keeps only
// while there is room; a later pass makes room by letting the least recently
// used go.
bool wantKept(const char* path, const FileIdentity& identity, u64 ordinal, u64 size, bool makeRoom) {
  KeptArchive& store = kept();
  std::lock_guard<std::mutex> hold(store.lock);
  if (size == 0 || size > kKeptBytes || !keptFor(store, path, identity, false) || isKept(store, ordinal)) return false;
  return makeRoom || store.bytes + size <= kKeptBytes;
}

// Takes the heap bytes (freed when they cannot be kept).
void keepEntry(const char* path, const FileIdentity& identity, u64 ordinal, u64 nameHash, u8* bytes, u64 size) {
  KeptArchive& store = kept();
  std::lock_guard<std::mutex> hold(store.lock);
  if (!keptFor(store, path, identity, false) || size > kKeptBytes || isKept(store, ordinal)) {
    free(bytes);
    return;
  }
  while (store.bytes + size > kKeptBytes) {
    u32 oldest = 0;
    for (u32 i = 1; i < store.count; ++i)
      if (store.entries[i].lastUse < store.entries[oldest].lastUse) oldest = i;
    store.bytes -= store.entries[oldest].size;
    free(store.entries[oldest].bytes);
    store.entries[oldest] = store.entries[--store.count];
  }
  if (store.count == store.capacity) {
    u32 capacity = store.capacity ? store.capacity * 2 : 64;
    KeptEntry* grown = static_cast<KeptEntry*>(realloc(store.entries, sizeof(KeptEntry) * capacity));
    if (!grown) {
      free(bytes);
      return;
    }
    store.entries = grown, store.capacity = capacity;
  }
  store.entries[store.count++] = {ordinal, nameHash, bytes, size, ++store.uses};
  store.bytes += size;
}

// The parked reader when it has not passed `ordinal` yet; null otherwise.
archive* takeParked(const char* path, const FileIdentity& identity, u64 ordinal, u64* next) {
  KeptArchive& store = kept();
  std::lock_guard<std::mutex> hold(store.lock);
  if (!keptFor(store, path, identity, false) || !store.parked || store.parkedNext > ordinal) return nullptr;
  archive* a = store.parked;
  *next = store.parkedNext;
  store.parked = nullptr;
  return a;
}

// Parks the reader (freed when the store has gone to another file).
void parkReader(const char* path, const FileIdentity& identity, archive* a, u64 next) {
  KeptArchive& store = kept();
  {
    std::lock_guard<std::mutex> hold(store.lock);
    if (keptFor(store, path, identity, false)) std::swap(store.parked, a), store.parkedNext = next;
  }
  if (a) archive_read_free(a);
}

// The page's entry whole on the heap, read on from the parked reader when it
// is still before it, keeping the pages passed on the way; null when it
// cannot be read.
u8* readEntryInPass(const char* path, const FileIdentity& identity, const CbzPage& page, u64* size) {
  u64 next = 0;
  archive* a = takeParked(path, identity, page.entry, &next);
  if (!a) {
    gPagePasses.fetch_add(1, std::memory_order_relaxed);
    a = openReader(path);
  }
  if (!a) return nullptr;
  u8* found = nullptr;
  bool readable = true;
  archive_entry* entry = nullptr;
  while (next <= page.entry) {
    if (archive_read_next_header(a, &entry) < ARCHIVE_WARN) {
      readable = false;
      break;
    }
    const u64 ordinal = next++;
    const char* name = entryName(entry);
    if (ordinal == page.entry) {
      if (name && hashName(name) == page.nameHash) found = readCurrent(a, entry, size);
      readable = found != nullptr;
      break;
    }
    if (!name || archive_entry_filetype(entry) != AE_IFREG || !archiveNameMayBePage(name) || !mayBeSolid(a)) continue;
    const u64 stated = archive_entry_size_is_set(entry) ? u64(archive_entry_size(entry)) : 0;
    if (!wantKept(path, identity, ordinal, stated, true)) continue;
    u64 have = 0;
    u8* bytes = readCurrent(a, entry, &have);
    if (bytes) keepEntry(path, identity, ordinal, hashName(name), bytes, have);
  }
  // A reader that failed is not parked: the next read starts afresh.
  if (readable && mayBeSolid(a)) parkReader(path, identity, a, next);
  else archive_read_free(a);
  return found;
}

struct Listed {
  CbzPage page;
  const char* name;  // in the scratch arena
};

const char* fileName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// ComicInfo.xml at the archive's top (a "./" before it is the top too), in any case.
bool isComicInfoName(const char* name) {
  if (name[0] == '.' && name[1] == '/') name += 2;
  return strcasecmp(name, "ComicInfo.xml") == 0;
}

// Every image entry, measured, in natural order of the names. Stops at the
// first damaged header: what came before it still counts.
// keepFor: the archive whose first pages are kept while they fit (null: none).
// comic: the ComicInfo.xml at the archive's top, read whole on the way (its
// strings in arena), when both are given.
Listed* listPages(Arena* scratch, archive* a, const char* keepFor, const FileIdentity* identity, u32* count,
                  bool* broken, bool* encrypted, Arena* arena, ComicInfo* comic) {
  *count = 0, *broken = false, *encrypted = false;
  countArchiveListing();
  u32 capacity = 64;
  Listed* list = arenaPush<Listed>(scratch, capacity);
  u8* buffer = static_cast<u8*>(arenaAlloc(scratch, kCbzMeasureMax, 8));
  archive_entry* entry = nullptr;
  for (u64 ordinal = 0;; ++ordinal) {
    int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) {
      *broken = true;
      break;
    }
    const char* name = entryName(entry);
    if (!name || archive_entry_filetype(entry) != AE_IFREG) continue;
    if (comic && isComicInfoName(name)) {
      // The pass goes by it anyway: reading it here costs no second one.
      const u64 stated = archive_entry_size_is_set(entry) ? u64(archive_entry_size(entry)) : ~u64(0);
      u64 size = 0;
      u8* bytes = stated <= kMaxComicInfoBytes && !archive_entry_is_encrypted(entry) ? readCurrent(a, entry, &size) : nullptr;
      if (bytes && size <= kMaxComicInfoBytes) *comic = parseComicInfo(arena, bytes, size);
      free(bytes);
      continue;
    }
    if (!archiveNameMayBePage(name)) continue;
    if (archive_entry_is_encrypted(entry)) *encrypted = true;
    CbzPage page{ordinal, hashName(name), 0, 0, 0};
    const u64 stated = archive_entry_size_is_set(entry) ? u64(archive_entry_size(entry)) : 0;
    if (keepFor && mayBeSolid(a) && wantKept(keepFor, *identity, ordinal, stated, false)) {
      u64 size = 0;
      u8* bytes = readCurrent(a, entry, &size);
      // A damaged entry counts unmeasured when its name is an image's, as measuring it does.
      bool isPage = bytes ? measureBytes(name, bytes, size, &page.width, &page.height)
                          : archiveEntryIsPage(name, buffer, 0);
      if (isPage) keepEntry(keepFor, *identity, ordinal, page.nameHash, bytes, size);
      else free(bytes);
      if (!isPage) continue;
    } else if (!measureCurrent(a, name, buffer, &page.width, &page.height)) {
      continue;
    }
    if (page.width > 0) page.proportion = f32(page.width) / f32(page.height);
    if (*count == capacity) {
      Listed* grown = arenaPush<Listed>(scratch, u64(capacity) * 2);
      memcpy(grown, list, sizeof(Listed) * capacity);
      list = grown, capacity *= 2;
    }
    u64 length = strlen(name);
    char* copy = static_cast<char*>(arenaAlloc(scratch, length + 1, 1));
    memcpy(copy, name, length);
    list[(*count)++] = {page, copy};
  }
  std::stable_sort(list, list + *count, [](const Listed& x, const Listed& y) { return compareNames(x.name, y.name) < 0; });
  return list;
}

// keep: the store becomes this archive's, and its first pages are kept.
CbzStatus listArchive(Arena* arena, const char* path, CbzBook* book, const char** error, bool keep) {
  *book = {};
  if (error) *error = nullptr;
  FileIdentity identity{};
  if (keep && identityOf(path, &identity)) {
    KeptArchive& store = kept();
    std::lock_guard<std::mutex> hold(store.lock);
    keptFor(store, path, identity, true);
  } else {
    keep = false;
  }
  archive* a = openReader(path);
  if (!a) {
    if (error) *error = formatToArena(arena, "\"%s\" cannot be read as a comic archive.", fileName(path ? path : ""));
    return CbzCannotOpen;
  }
  Arena scratch{};
  u32 count = 0;
  bool broken = false, encrypted = false;
  ComicInfo comic{};
  Listed* list = listPages(&scratch, a, keep ? path : nullptr, &identity, &count, &broken, &encrypted, arena, &comic);
  bool cut = count > kMaxCbzPages;
  if (cut) count = kMaxCbzPages;
  CbzStatus status = count ? CbzOk : encrypted ? CbzEncrypted : broken ? CbzCannotOpen : CbzNoPages;
  if (status == CbzOk) {
    book->pages = arenaPush<CbzPage>(arena, count);
    for (u32 i = 0; i < count; ++i) book->pages[i] = list[i].page;
    fillUnmeasuredProportions(book->pages, count);
    book->pageCount = count;
    book->cut = cut;
    book->entryCount = u32(archive_file_count(a));
    book->comicInfo = comic;
  } else if (error) {
    // Some archive kinds (certain RAR versions among them) are beyond the library.
    const char* reason = archive_error_string(a);
    *error = status == CbzEncrypted ? encryptedArchiveMessage(arena, fileName(path))
             : status == CbzNoPages
                 ? formatToArena(arena, "\"%s\" holds no pages.", fileName(path))
                 : formatToArena(arena, "\"%s\" cannot be read: %s.", fileName(path), reason ? reason : "damaged archive");
  }
  arenaRelease(&scratch);
  archive_read_free(a);
  return status;
}

// A pass of its own up to the page's entry, nothing kept or parked.
u8* readEntryAlone(const char* path, const CbzPage& page, u64* size) {
  gPagePasses.fetch_add(1, std::memory_order_relaxed);
  archive* a = openReader(path);
  if (!a) return nullptr;
  u8* bytes = nullptr;
  archive_entry* entry = nullptr;
  for (u64 ordinal = 0; archive_read_next_header(a, &entry) >= ARCHIVE_WARN; ++ordinal) {
    if (ordinal < page.entry) continue;
    const char* name = entryName(entry);
    if (name && hashName(name) == page.nameHash) bytes = readCurrent(a, entry, size);
    break;
  }
  archive_read_free(a);
  return bytes;
}

}  // namespace

CbzStatus archiveOpen(Arena* arena, const char* path, CbzBook* book, const char** error) {
  return listArchive(arena, path, book, error, true);
}

PageImage archiveReadPage(const char* path, const CbzPage& page, u32 maxSide) {
  // A file that cannot be identified is read alone: what is kept belongs to
  // a file known to be the one that was listed.
  FileIdentity identity{};
  u64 size = 0;
  u8* bytes = nullptr;
  if (identityOf(path, &identity)) {
    bytes = copyKept(path, identity, page, &size);
    if (!bytes) bytes = readEntryInPass(path, identity, page, &size);
  } else {
    bytes = readEntryAlone(path, page, &size);
  }
  return decodeBytes(bytes, size, maxSide);
}

u64 archivePagePasses() { return gPagePasses.load(std::memory_order_relaxed); }

PageImage archiveReadCover(const char* path, u32 maxSide) {
  Arena scratch{};
  CbzBook book{};
  u8* bytes = nullptr;
  u64 size = 0;
  // The whole archive is read to find the first name anyway; measuring on
  // the way costs little next to inflating it. Covers of the library's books
  // leave the open book's kept pages alone.
  if (listArchive(&scratch, path, &book, nullptr, false) == CbzOk) bytes = readEntryAlone(path, book.pages[0], &size);
  arenaRelease(&scratch);
  return decodeBytes(bytes, size, maxSide);
}
