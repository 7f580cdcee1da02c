// The libarchive reader: one pass over the archive lists and measures the
// pages; reading a page makes another pass up to its entry.
#include "books/archive.h"

#include "books/images.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cstring>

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
  while (*have < wanted) {
    la_ssize_t n = archive_read_data(a, buffer + *have, wanted - *have);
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

PageImage decodeCurrent(archive* a, archive_entry* entry, u32 maxSide) {
  u64 size = 0;
  u8* bytes = readCurrent(a, entry, &size);
  PageImage image = bytes && size ? decodeImageReduced(bytes, size, maxSide) : PageImage{};
  free(bytes);
  flattenOntoWhite(&image);
  return image;
}

struct Listed {
  CbzPage page;
  const char* name;  // in the scratch arena
};

const char* fileName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Every image entry, measured, in natural order of the names. Stops at the
// first damaged header: what came before it still counts.
Listed* listPages(Arena* scratch, archive* a, u32* count, bool* broken, bool* encrypted) {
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
    if (!name || archive_entry_filetype(entry) != AE_IFREG || !archiveNameMayBePage(name)) continue;
    if (archive_entry_is_encrypted(entry)) *encrypted = true;
    CbzPage page{ordinal, hashName(name), 0, 0, 0};
    if (!measureCurrent(a, name, buffer, &page.width, &page.height)) continue;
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

}  // namespace

CbzStatus archiveOpen(Arena* arena, const char* path, CbzBook* book, const char** error) {
  *book = {};
  if (error) *error = nullptr;
  archive* a = openReader(path);
  if (!a) {
    if (error) *error = formatToArena(arena, "\"%s\" cannot be read as a comic archive.", fileName(path ? path : ""));
    return CbzCannotOpen;
  }
  Arena scratch{};
  u32 count = 0;
  bool broken = false, encrypted = false;
  Listed* list = listPages(&scratch, a, &count, &broken, &encrypted);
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

PageImage archiveReadPage(const char* path, const CbzPage& page, u32 maxSide) {
  archive* a = openReader(path);
  if (!a) return {};
  PageImage image{};
  archive_entry* entry = nullptr;
  for (u64 ordinal = 0; archive_read_next_header(a, &entry) >= ARCHIVE_WARN; ++ordinal) {
    if (ordinal < page.entry) continue;
    const char* name = entryName(entry);
    if (name && hashName(name) == page.nameHash) image = decodeCurrent(a, entry, maxSide);
    break;
  }
  archive_read_free(a);
  return image;
}

PageImage archiveReadCover(const char* path, u32 maxSide) {
  Arena scratch{};
  CbzBook book{};
  PageImage image{};
  // The whole archive is read to find the first name anyway; measuring on
  // the way costs little next to inflating it.
  if (archiveOpen(&scratch, path, &book, nullptr) == CbzOk) image = archiveReadPage(path, book.pages[0], maxSide);
  arenaRelease(&scratch);
  return image;
}
