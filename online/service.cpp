// Where the book service is: the configuration file, --service, and the
// rules for book names that travel in paths and come back as file names.
#include "online/online.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static constexpr char kDefaultClientId[] = "vadovarede";
static constexpr char kAuthorizePath[] = "o/oauth2/v2/auth";
// A configuration file is a few lines; anything larger is not one.
static constexpr u64 kMaxConfigBytes = 64 * 1024;

// A relative XDG_CONFIG_HOME is ignored, and with HOME unset too the path becomes
// "/.config/vadovarede/service.conf".
char* serviceConfigPath(Arena* arena) {
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return formatToArena(arena, "%s/vadovarede/service.conf", config);
  const char* home = getenv("HOME");
  return formatToArena(arena, "%s/.config/vadovarede/service.conf", home ? home : "");
}

// ---- Addresses ----

static bool startsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Copies the whole string with its NUL or nothing at all: capacity counts the NUL, so a 128-byte
// field takes at most 127 bytes, and on false the field keeps what it held.
static bool copyField(char* to, u32 capacity, const char* from) {
  size_t length = strlen(from);
  if (length >= capacity) return false;
  memcpy(to, from, length + 1);
  return true;
}

// An https address with a host; the reason when it is not one.
static const char* checkAddress(const char* address) {
  if (!startsWith(address, "https://")) return "it does not start with https://";
  const char* host = address + 8;
  if (!*host || *host == '/' || *host == ':') return "it names no host";
  for (const char* c = address; *c; ++c)
    if (u8(*c) <= 0x20 || *c == 0x7F) return "it holds a space or a control character";
  return nullptr;
}

static const char* setEndpoint(ServiceConfig* service, const char* address) {
  if (const char* wrong = checkAddress(address)) return wrong;
  size_t length = strlen(address);
  // Paths are relative to the endpoint, so it ends in exactly one "/".
  bool slash = address[length - 1] == '/';
  const char* host = address + 8;
  if (!slash && !strchr(host, '/') && length + 1 < sizeof service->endpoint) {
    memcpy(service->endpoint, address, length);
    service->endpoint[length] = '/';
    service->endpoint[length + 1] = 0;
    return nullptr;
  }
  if (!slash) return "it must end with \"/\"";
  return copyField(service->endpoint, sizeof service->endpoint, address) ? nullptr : "it is too long";
}

// Only empty fields are filled. The endpoint holds at most 479 bytes, so endpoint plus the 16-byte
// sign-in path is at most 495 bytes and always fits the 511-byte authorize field.
static void fillDefaults(ServiceConfig* service) {
  if (!service->clientId[0]) copyField(service->clientId, sizeof service->clientId, kDefaultClientId);
  if (!service->authorize[0] && service->endpoint[0])
    snprintf(service->authorize, sizeof service->authorize, "%s%s", service->endpoint, kAuthorizePath);
}

const char* serviceFromAddress(const char* address, ServiceConfig* service) {
  // Built in a local record so that *service changes only on success; authorize and client id come
  // only from the defaults here.
  ServiceConfig taken{};
  if (!address) return "no address was given";
  if (const char* wrong = setEndpoint(&taken, address)) return wrong;
  fillDefaults(&taken);
  *service = taken;
  return nullptr;
}

// ---- The file ----

static char* trim(char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  // Trailing '\r' is cut as well, so files with CRLF line ends read like LF ones.
  char* end = text + strlen(text);
  while (end > text && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) *--end = 0;
  return text;
}

// One "key = value" line into the record; the reason when it cannot be.
static const char* takeLine(ServiceConfig* service, char* line) {
  // Only the first "=" splits, so a value may itself hold "=".
  char* equals = strchr(line, '=');
  if (!equals) return "it is not of the form \"key = value\"";
  *equals = 0;
  char* key = trim(line);
  char* value = trim(equals + 1);
  // A key given twice takes its last value, since each setter overwrites the field.
  if (strcmp(key, "endpoint") == 0) return setEndpoint(service, value);
  if (strcmp(key, "authorize") == 0) {
    if (const char* wrong = checkAddress(value)) return wrong;
    return copyField(service->authorize, sizeof service->authorize, value) ? nullptr : "it is too long";
  }
  if (strcmp(key, "client-id") == 0) {
    // An empty client-id is accepted and leaves the field empty, so fillDefaults later puts the
    // default in.
    for (const char* c = value; *c; ++c)
      if (u8(*c) <= 0x20 || *c == 0x7F || *c == '&' || *c == '#') return "the client id holds a character it may not";
    return copyField(service->clientId, sizeof service->clientId, value) ? nullptr : "it is too long";
  }
  if (strcmp(key, "ca-file") == 0) {
    if (value[0] != '/') return "the CA file must be given by its absolute path";
    return copyField(service->caFile, sizeof service->caFile, value) ? nullptr : "it is too long";
  }
  return "the key is not one of endpoint, authorize, client-id, ca-file";
}

// The whole file, NUL-terminated, in the arena; null and errno when it cannot be read.
static char* readSmallFile(Arena* arena, const char* path, u64* size) {
  // Non-blocking: a FIFO in the file's place must not hold the program.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat info;
  // A FIFO or directory fails S_ISREG and is reported as EINVAL, which the caller turns into "it
  // is not a regular file"; a file over 64 KiB gets EFBIG.
  int problem = fstat(fd, &info) != 0 ? errno : !S_ISREG(info.st_mode) ? EINVAL : u64(info.st_size) > kMaxConfigBytes ? EFBIG : 0;
  if (problem) {
    close(fd);
    errno = problem;
    return nullptr;
  }
  char* text = static_cast<char*>(arenaAlloc(arena, u64(info.st_size) + 1, 1));
  u64 have = 0;
  // Stops at end of file or on an error, so a file that shrank after fstat yields fewer bytes; the
  // NUL goes after what was actually read.
  while (have < u64(info.st_size)) {
    ssize_t n = read(fd, text + have, u64(info.st_size) - have);
    if (n <= 0) break;
    have += u64(n);
  }
  close(fd);
  text[have] = 0;
  *size = have;
  return text;
}

char* readServiceConfig(Arena* messages, const char* path, ServiceConfig* service) {
  *service = {};
  Arena scratch{};
  u64 size = 0;
  char* text = path ? readSmallFile(&scratch, path, &size) : nullptr;
  if (!text) {
    int error = errno;
    arenaRelease(&scratch);
    // A missing file or missing folder is not an error: null with nothing configured.
    if (!path || error == ENOENT || error == ENOTDIR) return nullptr;
    return formatToArena(messages, "The book service's configuration\n%s\ncannot be read: %s.", path,
                         error == EINVAL ? "it is not a regular file" : strerror(error));
  }
  ServiceConfig read{};
  char* message = nullptr;
  if (const char* nul = static_cast<const char*>(memchr(text, 0, size))) {
    u32 line = 1;
    for (const char* c = text; c < nul; ++c) line += *c == '\n';
    message = formatToArena(messages, "The book service's configuration\n%s\ncannot be used: line %u: it holds a NUL byte.",
                            path, line);
  }
  u32 number = 0;
  // Lines are split in place at each "\n", and blank and comment lines are counted too, so the
  // reported number matches the file's own lines. The first bad line stops the loop.
  for (char* line = text; line && !message;) {
    char* next = strchr(line, '\n');
    if (next) *next++ = 0;
    ++number;
    char* content = trim(line);
    if (*content && *content != '#')
      if (const char* wrong = takeLine(&read, content))
        message = formatToArena(messages, "The book service's configuration\n%s\ncannot be used: line %u: %s.", path,
                                number, wrong);
    line = next;
  }
  // A file holding only comments configures nothing and is fine; one setting other keys without an
  // endpoint is refused.
  if (!message && !read.endpoint[0] && (read.authorize[0] || read.clientId[0] || read.caFile[0]))
    message = formatToArena(messages, "The book service's configuration\n%s\nnames no endpoint.", path);
  if (!message) {
    fillDefaults(&read);
    *service = read;
  }
  arenaRelease(&scratch);
  return message;
}

// ---- Names ----

char* encodeNameForPath(Arena* arena, const char* name) {
  size_t length = strlen(name);
  // Each byte becomes at most three, so length * 3 + 1 always suffices: "a b" becomes "a%20b".
  char* out = static_cast<char*>(arenaAlloc(arena, length * 3 + 1, 1));
  char* o = out;
  for (const u8* c = reinterpret_cast<const u8*>(name); *c; ++c) {
    bool plain = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '-' ||
                 *c == '.' || *c == '_' || *c == '~';
    if (plain) {
      *o++ = char(*c);
    } else {
      static const char hex[] = "0123456789ABCDEF";
      *o++ = '%', *o++ = hex[*c >> 4], *o++ = hex[*c & 15];
    }
  }
  *o = 0;
  return out;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
static bool isUtf8(const u8* s) {
  while (*s) {
    u32 c = *s;
    // C0, C1 and F5 to FF never lead a sequence, and a stray continuation byte 80 to BF lands in
    // the same refused class.
    u32 extra = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 9;
    if (extra == 9) return false;
    // Two-byte overlong forms are already excluded by the C2 lower bound, which is why the value
    // checks below apply only to three- and four-byte sequences.
    u32 lowest = extra == 2 ? 0x800 : 0x10000;
    u32 value = c & (0x3F >> extra);
    for (u32 i = 1; i <= extra; ++i) {
      // The terminating NUL fails this test, so the loop never reads past the string's end.
      if ((s[i] & 0xC0) != 0x80) return false;
      value = value << 6 | (s[i] & 0x3F);
    }
    if (extra >= 2 && (value < lowest || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)) return false;
    s += extra + 1;
  }
  return true;
}

bool isSafeBookName(const char* name) {
  if (!name) return false;
  size_t length = strlen(name);
  if (length == 0 || length > 255 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  for (const u8* c = reinterpret_cast<const u8*>(name); *c; ++c)
    if (*c < 0x20 || *c == 0x7F || *c == '/') return false;
  return isUtf8(reinterpret_cast<const u8*>(name));
}
