// Comic archives (".cbz"): a zip archive whose image entries are the pages.
// Opening reads the central directory and a few KB of each image entry to
// measure it; reading a page extracts one entry by its index and decodes it.
// Nothing stays open between calls, so every call may run on any thread.
//
// What the book-kind engine wraps around this module:
//   open        -> cbzOpen: pageCount and proportions of the source images
//                  (title = the file stem, chosen by the caller)
//   read page i -> cbzReadPage(path, book.pages[i]): upright RGBA on white, or
//                  an empty image for a failed page
//   read cover  -> cbzReadCover: the first page in page order, without
//                  measuring the rest of the archive
#pragma once

#include "base/base.h"
#include "books/comic_info.h"

// At most this many pages; later pages in page order are left out.
constexpr u32 kMaxCbzPages = 5000;
// An entry declaring more bytes is never extracted (its page fails).
constexpr u64 kMaxCbzEntryBytes = u64(512) << 20;
// Measuring inflates this much of an entry first, doubling until the image's
// header is complete, up to kCbzMeasureMax.
constexpr u32 kCbzMeasureStart = 4 << 10;
constexpr u32 kCbzMeasureMax = 1 << 20;
// The proportion of a book none of whose images could be measured.
constexpr f32 kCbzDefaultProportion = 0.7f;

// One page: which entry holds it and its shape. Plain values, so a worker
// may copy it out of the book it came from.
struct CbzPage {
  u64 entry;          // index in the archive's central directory
  u64 nameHash;       // of the entry's name; a changed archive fails the page
  u32 width, height;  // upright, from the image's header; 0 when unmeasurable
  f32 proportion;     // width / height; a measured neighbour's when unmeasurable
};

struct CbzBook {
  CbzPage* pages;     // pageCount records in natural order of the names; in the caller's arena
  u32 pageCount;
  u32 entryCount;     // entries in the central directory, pages or not
  u8 cut;             // the archive holds more than kMaxCbzPages pages; the rest are left out
  ComicInfo comicInfo;  // read on the listing's way by the other archive kinds; zero for zip
};

enum CbzStatus : u32 {
  CbzOk = 0,
  CbzCannotOpen,  // missing, unreadable or not a zip archive
  CbzNoPages,     // a readable archive without a single image entry
  CbzEncrypted,   // no page could be read, and entries are encrypted
};

// The message for an archive whose pages are all locked by a password.
char* encryptedArchiveMessage(Arena* arena, const char* fileName);

// Lists and measures the pages. On failure the book stays zero-filled.
CbzStatus cbzOpen(Arena* arena, const char* path, CbzBook* book);
// Upright RGBA composited onto white (heap, freeImage), its longer side
// reduced to maxSide when larger (0: no limit); empty when the page fails.
PageImage cbzReadPage(const char* path, const CbzPage& page, u32 maxSide);
// The first page in page order, found without measuring the others.
PageImage cbzReadCover(const char* path, u32 maxSide);
// Page `index` in page order, for a reader that keeps nothing between calls:
// the entries before it are only looked at for whether they start like an
// image, and only the page itself is measured. False when the archive does
// not open or has no such page.
bool cbzFindPage(const char* path, u32 index, CbzPage* page);

// ---- Shared with the other archive readers ----

// Whether a name can be a page at all: not a folder, nothing under
// "__MACOSX/", no dot-file ("./" at the start is no dot-file).
bool archiveNameMayBePage(const char* name);
// Whether the name ends in an image format's extension (any case).
bool imageFileName(const char* name);
// Whether an entry that may be a page is one: its first bytes start like an
// image, or its name says it is one. An entry named as an image that does not
// decode (empty, damaged, a format not read) is a failed page in its place.
bool archiveEntryIsPage(const char* name, const u8* firstBytes, u64 size);
// Fills the proportion of every unmeasured page (width 0) from the nearest
// measured page (the earlier one on a tie), or kCbzDefaultProportion.
void fillUnmeasuredProportions(CbzPage* pages, u32 count);
u64 hashName(const char* name);
// How many times any reader has looked through all of an archive's entries
// (opening, finding a page without a listing): tests see from it whether a
// page read cost one entry or the whole archive.
u64 archiveListings();
void countArchiveListing();
