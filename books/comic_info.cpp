// A small reader of ComicInfo.xml: a scan over tags that keeps the text of
// three elements of the root and the attributes of <Page> elements.
#include "books/comic_info.h"

#include <cstring>
#include <zip.h>

namespace {

struct Scan {
  const char* at;
  const char* end;
};

bool startsWith(const Scan& s, const char* text) {
  const u64 n = strlen(text);
  return u64(s.end - s.at) >= n && memcmp(s.at, text, n) == 0;
}

// Moves past the next occurrence of text; to the end when there is none.
void skipPast(Scan* s, const char* text) {
  const u64 n = strlen(text);
  while (s->at < s->end) {
    if (startsWith(*s, text)) {
      s->at += n;
      return;
    }
    ++s->at;
  }
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isNameChar(char c) { return c && !isSpace(c) && c != '>' && c != '/' && c != '=' && c != '<'; }

// Appends code point c as UTF-8; false for one that is no character.
bool appendCodePoint(char* out, u32* used, u32 c) {
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  u8 b[4];
  u32 n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  if (n == 1) b[0] = u8(c);
  else if (n == 2) b[0] = u8(0xC0 | (c >> 6)), b[1] = u8(0x80 | (c & 0x3F));
  else if (n == 3) b[0] = u8(0xE0 | (c >> 12)), b[1] = u8(0x80 | ((c >> 6) & 0x3F)), b[2] = u8(0x80 | (c & 0x3F));
  else
    b[0] = u8(0xF0 | (c >> 18)), b[1] = u8(0x80 | ((c >> 12) & 0x3F)), b[2] = u8(0x80 | ((c >> 6) & 0x3F)),
    b[3] = u8(0x80 | (c & 0x3F));
  if (*used + n > kMaxComicInfoText) return false;
  memcpy(out + *used, b, n);
  *used += n;
  return true;
}

// The length of the valid UTF-8 sequence at p (at most left bytes), 0 when invalid.
u32 utf8Length(const u8* p, u64 left, u32* codePoint) {
  const u8 c = p[0];
  u32 n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (!n || n > left) return 0;
  u32 value = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (u32 i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (p[i] & 0x3F);
  }
  static const u32 kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[n]) return 0;  // overlong
  *codePoint = value;
  return n;
}

// Text between from and to with references resolved, control characters and
// invalid bytes turned into spaces, runs of space made one, trimmed and cut.
// Null when nothing is left.
char* cleanText(Arena* arena, const char* from, const char* to) {
  char out[kMaxComicInfoText + 4];
  u32 used = 0;
  bool space = true;  // drops leading space
  for (const char* p = from; p < to && used < kMaxComicInfoText;) {
    u32 c = ' ';
    if (*p == '&') {
      // 1. A reference: the five named ones and numbers; anything else is kept as written.
      const char* semi = static_cast<const char*>(memchr(p, ';', u64(to - p) < 12 ? u64(to - p) : 12));
      const u64 n = semi ? u64(semi - p - 1) : 0;
      static const struct { const char* name; char c; } kNamed[] = {
          {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
      c = '&';
      u64 taken = 1;
      for (const auto& named : kNamed)
        if (semi && n == strlen(named.name) && memcmp(p + 1, named.name, n) == 0) c = u8(named.c), taken = n + 2;
      if (semi && n >= 2 && p[1] == '#') {
        const bool hex = p[2] == 'x' || p[2] == 'X';
        u32 value = 0;
        bool ok = n > (hex ? 2u : 1u);
        for (const char* d = p + (hex ? 3 : 2); d < semi && ok; ++d) {
          u32 digit = *d >= '0' && *d <= '9' ? u32(*d - '0')
                      : hex && (*d | 0x20) >= 'a' && (*d | 0x20) <= 'f' ? u32((*d | 0x20) - 'a' + 10)
                                                                         : 99;
          ok = digit < (hex ? 16u : 10u) && value < 0x110000;
          value = value * (hex ? 16 : 10) + digit;
        }
        ok = ok && value >= 0x20 && value != 0x7F && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
        c = ok ? value : ' ';
        taken = n + 2;
      }
      p += taken;
    } else {
      // 2. A character as written, when it is valid.
      const u32 n = utf8Length(reinterpret_cast<const u8*>(p), u64(to - p), &c);
      p += n ? n : 1;
      if (!n || c < 0x20 || c == 0x7F) c = ' ';
    }
    if (c == ' ' || c == '\t') {
      if (space) continue;
      space = true;
      c = ' ';
    } else {
      space = false;
    }
    if (!appendCodePoint(out, &used, c)) break;  // full
  }
  while (used && out[used - 1] == ' ') --used;
  if (!used) return nullptr;
  return formatToArena(arena, "%.*s", int(used), out);
}

// One tag's name and attributes; s is just past '<'. Leaves s past '>'.
struct Tag {
  const char* name;
  u32 nameLength;
  bool closing, selfClosing;
  const char* attributes;  // up to attributesEnd
  const char* attributesEnd;
};

Tag readTag(Scan* s) {
  Tag tag{};
  if (s->at < s->end && *s->at == '/') tag.closing = true, ++s->at;
  tag.name = s->at;
  while (s->at < s->end && isNameChar(*s->at)) ++s->at;
  tag.nameLength = u32(s->at - tag.name);
  tag.attributes = s->at;
  // A '>' inside a quoted value does not end the tag.
  char quote = 0;
  while (s->at < s->end && (quote || *s->at != '>')) {
    if (quote && *s->at == quote) quote = 0;
    else if (!quote && (*s->at == '"' || *s->at == '\'')) quote = *s->at;
    ++s->at;
  }
  tag.attributesEnd = s->at;
  tag.selfClosing = s->at > tag.attributes && s->at[-1] == '/';
  if (s->at < s->end) ++s->at;
  return tag;
}

bool named(const Tag& tag, const char* name) {
  return tag.nameLength == strlen(name) && memcmp(tag.name, name, tag.nameLength) == 0;
}

// The value of one attribute, raw (from, to); false when absent.
bool attribute(const Tag& tag, const char* name, const char** from, const char** to) {
  const u64 n = strlen(name);
  Scan s{tag.attributes, tag.attributesEnd};
  while (s.at < s.end) {
    while (s.at < s.end && (isSpace(*s.at) || *s.at == '/')) ++s.at;
    const char* key = s.at;
    while (s.at < s.end && isNameChar(*s.at)) ++s.at;
    const u64 keyLength = u64(s.at - key);
    while (s.at < s.end && isSpace(*s.at)) ++s.at;
    if (s.at >= s.end || *s.at != '=') {
      if (keyLength == 0 && s.at < s.end) ++s.at;
      continue;
    }
    ++s.at;
    while (s.at < s.end && isSpace(*s.at)) ++s.at;
    if (s.at >= s.end || (*s.at != '"' && *s.at != '\'')) continue;
    const char quote = *s.at++;
    const char* value = s.at;
    while (s.at < s.end && *s.at != quote) ++s.at;
    if (keyLength == n && memcmp(key, name, n) == 0) {
      *from = value, *to = s.at;
      return true;
    }
    if (s.at < s.end) ++s.at;
  }
  return false;
}

// A page number: decimal digits only, below a million.
bool pageNumber(const char* from, const char* to, u32* value) {
  while (from < to && isSpace(*from)) ++from;
  while (to > from && isSpace(to[-1])) --to;
  if (from == to || to - from > 6) return false;
  u32 v = 0;
  for (const char* d = from; d < to; ++d) {
    if (*d < '0' || *d > '9') return false;
    v = v * 10 + u32(*d - '0');
  }
  *value = v;
  return true;
}

}  // namespace

ComicInfo parseComicInfo(Arena* arena, const u8* bytes, u64 size) {
  ComicInfo info{};
  if (!bytes || size > kMaxComicInfoBytes) return info;
  Scan s{reinterpret_cast<const char*>(bytes), reinterpret_cast<const char*>(bytes) + size};
  ComicBookmark* marks = nullptr;
  u32 markCount = 0, markCapacity = 0;
  u32 depth = 0;            // open elements
  const char* textStart = nullptr;  // after the start tag of a wanted element of the root
  char** wanted = nullptr;
  u32 wantedDepth = 0;
  while (s.at < s.end) {
    if (*s.at != '<') {
      ++s.at;
      continue;
    }
    // 1. What is no element: comments, declarations, processing
    //    instructions; CDATA is taken as text where text is wanted.
    const char* tagStart = s.at++;
    if (startsWith(s, "!--")) {
      skipPast(&s, "-->");
      continue;
    }
    if (startsWith(s, "![CDATA[")) {
      skipPast(&s, "]]>");
      continue;
    }
    if (startsWith(s, "!") || startsWith(s, "?")) {
      skipPast(&s, ">");
      continue;
    }
    // 2. An element's tag.
    Tag tag = readTag(&s);
    if (tag.closing) {
      if (wanted && depth == wantedDepth) {
        if (!*wanted) *wanted = cleanText(arena, textStart, tagStart);
        wanted = nullptr;
      }
      if (depth) --depth;
      continue;
    }
    // 3. Series, Number and Title right under the root, once each.
    if (depth == 1 && !tag.selfClosing && !wanted) {
      wanted = named(tag, "Series") ? &info.series : named(tag, "Number") ? &info.number
               : named(tag, "Title") ? &info.title : nullptr;
      textStart = s.at;
      wantedDepth = depth + 1;
    }
    // 4. A page marked as a bookmark.
    const char *from = nullptr, *to = nullptr;
    u32 image = 0;
    if (named(tag, "Page") && markCount < kMaxComicBookmarks && attribute(tag, "Bookmark", &from, &to)) {
      char* name = cleanText(arena, from, to);
      const char *imageFrom = nullptr, *imageTo = nullptr;
      if (name && attribute(tag, "Image", &imageFrom, &imageTo) && pageNumber(imageFrom, imageTo, &image))
        if (!arrayAppend(marks, markCount, markCapacity, ComicBookmark{image, name})) break;
    }
    if (!tag.selfClosing && depth < 1000) ++depth;
  }
  if (markCount) {
    info.bookmarks = arenaPush<ComicBookmark>(arena, markCount);
    memcpy(info.bookmarks, marks, sizeof(ComicBookmark) * markCount);
    info.bookmarkCount = markCount;
  }
  free(marks);
  return info;
}

ComicInfo readZipComicInfo(Arena* arena, const char* path) {
  int error = 0;
  zip_t* zip = path ? zip_open(path, ZIP_RDONLY, &error) : nullptr;
  if (!zip) return {};
  ComicInfo info{};
  zip_stat_t stat;
  zip_stat_init(&stat);
  const zip_int64_t index = zip_name_locate(zip, "ComicInfo.xml", ZIP_FL_NOCASE);
  if (index >= 0 && zip_stat_index(zip, zip_uint64_t(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) &&
      stat.size <= kMaxComicInfoBytes) {
    Arena scratch{};
    u8* bytes = static_cast<u8*>(arenaAlloc(&scratch, stat.size + 1, 1));
    zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(index), 0);
    zip_int64_t got = file ? zip_fread(file, bytes, stat.size) : -1;
    if (file) zip_fclose(file);
    if (got >= 0 && zip_uint64_t(got) == stat.size) info = parseComicInfo(arena, bytes, u64(got));
    arenaRelease(&scratch);
  }
  zip_discard(zip);
  return info;
}

char* comicInfoTitle(Arena* arena, const ComicInfo& info) {
  if (info.series && info.number && info.title)
    return formatToArena(arena, "%s %s: %s", info.series, info.number, info.title);
  if (info.series && info.number) return formatToArena(arena, "%s %s", info.series, info.number);
  if (info.series && info.title) return formatToArena(arena, "%s: %s", info.series, info.title);
  const char* one = info.title ? info.title : info.series;
  return one ? formatToArena(arena, "%s", one) : nullptr;
}

char* comicInfoSortName(Arena* arena, const ComicInfo& info) {
  if (info.series && info.number) return formatToArena(arena, "%s %s", info.series, info.number);
  const char* one = info.series ? info.series : info.title;
  return one ? formatToArena(arena, "%s", one) : nullptr;
}
