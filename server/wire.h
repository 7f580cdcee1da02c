// The book service's wire forms: decoding what arrives (names in paths, the
// two JSON request bodies, form fields, cookies) and writing the exact reply
// texts the reader parses. Pure functions over strings, so the routes, the
// tests and the fuzz target share them; nothing here touches a file or a socket.
#pragma once

#include "base/base.h"

#include <string>
#include <string_view>
#include <vector>

// A book's name: the reader keeps it as a file name and sends it back in paths.
constexpr u64 kMaxBookNameBytes = 255;
// A user's name: the reader stores at most 25 bytes of it.
constexpr u64 kMaxUserNameBytes = 25;
// The JSON request bodies are a few dozen bytes; anything longer is refused unread.
constexpr u64 kMaxJsonBody = 4096;

// ---- Arriving ----

enum NameStatus : u32 {
  NameOk = 0,
  NameBadEncoding,  // a '%' not followed by two hex digits
  NameUnsafe,       // empty, over the limit, invalid UTF-8, a control character, "/" or ".."
};
// One path segment, percent-decoded ('+' stays '+'), checked to be a name we could have given.
NameStatus decodeBookName(std::string_view segment, std::string* name);

// Percent-decoding of a query or form value ('+' is a space there).
bool decodeFormValue(std::string_view text, std::string* value);
// "a=1&b=2" into pairs; false on a bad escape. At most 32 pairs are kept.
bool parseForm(std::string_view text, std::vector<std::pair<std::string, std::string>>* fields);
std::string formField(const std::vector<std::pair<std::string, std::string>>& fields, std::string_view key);

// {"Port":p,"Code":"c"}: white space between tokens is allowed, members in any
// order, nothing else. The code is returned as sent.
bool parseSignInBody(std::string_view body, i64* port, std::string* code);
// {"bookmarkIndex":k,"pageIndex":v} with k in 0..2 and v at least -1.
bool parseBookmarkBody(std::string_view body, i32* slot, i32* page);

// The value of the cookie "access_token" in a Cookie header; empty when none.
std::string accessTokenFromCookie(std::string_view header);
// "user:password" from an "Authorization: Basic ..." header.
bool parseBasicAuthorization(std::string_view header, std::string* user, std::string* password);

// http://127.0.0.1:PORT/..., http://localhost:PORT/... or http://[::1]:PORT/...;
// the port is returned. Anything else is refused: codes go only to this machine.
bool loopbackRedirect(std::string_view uri, u32* port);

// A user name the reader can show and store: 1..25 bytes of UTF-8 without
// control characters, quotes or backslashes (its parser knows no escapes).
bool userNameAllowed(std::string_view name);
bool validUtf8(std::string_view text);

// ---- Leaving ----

struct ListEntry {
  std::string name, title;
  f64 heightToWidth;
  u64 highBytes, lowBytes;
};
// "[{"name":"…","title":"…","htw":…,"high":…,"low":…},…]", no white space.
std::string libraryListReply(const std::vector<ListEntry>& entries);
// "[a,b,c]".
std::string bookmarksReply(const i32 slots[3]);
// {"name":"…","accessToken":"…"}.
std::string signInReply(std::string_view name, std::string_view token);

// A title the reader's parser reads back whole: a quote or a backslash
// becomes a typographic quote, control characters and invalid bytes a space.
std::string listTitle(std::string_view title);
// The name of a book from its path below the library: the folders and the
// file's stem joined by " - ", made safe (see decodeBookName), at most 200 bytes
// so that a suffix telling apart two books of one name still fits.
std::string bookNameFromPath(std::string_view relativePath);

std::string percentEncode(std::string_view text);
std::string htmlEscape(std::string_view text);
std::string xmlEscape(std::string_view text);
