// The bodies the reader sends and the strict readers of what the service
// answers. Each reply has one fixed layout without white space; a reader
// follows it byte by byte and stops at the first place it does not match.
#include "online/online.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static constexpr u32 kMaxCodeBytes = 511;

// ---- Bodies ----

char* signInBody(Arena* arena, u16 port, const char* code) {
  // The code arrives from the browser as it was typed into the address: a
  // quote or a backslash in it must not end the JSON string early.
  Arena scratch{};
  u32 length = 0;
  while (code[length] && length < kMaxCodeBytes) ++length;
  char* escaped = static_cast<char*>(arenaAlloc(&scratch, u64(length) * 6 + 1, 1));
  char* o = escaped;
  for (u32 i = 0; i < length; ++i) {
    u8 c = u8(code[i]);
    if (c == '"' || c == '\\') {
      *o++ = '\\', *o++ = char(c);
    } else if (c < 0x20) {
      o += snprintf(o, 7, "\\u%04x", c);
    } else {
      *o++ = char(c);
    }
  }
  *o = 0;
  char* body = formatToArena(arena, "{\"Port\":%d,\"Code\":\"%s\"}", int(port), escaped);
  arenaRelease(&scratch);
  return body;
}

char* bookmarkPostBody(Arena* arena, i32 slot, i32 value) {
  return formatToArena(arena, "{\"bookmarkIndex\":%d,\"pageIndex\":%d}", slot, value);
}

// ---- Reading ----

// A cursor that stays failed after its first mismatch: strings then read as
// absent and numbers as 0, and it does not move.
struct Cursor {
  const char* at;
  const char* end;  // one past the last byte; *end is a NUL
  bool failed;
};

static void expect(Cursor* c, const char* literal) {
  if (c->failed) return;
  size_t n = strlen(literal);
  if (u64(c->end - c->at) < n || memcmp(c->at, literal, n) != 0) {
    c->failed = true;
    return;
  }
  c->at += n;
}

// The bytes up to the next quote (which is consumed), at most limit of them.
static const char* stringEnd(Cursor* c, u64 limit) {
  if (c->failed) return nullptr;
  u64 left = u64(c->end - c->at);
  const char* quote = static_cast<const char*>(memchr(c->at, '"', left < limit + 1 ? left : limit + 1));
  if (!quote) c->failed = true;
  return quote;
}

static char* readString(Cursor* c, Arena* arena) {
  const char* quote = stringEnd(c, ~u64(0) >> 1);
  if (!quote) return nullptr;
  char* text = static_cast<char*>(arenaAlloc(arena, u64(quote - c->at) + 1, 1));
  memcpy(text, c->at, u64(quote - c->at));
  c->at = quote + 1;
  return text;
}

static f32 readNumber(Cursor* c) {
  if (c->failed) return 0;
  // strtof would skip white space and read "inf" and "nan"; the list has none.
  char first = c->at < c->end ? *c->at : 0;
  if (!((first >= '0' && first <= '9') || first == '-' || first == '.')) {
    c->failed = true;
    return 0;
  }
  char* after = nullptr;
  f32 value = strtof(c->at, &after);
  if (after == c->at || after > c->end || !std::isfinite(value)) {
    c->failed = true;
    return 0;
  }
  c->at = after;
  return value;
}

// ---- Sign-in ----

bool accountFromReply(const char* body, u32 length, char userName[26], char accessToken[64]) {
  memset(userName, 0, 26);
  memset(accessToken, 0, 64);
  if (!body) return false;
  Cursor c{body, body + length, false};
  expect(&c, "{\"name\":\"");
  const char* nameEnd = stringEnd(&c, 25);
  const char* name = c.at;
  if (nameEnd) c.at = nameEnd + 1;
  expect(&c, ",\"accessToken\":\"");
  // A token cut at 63 bytes or by the end of the reply would only be refused
  // later, request by request: it is no token.
  const char* tokenEnd = stringEnd(&c, 63);
  if (c.failed || nameEnd == name || tokenEnd == c.at) return false;
  memcpy(userName, name, u64(nameEnd - name));
  memcpy(accessToken, c.at, u64(tokenEnd - c.at));
  return true;
}

// ---- The online list ----

Library onlineListFromReply(const char* body, u32 length) {
  Library list{};
  if (!body) return list;
  Arena scratch{};
  // A copy that ends in a NUL, whatever the reply held, for strtof.
  char* text = static_cast<char*>(arenaAlloc(&scratch, u64(length) + 1, 1));
  memcpy(text, body, length);
  u32 count = 0;
  for (u32 i = 0; i < length; ++i) count += text[i] == '}';
  Cursor c{text, text + length, false};
  expect(&c, "[");
  if (count) list.entries = arenaPush<LibraryEntry>(&list.arena, count);
  for (u32 i = 0; i < count; ++i) {
    LibraryEntry e{};
    expect(&c, "{\"name\":\"");
    e.name = readString(&c, &list.arena);
    expect(&c, ",\"title\":\"");
    e.title = readString(&c, &list.arena);
    expect(&c, ",\"htw\":");
    e.heightToWidth = readNumber(&c);
    expect(&c, ",\"high\":");
    e.highSizeMB = readNumber(&c);
    expect(&c, ",\"low\":");
    e.lowSizeMB = readNumber(&c);
    // The last object ends in "}]": its fields are all read by now.
    bool complete = !c.failed;
    expect(&c, "},");
    e.location = LocationOnline;
    // "}" inside a title counts one object too many, and a name that is not
    // safe would become a path outside the books folder: neither is shown.
    if (complete && isSafeBookName(e.name) && e.heightToWidth >= 0 && e.highSizeMB >= 0 && e.lowSizeMB >= 0)
      list.entries[list.count++] = e;
  }
  if (!list.count) {
    arenaRelease(&list.arena);
    list = {};
  }
  arenaRelease(&scratch);
  return list;
}

// ---- Bookmarks ----

bool bookmarksFromReply(const char* body, u32 length, i32 values[3]) {
  values[0] = values[1] = values[2] = 0;
  if (!body || length == 0 || body[0] != '[') return false;
  Arena scratch{};
  char* text = static_cast<char*>(arenaAlloc(&scratch, u64(length) + 1, 1));
  memcpy(text, body, length);
  const char* at = text + 1;
  i32 read[3] = {};
  bool ok = true;
  for (u32 i = 0; i < 3 && ok; ++i) {
    if (i > 0) {
      ok = *at == ',';
      if (!ok) break;
      ++at;
    }
    ok = (*at >= '0' && *at <= '9') || *at == '-';
    if (!ok) break;
    char* after = nullptr;
    errno = 0;
    long value = strtol(at, &after, 10);
    // An empty slot is -1; anything below it or beyond an i32 is no page.
    ok = after != at && errno == 0 && value >= -1 && value <= INT_MAX;
    if (ok) read[i] = i32(value), at = after;
  }
  arenaRelease(&scratch);
  if (!ok) return false;
  memcpy(values, read, sizeof read);
  return true;
}
