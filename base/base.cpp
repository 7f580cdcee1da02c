// The block arena, array growth rules, formatted strings and UTF conversion.
#include "base/base.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

// ---- Allocation failure ----

void outOfMemory() {
  fputs("Vadovarede: out of memory\n", stderr);
  abort();
}

// ---- Arena ----

void* arenaAlloc(Arena* arena, u64 size, u64 align) {
  ArenaBlock* block = arena->newest;
  if (block) {
    u64 rem = block->used % align;
    u64 gap = rem ? align - rem : 0;
    // A request that would fill the block exactly opens a new one.
    if (block->used + gap + size < block->capacity) {
      u8* data = reinterpret_cast<u8*>(block + 1);
      u8* result = data + block->used + gap;
      block->used += gap + size;
      return result;
    }
  }
  u64 capacity = 4 * size;
  if (block && 2 * block->capacity > capacity) capacity = 2 * block->capacity;
  if (capacity == 0) capacity = 16;
  ArenaBlock* fresh = static_cast<ArenaBlock*>(calloc(1, sizeof(ArenaBlock) + capacity));
  if (!fresh) outOfMemory();
  fresh->capacity = capacity;
  fresh->used = size;
  fresh->next = block;
  arena->newest = fresh;
  return fresh + 1;
}

void arenaRelease(Arena* arena) {
  ArenaBlock* block = arena->newest;
  while (block) {
    ArenaBlock* older = block->next;
    free(block);
    block = older;
  }
  arena->newest = nullptr;
}

// ---- Growable arrays ----

u32 growDoublePlusTwo(u32 count, u32 capacity) {
  return capacity < count + 1 ? 2 * capacity + 2 : capacity;
}

u32 growDouble(u32 count, u32 capacity) {
  return count == capacity ? 2 * capacity : capacity;
}

// ---- Formatted strings ----

static char* formatInto(Arena* arena, const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) length = 0;
  char* text = arena ? static_cast<char*>(arenaAlloc(arena, u64(length) + 1, 1))
                     : static_cast<char*>(calloc(size_t(length) + 1, 1));
  if (length > 0) vsnprintf(text, size_t(length) + 1, format, args);
  return text;
}

char* formatToArena(Arena* arena, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = formatInto(arena, format, args);
  va_end(args);
  return text;
}

char* formatToHeapV(const char* format, va_list args) { return formatInto(nullptr, format, args); }

char* formatToHeap(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = formatInto(nullptr, format, args);
  va_end(args);
  return text;
}

// ---- UTF-8 <-> UTF-16 ----

static const u32 kReplacement = 0xFFFD;

// Decodes one code point and advances; malformed bytes become U+FFFD one byte at a time.
static u32 nextCodePoint(const u8*& s) {
  u32 c = *s++;
  if (c < 0x80) return c;
  int extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? (c < 0xF0 ? 2 : -1) : c >= 0xC2 ? 1 : -1;
  if (extra < 0) return kReplacement;
  u32 cp = c & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    if ((s[i] & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  static const u32 kMin[4] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  s += extra;
  return cp;
}

char16_t* utf8ToUtf16(const char* text) {
  if (!text) return nullptr;
  size_t units = 1;
  for (const u8* s = reinterpret_cast<const u8*>(text); *s;) units += nextCodePoint(s) >= 0x10000 ? 2 : 1;
  char16_t* out = static_cast<char16_t*>(malloc(units * sizeof(char16_t)));
  if (!out) return nullptr;
  char16_t* o = out;
  for (const u8* s = reinterpret_cast<const u8*>(text); *s;) {
    u32 cp = nextCodePoint(s);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *o++ = char16_t(0xD800 + (cp >> 10));
      *o++ = char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      *o++ = char16_t(cp);
    }
  }
  *o = 0;
  return out;
}

// Decodes one UTF-16 code point; a lone surrogate becomes U+FFFD.
static u32 nextUtf16(const char16_t*& s) {
  u32 c = *s++;
  if (c >= 0xD800 && c <= 0xDBFF && *s >= 0xDC00 && *s <= 0xDFFF) return 0x10000 + ((c - 0xD800) << 10) + (*s++ - 0xDC00);
  if (c >= 0xD800 && c <= 0xDFFF) return kReplacement;
  return c;
}

static int utf8Length(u32 cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

char* utf16ToUtf8(const char16_t* text) {
  if (!text) return nullptr;
  size_t bytes = 1;
  for (const char16_t* s = text; *s;) bytes += size_t(utf8Length(nextUtf16(s)));
  char* out = static_cast<char*>(malloc(bytes));
  if (!out) return nullptr;
  u8* o = reinterpret_cast<u8*>(out);
  for (const char16_t* s = text; *s;) {
    u32 cp = nextUtf16(s);
    int n = utf8Length(cp);
    if (n == 1) {
      *o++ = u8(cp);
      continue;
    }
    static const u8 kLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
    *o++ = u8(kLead[n] | (cp >> (6 * (n - 1))));
    for (int i = n - 2; i >= 0; --i) *o++ = u8(0x80 | ((cp >> (6 * i)) & 0x3F));
  }
  *o = 0;
  return out;
}

// ---- File URIs ----

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool pathFromFileUri(char* text) {
  // 1. The scheme (case-insensitive), then the host: file managers pass
  // "file:///a" or "file://localhost/a"; a remote host is not ours to open.
  static const char kScheme[] = "file://";
  if (!text || strncasecmp(text, kScheme, sizeof kScheme - 1) != 0) return false;
  const char* path = text + sizeof kScheme - 1;
  if (strncasecmp(path, "localhost/", 10) == 0) path += 9;
  if (*path != '/') return false;
  // 2. Check every escape before writing, so a refused URI stays whole.
  for (const char* s = path; *s; ++s) {
    if (*s != '%') continue;
    int high = hexValue(s[1]), low = high < 0 ? -1 : hexValue(s[2]);
    if (low < 0 || (high == 0 && low == 0)) return false;
    s += 2;
  }
  // 3. Decode to the front; a query or fragment is not part of a file's name
  // in a URI, so a literal '#' or '?' ends it.
  char* out = text;
  for (const char* s = path; *s && *s != '#' && *s != '?'; ++s) {
    if (*s == '%') {
      *out++ = char(hexValue(s[1]) * 16 + hexValue(s[2]));
      s += 2;
    } else {
      *out++ = *s;
    }
  }
  *out = 0;
  return true;
}
