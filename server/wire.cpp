// The service's wire forms: decoders of what clients send, writers of the
// exact reply texts. Every decoder bounds its work by the input's length and
// refuses rather than guesses.
#include "server/wire.h"

#include <cstdio>
#include <cstring>

// ---- Text checks ----

bool validUtf8(std::string_view text) {
  // A lead byte of 0x80–0xBF or 0xF8–0xFF gets extra 4 and is refused. Otherwise extra is the
  // number of continuation bytes that must follow.
  u64 i = 0, n = text.size();
  while (i < n) {
    u8 c = u8(text[i]);
    u32 extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    // This checks that all continuation bytes lie before the end. For example, a lone "\xC3" as
    // the last byte is refused.
    if (extra == 4 || i + extra >= n) return false;
    u32 code = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
    for (u32 k = 1; k <= extra; ++k) {
      u8 next = u8(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are not text.
    static const u32 kSmallest[4] = {0, 0x80, 0x800, 0x10000};
    // "\xC0\x80" decodes to 0 but needs a code of at least 0x80, so it is refused as overlong.
    // "\xED\xA0\x80" decodes to 0xD800 and is refused as a surrogate.
    if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

static bool hasControl(std::string_view text) {
  for (char c : text)
    if (u8(c) < 0x20 || c == 0x7F) return true;
  return false;
}

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static bool percentDecode(std::string_view text, bool plusIsSpace, std::string* out) {
  out->clear();
  for (u64 i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Two hex digits must follow the '%'. A text ending in "%4" or holding "%zz" fails, and
      // `out` keeps what was decoded so far.
      if (i + 2 >= text.size()) return false;
      int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return false;
      out->push_back(char(high * 16 + low));
      i += 2;
    } else {
      out->push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
  }
  return true;
}

// ---- Arriving ----

NameStatus decodeBookName(std::string_view segment, std::string* name) {
  // Decoding can only shorten the text: a segment this long is refused before any work.
  if (segment.size() > 3 * kMaxBookNameBytes) return NameUnsafe;
  // '+' stays literal here, unlike in form values. A "%2F" decodes to '/' and is then refused by
  // the checks below.
  if (!percentDecode(segment, false, name)) return NameBadEncoding;
  const std::string& n = *name;
  // Only valid, control-free UTF-8 of 1 to kMaxBookNameBytes bytes passes. No '/' and no ".." may
  // appear, so a name can never step out of its folder.
  if (n.empty() || n.size() > kMaxBookNameBytes || !validUtf8(n) || hasControl(n)) return NameUnsafe;
  if (n.find('/') != std::string::npos || n.find("..") != std::string::npos) return NameUnsafe;
  return NameOk;
}

bool decodeFormValue(std::string_view text, std::string* value) { return percentDecode(text, true, value); }

bool parseForm(std::string_view text, std::vector<std::pair<std::string, std::string>>* fields) {
  fields->clear();
  while (!text.empty()) {
    u64 amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // Empty pairs, as in "a=1&&b=2", are skipped. A key with no '=' gets an empty value.
    if (pair.empty()) continue;
    u64 eq = pair.find('=');
    std::string key, value;
    if (!decodeFormValue(pair.substr(0, eq), &key)) return false;
    if (eq != std::string_view::npos && !decodeFormValue(pair.substr(eq + 1), &value)) return false;
    // Fields past the first 32 are still decoded, and so still checked, but are dropped.
    if (fields->size() < 32) fields->emplace_back(std::move(key), std::move(value));
  }
  return true;
}

std::string formField(const std::vector<std::pair<std::string, std::string>>& fields, std::string_view key) {
  for (const auto& field : fields)
    if (field.first == key) return field.second;
  return {};
}

// ---- Flat JSON objects ----

namespace {

// The members of one flat object whose values are strings without escapes
// or integers; all the service ever receives.
struct JsonMember {
  std::string key, text;
  i64 number;
  bool isString;
};

struct JsonCursor {
  std::string_view text;
  u64 at;
  void skipSpace() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  }
  bool take(char c) {
    skipSpace();
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  }
  // Returns the raw bytes between the quotes. Any backslash or raw control byte fails the whole
  // object, so no escape ever needs decoding.
  bool string(std::string* out) {
    if (!take('"')) return false;
    u64 end = at;
    while (end < text.size() && text[end] != '"') {
      if (text[end] == '\\' || u8(text[end]) < 0x20) return false;
      ++end;
    }
    if (end >= text.size()) return false;
    out->assign(text.substr(at, end - at));
    at = end + 1;
    return true;
  }
  bool integer(i64* out) {
    skipSpace();
    bool negative = at < text.size() && text[at] == '-';
    if (negative) ++at;
    u64 digits = 0;
    i64 value = 0;
    // At most ten digits are read, so the value stays far inside i64. For example, "12345678901"
    // stops with the final '1' unread, and the check below refuses it.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 10) {
      value = value * 10 + (text[at] - '0');
      ++at, ++digits;
    }
    // Eleven digits or more is no number these bodies carry.
    if (digits == 0 || (at < text.size() && text[at] >= '0' && text[at] <= '9')) return false;
    *out = negative ? -value : value;
    return true;
  }
};

bool parseFlatObject(std::string_view body, std::vector<JsonMember>* members) {
  if (body.size() > kMaxJsonBody) return false;
  JsonCursor c{body, 0};
  if (!c.take('{')) return false;
  c.skipSpace();
  if (c.take('}')) {
    c.skipSpace();
    // "{}" is accepted only when nothing but whitespace follows it.
    return c.at == body.size();
  }
  for (;;) {
    JsonMember m{};
    if (!c.string(&m.key) || !c.take(':')) return false;
    c.skipSpace();
    if (c.at < body.size() && body[c.at] == '"') {
      m.isString = true;
      if (!c.string(&m.text)) return false;
    } else if (!c.integer(&m.number)) {
      return false;
    }
    // A repeated key fails the whole body rather than letting one value win.
    for (const JsonMember& other : *members)
      if (other.key == m.key) return false;
    members->push_back(m);
    // Eight members are allowed; the ninth fails the parse.
    if (members->size() > 8) return false;
    if (c.take('}')) break;
    if (!c.take(',')) return false;
  }
  c.skipSpace();
  return c.at == body.size();
}

const JsonMember* member(const std::vector<JsonMember>& members, std::string_view key) {
  for (const JsonMember& m : members)
    if (m.key == key) return &m;
  return nullptr;
}

}  // namespace

bool parseSignInBody(std::string_view body, i64* port, std::string* code) {
  std::vector<JsonMember> members;
  if (!parseFlatObject(body, &members) || members.size() != 2) return false;
  const JsonMember* p = member(members, "Port");
  const JsonMember* c = member(members, "Code");
  // Exactly the two members are needed: an integer Port from 0 to 65535 and a string Code. An
  // extra key fails the size check above.
  if (!p || !c || p->isString || !c->isString || p->number < 0 || p->number > 65535) return false;
  *port = p->number;
  *code = c->text;
  return true;
}

bool parseBookmarkBody(std::string_view body, i32* slot, i32* page) {
  std::vector<JsonMember> members;
  if (!parseFlatObject(body, &members) || members.size() != 2) return false;
  const JsonMember* k = member(members, "bookmarkIndex");
  const JsonMember* v = member(members, "pageIndex");
  if (!k || !v || k->isString || v->isString) return false;
  // Page -1 is allowed; it is the value a never-set slot reads as.
  if (k->number < 0 || k->number > 2 || v->number < -1 || v->number > 1000000) return false;
  *slot = i32(k->number);
  *page = i32(v->number);
  return true;
}

std::string accessTokenFromCookie(std::string_view header) {
  while (!header.empty()) {
    u64 semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.substr(0, 13) == "access_token=") {
      std::string_view value = part.substr(13);
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      return std::string(value);
    }
  }
  return {};
}

static bool base64Decode(std::string_view in, std::string* out) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out->clear();
  u32 bits = 0, count = 0;
  for (char c : in) {
    // Decoding stops at the first '=', and bits that do not fill a whole byte are dropped. Only
    // the low count+8 bits are ever read, so the high bits lost by shifting do no harm.
    if (c == '=') break;
    const char* at = c ? strchr(kAlphabet, c) : nullptr;
    if (!at) return false;
    bits = bits << 6 | u32(at - kAlphabet);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out->push_back(char((bits >> count) & 0xFF));
    }
  }
  return true;
}

bool parseBasicAuthorization(std::string_view header, std::string* user, std::string* password) {
  if (header.size() > 1024 || header.substr(0, 6) != "Basic ") return false;
  std::string decoded;
  if (!base64Decode(header.substr(6), &decoded)) return false;
  // The split is at the first colon, so a password may contain colons while a user name cannot.
  // For example, "Basic dTpw" gives user "u" and password "p".
  u64 colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  *user = decoded.substr(0, colon);
  *password = decoded.substr(colon + 1);
  return true;
}

bool loopbackRedirect(std::string_view uri, u32* port) {
  static const char* const kHosts[] = {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"};
  for (const char* host : kHosts) {
    u64 length = strlen(host);
    if (uri.size() < length || uri.compare(0, length, host) != 0) continue;
    u64 at = length, value = 0, digits = 0;
    while (at < uri.size() && uri[at] >= '0' && uri[at] <= '9' && digits < 6) value = value * 10 + u64(uri[at++] - '0'), ++digits;
    bool ends = at == uri.size() || uri[at] == '/';
    if (digits == 0 || digits > 5 || value == 0 || value > 65535 || !ends) return false;
    // The whole URI, not just the host, must be free of control bytes, spaces, quotes, angle
    // brackets and backslashes.
    if (hasControl(uri) || uri.find_first_of(" \"'<>\\") != std::string_view::npos) return false;
    *port = u32(value);
    return true;
  }
  return false;
}

bool userNameAllowed(std::string_view name) {
  return !name.empty() && name.size() <= kMaxUserNameBytes && validUtf8(name) && !hasControl(name) &&
         name.find_first_of("\"\\:") == std::string_view::npos;
}

// ---- Leaving ----

static std::string number(f64 value) {
  char text[64];
  // Six significant digits. For example, highBytes of 1234567 becomes 1.23457 after the division
  // by a million.
  snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string libraryListReply(const std::vector<ListEntry>& entries) {
  std::string out = "[";
  for (u64 i = 0; i < entries.size(); ++i) {
    const ListEntry& e = entries[i];
    if (i) out += ",";
    // e.name goes into the JSON unescaped. Only the title passes through listTitle.
    out += "{\"name\":\"" + e.name + "\",\"title\":\"" + listTitle(e.title) + "\",\"htw\":" + number(e.heightToWidth) +
           ",\"high\":" + number(f64(e.highBytes) / 1e6) + ",\"low\":" + number(f64(e.lowBytes) / 1e6) + "}";
  }
  return out + "]";
}

std::string bookmarksReply(const i32 slots[3]) {
  char text[48];
  snprintf(text, sizeof text, "[%d,%d,%d]", slots[0], slots[1], slots[2]);
  return text;
}

std::string signInReply(std::string_view name, std::string_view token) {
  return "{\"name\":\"" + std::string(name) + "\",\"accessToken\":\"" + std::string(token) + "\"}";
}

// The longest prefix of valid UTF-8 characters, each invalid byte replaced by `bad`.
static std::string repairUtf8(std::string_view text, const char* bad) {
  std::string out;
  u64 i = 0;
  while (i < text.size()) {
    u8 c = u8(text[i]);
    u32 length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // A byte that starts no complete valid sequence is replaced by `bad`, and scanning moves on
    // one byte. For example, "\xC3(" becomes bad followed by "(".
    if (length && i + length <= text.size() && validUtf8(text.substr(i, length))) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += bad;
      ++i;
    }
  }
  return out;
}

std::string listTitle(std::string_view title) {
  std::string repaired = repairUtf8(title, " "), out;
  for (char c : repaired) {
    // Quotes and backslashes become U+201D, and controls become spaces, so the title fits inside a
    // JSON string with no escapes at all.
    if (c == '"' || c == '\\') out += "\xE2\x80\x9D";  // a right double quotation mark
    else if (u8(c) < 0x20 || c == 0x7F) out += ' ';
    else out += c;
  }
  return out;
}

// Cut at a character boundary at or before `limit` bytes.
static std::string cutUtf8(const std::string& text, u64 limit) {
  if (text.size() <= limit) return text;
  u64 end = limit;
  while (end > 0 && (u8(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string bookNameFromPath(std::string_view relativePath) {
  // 1. Folders and the stem, joined.
  std::string joined;
  u64 slash = relativePath.rfind('/');
  std::string_view folders = slash == std::string_view::npos ? std::string_view() : relativePath.substr(0, slash);
  std::string_view file = slash == std::string_view::npos ? relativePath : relativePath.substr(slash + 1);
  u64 dot = file.rfind('.');
  // A leading dot is not an extension: ".hidden" keeps its full stem. For example,
  // "Authors/Smith/Book.one.epub" gives stem "Book.one" and joined "Authors - Smith - Book.one".
  std::string_view stem = dot == std::string_view::npos || dot == 0 ? file : file.substr(0, dot);
  for (char c : folders) joined += c == '/' ? std::string(" - ") : std::string(1, c);
  if (!joined.empty()) joined += " - ";
  joined += stem;
  // 2. Nothing the reader's parser or its file system could trip on.
  std::string repaired = repairUtf8(joined, "_"), safe;
  for (char c : repaired) {
    bool bad = u8(c) < 0x20 || c == 0x7F || c == '"' || c == '\\' || c == '/';
    // Runs of dots collapse to one, so "a...b" becomes "a.b".
    if (c == '.' && !safe.empty() && safe.back() == '.') continue;  // no ".."
    safe += bad ? '_' : c;
  }
  // A name that would be empty or start with '.' is prefixed with '_', so ".hidden" becomes
  // "_.hidden".
  if (safe.empty() || safe[0] == '.') safe.insert(safe.begin(), '_');
  return cutUtf8(safe, 200);
}

std::string percentEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    u8 b = u8(c);
    bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
                 b == '.' || b == '~';
    // Only URI unreserved characters pass unchanged. Every other byte becomes %XX in upper-case
    // hex: a space becomes "%20", and "é" becomes "%C3%A9".
    if (plain) out += c;
    else out += '%', out += kHex[b >> 4], out += kHex[b & 15];
  }
  return out;
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string xmlEscape(std::string_view text) {
  // Characters XML 1.0 cannot hold at all are dropped.
  std::string out;
  for (char c : repairUtf8(text, "?")) {
    // Invalid UTF-8 bytes first become '?'. Then controls below 0x20, other than tab, newline and
    // carriage return, are dropped; 0x7F is kept.
    if (u8(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    if (c == '"') out += "&quot;";
    else if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}
