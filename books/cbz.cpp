// The zip archive reader: listing the pages, measuring them from the start of
// each entry's stream, and extracting one entry to decode it.
#include "books/cbz.h"

#include "books/images.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <strings.h>
#include <zip.h>

// ---- Names and proportions ----

bool archiveNameMayBePage(const char* name) {
  u64 length = strlen(name);
  if (length == 0 || name[length - 1] == '/' || name[length - 1] == '\\') return false;
  // Every component is looked at: "__MACOSX/x/._1.jpg" and ".thumbs/1.jpg"
  // are both copies a packer left behind, not pages. A "." component is the
  // folder itself, as in "./1.jpg" from "tar -C pages .".
  const char* component = name;
  for (const char* p = name;; ++p) {
    if (*p == '/' || *p == '\\' || *p == 0) {
      u64 size = u64(p - component);
      if (size > 1 && component[0] == '.') return false;
      if (size == 1 && component[0] == '.' && *p == 0) return false;
      if (size == 8 && memcmp(component, "__MACOSX", 8) == 0) return false;
      if (*p == 0) break;
      component = p + 1;
    }
  }
  return true;
}

bool imageFileName(const char* name) {
  static const char* const kExtensions[] = {".jpg", ".jpeg", ".jpe", ".jfif", ".png", ".webp", ".gif",
                                            ".jxl", ".bmp", ".dib", ".tif", ".tiff", ".avif"};
  const char* dot = strrchr(name, '.');
  const char* slash = strrchr(name, '/');
  if (!dot || (slash && slash > dot)) return false;
  for (const char* extension : kExtensions)
    if (strcasecmp(dot, extension) == 0) return true;
  return false;
}

bool archiveEntryIsPage(const char* name, const u8* firstBytes, u64 size) {
  return imageFormatOf(firstBytes, size) != ImageUnknown || imageFileName(name);
}

u64 hashName(const char* name) {
  u64 hash = 14695981039346656037ull;
  for (const u8* p = reinterpret_cast<const u8*>(name); *p; ++p) hash = (hash ^ *p) * 1099511628211ull;
  return hash;
}

static std::atomic<u64> gArchiveListings{0};

u64 archiveListings() { return gArchiveListings.load(std::memory_order_relaxed); }
void countArchiveListing() { gArchiveListings.fetch_add(1, std::memory_order_relaxed); }

void fillUnmeasuredProportions(CbzPage* pages, u32 count) {
  if (count == 0) return;
  // The measured page before each page in one sweep, the one after it in a
  // second sweep the other way; the closer wins, the earlier on a tie.
  Arena scratch{};
  i64* before = arenaPush<i64>(&scratch, count);
  i64 last = -1;
  for (u32 i = 0; i < count; ++i) {
    before[i] = last;
    if (pages[i].width > 0) last = i;
  }
  i64 after = -1;
  for (i64 k = i64(count) - 1; k >= 0; --k) {
    if (pages[k].width > 0) {
      after = k;
      continue;
    }
    i64 chosen = before[k];
    if (after >= 0 && (chosen < 0 || after - k < k - chosen)) chosen = after;
    pages[k].proportion = chosen >= 0 ? pages[chosen].proportion : kCbzDefaultProportion;
  }
  arenaRelease(&scratch);
}

// ---- Reading entries ----

namespace {

struct Candidate {
  u64 entry;
  const char* name;  // owned by the open archive
};

// The archive's entries that may be pages, in natural order of their names.
Candidate* listCandidates(Arena* scratch, zip_t* zip, u32* count) {
  *count = 0;
  countArchiveListing();
  zip_int64_t entries = zip_get_num_entries(zip, 0);
  if (entries <= 0) return nullptr;
  Candidate* list = arenaPush<Candidate>(scratch, u64(entries));
  if (!list) return nullptr;
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char* name = zip_get_name(zip, u64(i), ZIP_FL_ENC_GUESS);
    if (name && archiveNameMayBePage(name)) list[(*count)++] = {u64(i), name};
  }
  std::stable_sort(list, list + *count,
                   [](const Candidate& a, const Candidate& b) { return compareNames(a.name, b.name) < 0; });
  return list;
}

// Reads into buffer until it holds `wanted` bytes or the entry ends; false on
// a read error (a damaged stream).
bool readUpTo(zip_file_t* file, u8* buffer, u64* have, u64 wanted) {
  while (*have < wanted) {
    zip_int64_t n = zip_fread(file, buffer + *have, wanted - *have);
    if (n < 0) return false;
    if (n == 0) break;
    *have += u64(n);
  }
  return true;
}

// Whether the entry is a page: it starts like an image or is named as one (a
// page that then fails to decode keeps its place). If so, its header's size
// when the first kCbzMeasureMax bytes hold it. Only as much is inflated as the
// header needs: a JPEG's frame header follows its metadata, so the amount
// doubles until the header reads or the entry ends.
bool measureEntry(zip_t* zip, u64 entry, const char* name, u8* buffer, u32* width, u32* height) {
  *width = 0, *height = 0;
  zip_file_t* file = zip_fopen_index(zip, entry, 0);
  if (!file) return imageFileName(name);
  u64 have = 0, wanted = kCbzMeasureStart;
  bool image = false;
  for (;;) {
    bool readOk = readUpTo(file, buffer, &have, wanted);
    image = imageFormatOf(buffer, have) != ImageUnknown;
    ImageInfo info;
    if (!image) break;
    if (readImageInfo(buffer, have, &info)) {
      *width = info.width, *height = info.height;
      break;
    }
    if (!readOk || have < wanted || wanted >= kCbzMeasureMax) break;
    wanted *= 2;
  }
  zip_fclose(file);
  return image || imageFileName(name);
}

// The whole entry on the heap, its CRC checked; null when it is larger than
// allowed, damaged or cannot be read.
u8* extractEntry(zip_t* zip, u64 entry, u64* size) {
  *size = 0;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(zip, entry, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return nullptr;
  if (stat.size == 0 || stat.size > kMaxCbzEntryBytes) return nullptr;
  zip_file_t* file = zip_fopen_index(zip, entry, 0);
  if (!file) return nullptr;
  // One byte more than declared: the read runs into the end of the stream,
  // where the CRC is checked, and an entry longer than it claims shows.
  u8* bytes = static_cast<u8*>(malloc(stat.size + 1));
  u64 have = 0;
  bool ok = bytes && readUpTo(file, bytes, &have, stat.size + 1) && have == stat.size;
  zip_fclose(file);
  if (!ok) {
    free(bytes);
    return nullptr;
  }
  *size = have;
  return bytes;
}

PageImage decodeEntry(zip_t* zip, u64 entry, u32 maxSide) {
  u64 size = 0;
  u8* bytes = extractEntry(zip, entry, &size);
  PageImage image = bytes ? decodeImageReduced(bytes, size, maxSide) : PageImage{};
  free(bytes);
  flattenOntoWhite(&image);
  return image;
}

// Whether the entry is a page, from its name and its first few bytes.
bool entryIsPage(zip_t* zip, u64 entry, const char* name) {
  zip_file_t* file = zip_fopen_index(zip, entry, 0);
  if (!file) return imageFileName(name);
  u8 start[16];
  u64 have = 0;
  readUpTo(file, start, &have, sizeof start);
  zip_fclose(file);
  return archiveEntryIsPage(name, start, have);
}

zip_t* openArchive(const char* path) {
  int error = 0;
  return path ? zip_open(path, ZIP_RDONLY, &error) : nullptr;
}

bool entryEncrypted(zip_t* zip, u64 entry) {
  zip_stat_t info;
  zip_stat_init(&info);
  return zip_stat_index(zip, entry, 0, &info) == 0 && (info.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
         info.encryption_method != ZIP_EM_NONE;
}

}  // namespace

// ---- Operations ----

char* encryptedArchiveMessage(Arena* arena, const char* fileName) {
  return formatToArena(arena, "\"%s\" is an encrypted archive: its pages cannot be read without the password.",
                       fileName);
}

CbzStatus cbzOpen(Arena* arena, const char* path, CbzBook* book) {
  *book = {};
  zip_t* zip = openArchive(path);
  if (!zip) return CbzCannotOpen;
  // 1. The candidates in page order
  Arena scratch{};
  u32 candidates = 0;
  Candidate* list = listCandidates(&scratch, zip, &candidates);
  u8* buffer = static_cast<u8*>(arenaAlloc(&scratch, kCbzMeasureMax, 8));
  // 2. Measure each; those neither starting like an image nor named as one are not pages
  CbzPage* pages = candidates ? arenaPush<CbzPage>(arena, candidates < kMaxCbzPages ? candidates : kMaxCbzPages) : nullptr;
  u32 count = 0, lastTaken = 0;
  for (u32 i = 0; i < candidates && count < kMaxCbzPages && buffer && pages; ++i) {
    CbzPage page{list[i].entry, hashName(list[i].name), 0, 0, 0};
    lastTaken = i + 1;
    if (!measureEntry(zip, page.entry, list[i].name, buffer, &page.width, &page.height)) continue;
    if (page.width > 0) page.proportion = f32(page.width) / f32(page.height);
    pages[count++] = page;
  }
  // 3. Whether pages were left out: one more page is enough to know
  bool cut = false;
  for (u32 i = lastTaken; i < candidates && count == kMaxCbzPages && !cut; ++i)
    cut = entryIsPage(zip, list[i].entry, list[i].name);
  // 4. Shapes for the pages that could not be measured
  fillUnmeasuredProportions(pages, count);
  u32 entryCount = u32(zip_get_num_entries(zip, 0));
  // An archive whose every page (or, without pages, any candidate) is
  // encrypted is said to be encrypted: pages named as images would otherwise
  // open as a book of failed pages, and no pages as "no pages".
  bool encrypted = count > 0;
  for (u32 i = 0; i < count && encrypted; ++i) encrypted = entryEncrypted(zip, pages[i].entry);
  for (u32 i = 0; count == 0 && i < candidates && !encrypted; ++i) encrypted = entryEncrypted(zip, list[i].entry);
  arenaRelease(&scratch);
  zip_discard(zip);
  if (encrypted) return CbzEncrypted;
  if (count == 0) return CbzNoPages;
  book->entryCount = entryCount;
  book->pages = pages;
  book->pageCount = count;
  book->cut = cut;
  return CbzOk;
}

PageImage cbzReadPage(const char* path, const CbzPage& page, u32 maxSide) {
  zip_t* zip = openArchive(path);
  if (!zip) return {};
  PageImage image{};
  zip_int64_t entries = zip_get_num_entries(zip, 0);
  const char* name = page.entry < u64(entries > 0 ? entries : 0) ? zip_get_name(zip, page.entry, ZIP_FL_ENC_GUESS) : nullptr;
  if (name && hashName(name) == page.nameHash) image = decodeEntry(zip, page.entry, maxSide);
  zip_discard(zip);
  return image;
}

PageImage cbzReadCover(const char* path, u32 maxSide) {
  zip_t* zip = openArchive(path);
  if (!zip) return {};
  Arena scratch{};
  u32 candidates = 0;
  Candidate* list = listCandidates(&scratch, zip, &candidates);
  u8* buffer = static_cast<u8*>(arenaAlloc(&scratch, kCbzMeasureMax, 8));
  PageImage image{};
  for (u32 i = 0; i < candidates && buffer; ++i) {
    u32 w, h;
    if (!measureEntry(zip, list[i].entry, list[i].name, buffer, &w, &h)) continue;
    image = decodeEntry(zip, list[i].entry, maxSide);
    break;  // the first page is the cover, even when it fails
  }
  arenaRelease(&scratch);
  zip_discard(zip);
  return image;
}

bool cbzFindPage(const char* path, u32 index, CbzPage* page) {
  *page = {};
  if (index >= kMaxCbzPages) return false;
  zip_t* zip = openArchive(path);
  if (!zip) return false;
  Arena scratch{};
  u32 candidates = 0;
  Candidate* list = listCandidates(&scratch, zip, &candidates);
  u8* buffer = static_cast<u8*>(arenaAlloc(&scratch, kCbzMeasureMax, 8));
  bool found = false;
  u32 seen = 0;
  for (u32 i = 0; i < candidates && buffer && !found; ++i) {
    if (!entryIsPage(zip, list[i].entry, list[i].name)) continue;
    if (seen++ < index) continue;
    page->entry = list[i].entry;
    page->nameHash = hashName(list[i].name);
    measureEntry(zip, page->entry, list[i].name, buffer, &page->width, &page->height);
    if (page->width > 0) page->proportion = f32(page->width) / f32(page->height);
    found = true;
  }
  arenaRelease(&scratch);
  zip_discard(zip);
  return found;
}
