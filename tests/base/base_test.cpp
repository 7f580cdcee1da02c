// The arena's growth, alignment and zero-fill; array growth; strings.
#include "base/base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Arena, FirstBlockAlignmentAndGrowth) {
  Arena arena{};
  // A first request of 10 bytes gets a block of 4 x 10 = 40 bytes, and its data starts straight
  // after the block's header, which is why the pointer equals newest + 1.
  u8* first = static_cast<u8*>(arenaAlloc(&arena, 10, 8));
  ASSERT_NE(arena.newest, nullptr);
  EXPECT_EQ(arena.newest->capacity, 40u);
  EXPECT_EQ(arena.newest->used, 10u);
  EXPECT_EQ(first, reinterpret_cast<u8*>(arena.newest + 1));

  // The used offset 10 is rounded up to the 8-byte alignment, 16, before the 8 bytes are handed
  // out, so used ends at 16 + 8 = 24.
  u8* second = static_cast<u8*>(arenaAlloc(&arena, 8, 8));
  EXPECT_EQ(second, first + 16);
  EXPECT_EQ(arena.newest->used, 24u);

  // 24 + 16 would fill the 40-byte block exactly: that opens a new block of twice the size.
  ArenaBlock* old = arena.newest;
  u8* third = static_cast<u8*>(arenaAlloc(&arena, 16, 8));
  EXPECT_NE(arena.newest, old);
  EXPECT_EQ(arena.newest->next, old);
  EXPECT_EQ(arena.newest->capacity, 80u);
  EXPECT_EQ(arena.newest->used, 16u);
  EXPECT_EQ(third, reinterpret_cast<u8*>(arena.newest + 1));

  // A large request outgrows doubling: 4 x the request.
  arenaAlloc(&arena, 100, 1);
  // Doubling the 80-byte block would give 160, less than 4 x 100 = 400, so the larger of the two
  // sets the new block.
  EXPECT_EQ(arena.newest->capacity, 400u);

  arenaRelease(&arena);
  EXPECT_EQ(arena.newest, nullptr);
  // After release the arena starts over as if new: a 5-byte request gets 4 x 5 = 20 bytes and no
  // older block is linked behind it.
  arenaAlloc(&arena, 5, 1);
  EXPECT_EQ(arena.newest->capacity, 20u);
  EXPECT_EQ(arena.newest->next, nullptr);
  arenaRelease(&arena);
}

TEST(Arena, EveryByteStartsZeroAndIsNeverReused) {
  Arena arena{};
  u8* previous = nullptr;
  for (u64 size = 1; size < 3000; size += 37) {
    // Alignments cycle through 1, 2, 4 and 8 with size % 4: size 1 asks for 2, size 38 for 4, size
    // 75 for 8, size 112 for 1.
    u8* bytes = static_cast<u8*>(arenaAlloc(&arena, size, 1 << (size % 4)));
    for (u64 i = 0; i < size; ++i) ASSERT_EQ(bytes[i], 0) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % (1u << (size % 4)), 0u);
    // Filling each allocation with 0xAB means a later allocation that reused any of these bytes
    // would fail the zero check above.
    memset(bytes, 0xAB, size);
    EXPECT_NE(bytes, previous);
    previous = bytes;
  }
  arenaRelease(&arena);
}

TEST(GrowableArray, GrowthRules) {
  u32 capacities[4] = {};
  u32 capacity = 0;
  // Capacity changes only when the count reaches it, so over counts 0 to 13 the expected steps are
  // 0 to 2, 2 to 6 and 6 to 14, each 2 x capacity + 2.
  for (u32 count = 0, k = 0; count < 14; ++count) {
    u32 next = growDoublePlusTwo(count, capacity);
    if (next != capacity) capacities[k++] = next;
    capacity = next;
  }
  EXPECT_EQ(capacities[0], 2u);
  EXPECT_EQ(capacities[1], 6u);
  EXPECT_EQ(capacities[2], 14u);
  // growDouble grows only a full array: 500 of 500 doubles to 1000, while 499 of 500 keeps 500.
  EXPECT_EQ(growDouble(500, 500), 1000u);
  EXPECT_EQ(growDouble(499, 500), 500u);

  int* items = nullptr;
  u32 count = 0;
  capacity = 0;
  // Seven appends grow the storage by the same double-plus-two steps, passing 2 and 6 and ending
  // at 14.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(arrayAppend(items, count, capacity, i));
  EXPECT_EQ(capacity, 14u);
  // Removing index 2 shifts the later items down and keeps their order, as the expected list
  // shows.
  arrayRemove(items, count, 2);
  ASSERT_EQ(count, 6u);
  int expected[] = {0, 1, 3, 4, 5, 6};
  for (u32 i = 0; i < count; ++i) EXPECT_EQ(items[i], expected[i]);
  free(items);
}

TEST(Strings, Format) {
  Arena arena{};
  char* text = formatToArena(&arena, "%s-%03d", "page", 7);
  EXPECT_STREQ(text, "page-007");
  char* empty = formatToArena(&arena, "%s", "");
  EXPECT_STREQ(empty, "");
  // formatToHeap's result is released with free on its own, unlike the arena strings, which go
  // with arenaRelease.
  char* heap = formatToHeap("%s\nrequires a newer version of this app.", "Book");
  EXPECT_STREQ(heap, "Book\nrequires a newer version of this app.");
  free(heap);
  arenaRelease(&arena);
}

TEST(Strings, Utf8Utf16RoundTrip) {
  struct Case {
    const char* utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC"},
      {"\xF0\x9F\x93\x96 book", u"\U0001F4D6 book"},
  };
  // Each case must survive the round trip; the last one needs a UTF-16 surrogate pair for its
  // four-byte UTF-8 character.
  for (const Case& c : cases) {
    char16_t* wide = utf8ToUtf16(c.utf8);
    EXPECT_EQ(std::u16string(wide), c.utf16) << c.utf8;
    char* back = utf16ToUtf8(wide);
    EXPECT_STREQ(back, c.utf8);
    free(wide);
    free(back);
  }
  // Broken input is converted, not refused, and never read past its end.
  char16_t* wide = utf8ToUtf16("a\xC3");
  EXPECT_EQ(std::u16string(wide), u"a\uFFFD");
  free(wide);
  char16_t lone[] = {0xD800, u'x', 0};
  char* narrow = utf16ToUtf8(lone);
  EXPECT_STREQ(narrow, "\xEF\xBF\xBDx");
  free(narrow);
}

TEST(Strings, PathFromFileUri) {
  struct Case {
    const char* text;
    bool converted;
    const char* after;
  };
  // Only an empty or localhost host is accepted; escapes are decoded and a fragment after # is
  // dropped, while %00, non-hex digits or a cut escape refuse the whole text.
  const Case cases[] = {
      {"file:///home/a/Book.cbz", true, "/home/a/Book.cbz"},
      {"FILE:///x", true, "/x"},
      {"file://localhost/home/a/b.pdf", true, "/home/a/b.pdf"},
      {"file:///home/a/My%20Book%2Cvol%201.cbz", true, "/home/a/My Book,vol 1.cbz"},
      {"file:///k%C3%B6nyv.vmb", true, "/k\xC3\xB6nyv.vmb"},
      {"file:///a/b%23c.cbz#frag", true, "/a/b#c.cbz"},
      {"/home/a/file:///x.cbz", false, "/home/a/file:///x.cbz"},
      {"book.cbz", false, "book.cbz"},
      {"https://host/a.cbz", false, "https://host/a.cbz"},
      {"file://server/share/a.cbz", false, "file://server/share/a.cbz"},
      {"file:relative.cbz", false, "file:relative.cbz"},
      {"file:///a%00b.cbz", false, "file:///a%00b.cbz"},
      {"file:///a%zzb.cbz", false, "file:///a%zzb.cbz"},
      {"file:///a%4", false, "file:///a%4"},
  };
  // The conversion writes into the buffer it is given, so each literal is copied into a
  // std::string first; a refused text must stay byte for byte as it was.
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(pathFromFileUri(text.data()), c.converted) << c.text;
    EXPECT_STREQ(text.c_str(), c.after) << c.text;
  }
  // A null pointer is refused and not read.
  EXPECT_FALSE(pathFromFileUri(nullptr));
}
