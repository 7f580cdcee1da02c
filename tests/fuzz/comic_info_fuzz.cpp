// libFuzzer target over the ComicInfo.xml reader: tags, attributes,
// references and the limits, with the title and sort name made from them.
#include "books/comic_info.h"

#include <cstring>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  Arena arena{};
  ComicInfo info = parseComicInfo(&arena, data, size);
  // Every string is whole and within its limit.
  for (const char* text : {info.series, info.number, info.title})
    if (text && (!text[0] || strlen(text) > kMaxComicInfoText)) __builtin_trap();
  if (info.bookmarkCount > kMaxComicBookmarks) __builtin_trap();
  for (u32 i = 0; i < info.bookmarkCount; ++i)
    if (!info.bookmarks[i].name || !info.bookmarks[i].name[0]) __builtin_trap();
  comicInfoTitle(&arena, info);
  comicInfoSortName(&arena, info);
  arenaRelease(&arena);
  return 0;
}
