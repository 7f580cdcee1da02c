// ComicInfo.xml, the description a comic archive may carry: its series,
// number and title (the library's title and order for the book) and the
// pages marked as bookmarks (the book's contents). The reader knows only
// these few elements; it takes any bytes, never expands entities beyond the
// five predefined and character references, and keeps within fixed limits.
// The library scan and the archive engines call it.
#pragma once

#include "base/base.h"

// A larger file is not read; its book goes by its file name.
constexpr u64 kMaxComicInfoBytes = 1 << 20;
// Texts are cut at this many bytes (at a whole character).
constexpr u32 kMaxComicInfoText = 256;
// Bookmarks beyond this many are left out.
constexpr u32 kMaxComicBookmarks = 256;

struct ComicBookmark {
  u32 image;   // the page's place in the archive's page order, from 0
  char* name;  // in the arena; never empty
};

// Every string is valid UTF-8 without control characters, in the caller's arena; null when absent.
struct ComicInfo {
  char* series;
  char* number;
  char* title;
  u32 bookmarkCount;
  ComicBookmark* bookmarks;  // in document order
};

ComicInfo parseComicInfo(Arena* arena, const u8* bytes, u64 size);
// The ComicInfo.xml at the top of a zip archive (its name in any case); zero when there is none.
ComicInfo readZipComicInfo(Arena* arena, const char* path);
// What the library shows: "Series Number: Title", or the parts present; null with none.
char* comicInfoTitle(Arena* arena, const ComicInfo& info);
// What the library sorts by within a folder: "Series Number", else the title; null with neither.
char* comicInfoSortName(Arena* arena, const ComicInfo& info);
