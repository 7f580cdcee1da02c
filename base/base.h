// Base facilities every folder may use: fixed-width names, the block arena,
// the two growth rules of growable arrays, formatted strings, UTF-8/UTF-16
// conversion and the record of decoded pixels. Depends on nothing of ours; the rest of the program builds on it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using i8 = int8_t;
using i16 = int16_t;
using i32 = int32_t;
using i64 = int64_t;
using f32 = float;
using f64 = double;

// ---- Allocation failure ----

// One rule everywhere: memory the program needs in order to go on (records,
// arena blocks, bookkeeping arrays) is not checked by its callers; running out
// of it ends the process through outOfMemory. Memory whose size comes from
// outside (a file's images, a download) is checked, and running out of it
// fails that item alone.
[[noreturn]] void outOfMemory();

// ---- Arena ----

// One heap block of an arena; its data follows the header.
struct ArenaBlock {
  u64 capacity;     // data bytes in this block
  u64 used;         // data bytes handed out, alignment gaps included
  ArenaBlock* next; // the previous (older) block
};

// A chain of zero-filled blocks released as a whole. Zero-filled = empty.
struct Arena {
  ArenaBlock* newest;
};

// Zero-filled memory that lives until arenaRelease; align is a power of two.
void* arenaAlloc(Arena* arena, u64 size, u64 align);
void arenaRelease(Arena* arena);

template <typename T> T* arenaPush(Arena* arena, u64 count = 1) {
  return static_cast<T*>(arenaAlloc(arena, sizeof(T) * count, alignof(T) < 8 ? 8 : alignof(T)));
}

// ---- Growable arrays ----

// New capacity for appending one item under the "double plus two" rule
// (arrays that start empty); equal to capacity when no growth is needed.
u32 growDoublePlusTwo(u32 count, u32 capacity);
// New capacity under the "double" rule (arrays created with a non-zero capacity).
u32 growDouble(u32 count, u32 capacity);

// Appends one item to a (count, capacity, items) triple that starts empty,
// growing with realloc by "double plus two". Always true: running out of
// memory ends the process (the rule above).
template <typename T> bool arrayAppend(T*& items, u32& count, u32& capacity, const T& item) {
  u32 wanted = growDoublePlusTwo(count, capacity);
  if (wanted != capacity) {
    void* grown = realloc(static_cast<void*>(items), sizeof(T) * wanted);
    if (!grown) outOfMemory();
    items = static_cast<T*>(grown);
    capacity = wanted;
  }
  items[count++] = item;
  return true;
}

// Removes item i by moving every later item down one place (order is kept).
template <typename T> void arrayRemove(T* items, u32& count, u32 i) {
  for (u32 k = i + 1; k < count; ++k) items[k - 1] = items[k];
  --count;
}

// ---- Decoded images ----

// Decoded pixels, the record every image decoder returns: rows top to
// bottom, tightly packed, channels bytes each.
struct PageImage {
  u8* pixels;  // null when nothing was decoded
  u32 width, height;
  u32 channels;  // 1 (grey) or 4 (RGBA)
};

// ---- Strings ----

// Formatted UTF-8 in the arena (alignment 1); an empty string when formatting fails.
char* formatToArena(Arena* arena, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same on the heap; the caller frees it with free().
char* formatToHeap(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* formatToHeapV(const char* format, va_list args);

// Heap results, NUL-terminated, freed by the caller with free(). Invalid input
// is converted leniently (U+FFFD) rather than refused; null in gives null out.
char16_t* utf8ToUtf16(const char* text);
char* utf16ToUtf8(const char16_t* text);

// A "file://" URI (empty or "localhost" host, %XX escapes) becomes its local
// path in place; decoding never lengthens it. False, text untouched, for
// anything else: a plain path, another scheme, another host, an escape that
// decodes to a NUL byte or a path that is not absolute.
bool pathFromFileUri(char* text);
