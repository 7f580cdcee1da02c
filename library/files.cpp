// The byte layouts of "settings", "library" and "online-library", their
// readers (over the whole file in memory, with a sticky end-of-data flag) and
// their atomic writes.
#include "library/files.h"

#include "library/storage.h"

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A file of ours larger than this is not ours: it is refused rather than read.
static constexpr u64 kMaxFileBytes = 256ull << 20;
// name, label and title counts plus the ratio: the least one library entry takes.
static constexpr u64 kMinEntryBytes = 16;

// ---- Reading bytes ----

struct ByteReader {
  const u8* bytes;
  u64 size;
  u64 position;
  u8 endOfData;  // sticky: set by a short read; reads then yield zeros
};

static u64 bytesLeft(const ByteReader* r) { return r->size - r->position; }

static void readBytes(ByteReader* r, void* out, u64 count) {
  u64 got = count <= bytesLeft(r) ? count : bytesLeft(r);
  if (got) memcpy(out, r->bytes + r->position, got);
  memset(static_cast<u8*>(out) + got, 0, count - got);
  r->position += got;
  if (got < count) r->endOfData = 1;
}

static u64 readUnsigned(ByteReader* r, u32 size) {
  u8 b[8];
  readBytes(r, b, size);
  u64 value = 0;
  for (u32 i = size; i > 0; --i) value = (value << 8) | b[i - 1];
  return value;
}

static u8 readU8(ByteReader* r) { return u8(readUnsigned(r, 1)); }
static u32 readU32(ByteReader* r) { return u32(readUnsigned(r, 4)); }
static u64 readU64(ByteReader* r) { return readUnsigned(r, 8); }
static i32 readI32(ByteReader* r) { return i32(readU32(r)); }

static f32 readF32(ByteReader* r) {
  u32 bits = readU32(r);
  f32 value;
  memcpy(&value, &bits, 4);
  return value;
}

// Null for no string: a count over the limit (its bytes stay unread) or a
// short read; "" for count 0.
static char* readString(ByteReader* r, Arena* arena) {
  u32 count = readU32(r);
  if (count > kMaxFileStringBytes) return nullptr;
  if (count > bytesLeft(r)) {  // decided before allocating for a corrupted count
    r->position = r->size;
    r->endOfData = 1;
    return nullptr;
  }
  char* text = static_cast<char*>(arenaAlloc(arena, u64(count) + 1, 1));
  readBytes(r, text, count);
  return text;
}

// ---- Writing bytes ----

struct ByteWriter {
  u8* bytes;  // exactly sized beforehand
  u64 position;
};

static void writeBytes(ByteWriter* w, const void* data, u64 count) {
  if (count) memcpy(w->bytes + w->position, data, count);
  w->position += count;
}

static void writeUnsigned(ByteWriter* w, u64 value, u32 size) {
  for (u32 i = 0; i < size; ++i) w->bytes[w->position++] = u8(value >> (8 * i));
}

static void writeF32(ByteWriter* w, f32 value) {
  u32 bits;
  memcpy(&bits, &value, 4);
  writeUnsigned(w, bits, 4);
}

static u64 stringBytes(const char* text) { return text ? strlen(text) : 0; }

static void writeString(ByteWriter* w, const char* text) {
  u64 count = stringBytes(text);
  writeUnsigned(w, count, 4);
  writeBytes(w, text, count);
}

// ---- Settings ----

constexpr u64 kWindowPlacementBytes = 4 * 4 + 3;

static_assert(offsetof(Settings, accessToken) == offsetof(Settings, userName) + sizeof(Settings::userName) &&
                  sizeof(Settings::userName) + sizeof(Settings::accessToken) == kAccountBytes,
              "the account fields are copied and cleared as one block");

Settings defaultSettings() { return Settings{}; }

void releaseSettings(Settings* settings) {
  free(settings->booksFolder);
  settings->booksFolder = nullptr;
}

// Copies at most limit bytes, stopping at a zero byte; absent gives "".
static void copyAccountField(char* field, const char* text, u32 limit) {
  u32 n = 0;
  while (text && n < limit && text[n]) ++n;
  if (n) memcpy(field, text, n);
  field[n] = 0;
}

// Values the rest of the program indexes or divides by stay in their range.
static void keepInRange(Settings* s) {
  if (s->pointerMode < 0 || s->pointerMode >= kPointerModeCount) s->pointerMode = 0;
  if (s->defaultDirection != 0 && s->defaultDirection != 1) s->defaultDirection = 0;
  if (!std::isfinite(s->coverSize)) s->coverSize = 0.5f;
  const WindowPlacement& w = s->window;
  if (w.width <= 0 || w.height <= 0 || w.width > 65535 || w.height > 65535 || w.x < -65535 || w.x > 65535 ||
      w.y < -65535 || w.y > 65535)
    s->window = {};
  s->coverSize = s->coverSize < 0 ? 0 : s->coverSize > 1 ? 1 : s->coverSize;
}

Settings settingsFromBytes(const u8* bytes, u64 size, u8* damaged) {
  Settings s = defaultSettings();
  ByteReader r{bytes, bytes ? size : 0, 0, 0};
  // 1. Version: only 1 and 2 are known.
  u32 version = readU32(&r);
  if (r.endOfData || (version != 1 && version != 2)) {
    if (damaged) *damaged = 1;
    return s;
  }
  // 2. Flags and numbers; version 1 has no direction.
  s.sidebarHidden = readU8(&r) != 0;
  s.scrollToZoom = readU8(&r) != 0;
  s.followPageTurn = readU8(&r) != 0;
  s.pointerMode = readI32(&r);
  s.defaultDirection = version == 2 ? readI32(&r) : 0;
  s.coverSize = readF32(&r);
  // 3. The books folder. A length at or over the limit means none, and the
  //    reader stays in front of those bytes; a cut-off one means none too.
  //    Length 0 is how a missing folder is written: it reads back as none,
  //    never as "", which would make the current folder the user's.
  u64 length = readU64(&r);
  if (!r.endOfData && length == 0) {
    // no folder
  } else if (!r.endOfData && length < kMaxBooksFolderBytes && length <= bytesLeft(&r)) {
    s.booksFolder = static_cast<char*>(calloc(length + 1, 1));
    if (s.booksFolder) memcpy(s.booksFolder, r.bytes + r.position, length);
    r.position += length;
  } else if (!r.endOfData && length < kMaxBooksFolderBytes) {
    r.position = r.size;
    r.endOfData = 1;
  }
  // 4. The account, cut to the fields' sizes.
  Arena scratch{};
  copyAccountField(s.userName, readString(&r, &scratch), kUserNameBytes);
  copyAccountField(s.accessToken, readString(&r, &scratch), kAccessTokenBytes);
  arenaRelease(&scratch);
  // 5. The window's placement; files written before it have none.
  WindowPlacement& w = s.window;
  w.x = readI32(&r), w.y = readI32(&r), w.width = readI32(&r), w.height = readI32(&r);
  w.positioned = readU8(&r) != 0, w.maximised = readU8(&r) != 0, w.fullScreen = readU8(&r) != 0;
  if (r.endOfData) w = {};
  keepInRange(&s);
  if (damaged) *damaged = r.endOfData;
  return s;
}

u8* bytesFromSettings(Arena* arena, const Settings* s, u64* size) {
  u64 folder = stringBytes(s->booksFolder);
  u64 name = strnlen(s->userName, kUserNameBytes);
  u64 token = strnlen(s->accessToken, kAccessTokenBytes);
  *size = 35 + folder + name + token + kWindowPlacementBytes;
  ByteWriter w{static_cast<u8*>(arenaAlloc(arena, *size, 8)), 0};
  writeUnsigned(&w, kSettingsVersion, 4);
  writeUnsigned(&w, s->sidebarHidden, 1);
  writeUnsigned(&w, s->scrollToZoom, 1);
  writeUnsigned(&w, s->followPageTurn, 1);
  writeUnsigned(&w, u32(s->pointerMode), 4);
  writeUnsigned(&w, u32(s->defaultDirection), 4);
  writeF32(&w, s->coverSize);
  writeUnsigned(&w, folder, 8);
  writeBytes(&w, s->booksFolder, folder);
  writeUnsigned(&w, name, 4);
  writeBytes(&w, s->userName, name);
  writeUnsigned(&w, token, 4);
  writeBytes(&w, s->accessToken, token);
  const WindowPlacement& p = s->window;
  for (i32 v : {p.x, p.y, p.width, p.height}) writeUnsigned(&w, u32(v), 4);
  for (u8 v : {p.positioned, p.maximised, p.fullScreen}) writeUnsigned(&w, v, 1);
  return w.bytes;
}

// Absent is healthy; any other failure to read is not.
static FileHealth healthOfRead(int error) { return error == 0 || error == ENOENT ? FileHealthy : FileUnreadable; }

Settings readSettings(FileHealth* health) {
  Arena scratch{};
  u8* bytes = nullptr;
  u64 size = 0;
  const int error = readWholeFileError(&scratch, storagePath(&scratch, kSettingsFileName), &bytes, &size);
  u8 damaged = 0;
  Settings s = error ? defaultSettings() : settingsFromBytes(bytes, size, &damaged);
  if (health) *health = damaged ? FileDamaged : healthOfRead(error);
  arenaRelease(&scratch);
  return s;
}

static char* writeMessage(Arena* messages, const char* what, const char* path, int error) {
  return formatToArena(messages, "The %s could not be saved to\n%s\n%s.\nThe previous file was kept.", what, path,
                       strerror(error));
}

char* writeSettings(Arena* messages, const Settings* settings) {
  Arena scratch{};
  u64 size = 0;
  u8* bytes = bytesFromSettings(&scratch, settings, &size);
  char* path = storagePath(&scratch, kSettingsFileName);
  // The file holds the access token: for the user's eyes only.
  int error = writeFileAtomically(path, bytes, size, 0600);
  char* message = error ? writeMessage(messages, "settings", path, error) : nullptr;
  arenaRelease(&scratch);
  return message;
}

// ---- Library list files ----

Library libraryFromBytes(const u8* bytes, u64 size) {
  Library list{};
  ByteReader r{bytes, bytes ? size : 0, 0, 0};
  readU32(&r);  // the version is not examined
  u32 count = readU32(&r);
  // Counted before allocating: a corrupted count must not reserve gigabytes.
  if (r.endOfData || count > bytesLeft(&r) / kMinEntryBytes) return {};
  if (count) list.entries = arenaPush<LibraryEntry>(&list.arena, count);
  for (u32 i = 0; i < count && !r.endOfData; ++i) {
    LibraryEntry* e = &list.entries[i];
    e->name = readString(&r, &list.arena);
    e->label = readString(&r, &list.arena);
    e->title = readString(&r, &list.arena);
    e->heightToWidth = readF32(&r);
  }
  // A short entry throws the whole list away.
  if (r.endOfData) {
    arenaRelease(&list.arena);
    return {};
  }
  list.count = count;
  return list;
}

u8* bytesFromLibrary(Arena* arena, const Library* list, u64* size) {
  *size = 8;
  for (u32 i = 0; i < list->count; ++i) {
    const LibraryEntry* e = &list->entries[i];
    *size += kMinEntryBytes + stringBytes(e->name) + stringBytes(e->label) + stringBytes(e->title);
  }
  ByteWriter w{static_cast<u8*>(arenaAlloc(arena, *size, 8)), 0};
  writeUnsigned(&w, kLibraryFileVersion, 4);
  writeUnsigned(&w, list->count, 4);
  for (u32 i = 0; i < list->count; ++i) {
    const LibraryEntry* e = &list->entries[i];
    writeString(&w, e->name);
    writeString(&w, e->label);
    writeString(&w, e->title);
    writeF32(&w, e->heightToWidth);
  }
  return w.bytes;
}

Library readLibraryFile(const char* fileName, FileHealth* health) {
  Arena scratch{};
  u8* bytes = nullptr;
  u64 size = 0;
  Library list{};
  const int error = readWholeFileError(&scratch, storagePath(&scratch, fileName), &bytes, &size);
  if (!error) list = libraryFromBytes(bytes, size);
  // An empty list is written as its 8 bytes: anything else that reads as none is damaged.
  const bool empty = size == 8 && !bytes[4] && !bytes[5] && !bytes[6] && !bytes[7];
  const bool damaged = !error && list.count == 0 && !empty;
  if (health) *health = damaged ? FileDamaged : healthOfRead(error);
  arenaRelease(&scratch);
  return list;
}

char* keepUnhealthyFile(Arena* messages, const char* fileName, const char* what, FileHealth health) {
  if (health == FileHealthy) return nullptr;
  Arena scratch{};
  char* path = storagePath(&scratch, fileName);
  char* message = nullptr;
  if (health == FileDamaged) {
    // The first free name: an earlier damaged file is not lost either.
    char* aside = formatToArena(&scratch, "%s.damaged", path);
    struct stat info;
    for (u32 n = 2; lstat(aside, &info) == 0 && n < 1000; ++n)
      aside = formatToArena(&scratch, "%s.damaged-%u", path, n);
    if (lstat(aside, &info) != 0 && rename(path, aside) == 0)
      message = formatToArena(messages, "The %s\n%s\nwas damaged. It was kept as\n%s\nand the defaults are used.",
                              what, path, aside);
    else
      health = FileUnreadable;
  }
  if (health == FileUnreadable)
    message = formatToArena(messages,
                            "The %s\n%s\ncannot be read. The defaults are used for now, and the file is left as it "
                            "is: it is not replaced when the program ends.",
                            what, path);
  arenaRelease(&scratch);
  return message;
}

char* writeLibraryFile(Arena* messages, const Library* list, const char* fileName) {
  Arena scratch{};
  u64 size = 0;
  u8* bytes = bytesFromLibrary(&scratch, list, &size);
  char* path = storagePath(&scratch, fileName);
  int error = writeFileAtomically(path, bytes, size, 0644);
  char* message = error ? writeMessage(messages, "library list", path, error) : nullptr;
  arenaRelease(&scratch);
  return message;
}

// ---- Whole files ----

bool readWholeFile(Arena* arena, const char* path, u8** bytes, u64* size) {
  return readWholeFileError(arena, path, bytes, size) == 0;
}

int readWholeFileError(Arena* arena, const char* path, u8** bytes, u64* size) {
  *bytes = nullptr;
  *size = 0;
  // Non-blocking: opening a FIFO for reading would wait for a writer for ever.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat info;
  int error = fstat(fd, &info) != 0 ? errno : !S_ISREG(info.st_mode) ? EINVAL : 0;
  if (!error && u64(info.st_size) > kMaxFileBytes) error = EFBIG;
  u64 total = error ? 0 : u64(info.st_size);
  u8* data = error ? nullptr : static_cast<u8*>(arenaAlloc(arena, total + 1, 8));
  u64 got = 0;
  while (!error && got < total) {
    ssize_t n = read(fd, data + got, total - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;  // the file shrank: read what is there
    got += u64(n);
  }
  close(fd);
  if (error) return error;
  *bytes = data;
  *size = got;
  return 0;
}

static int writeAll(int fd, const u8* bytes, u64 size) {
  u64 done = 0;
  while (done < size) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += u64(n);
  }
  return 0;
}

// The temporary name of one of our files written by process pid.
static const char* const kSavedFiles[] = {kSettingsFileName, kLibraryFileName, kOnlineLibraryFileName};
static constexpr char kSavingInfix[] = ".saving-";

// A crash or a full disk at any moment leaves either the old file or the new
// one under path, never a part of either: the new bytes reach the disk under
// a temporary name first and only a rename, which is atomic, puts them in place.
int writeFileAtomically(const char* path, const void* bytes, u64 size, u32 mode) {
  Arena scratch{};
  // One temporary name per process: two running copies never write into each other's.
  char* temporary = formatToArena(&scratch, "%s%s%d", path, kSavingInfix, int(getpid()));
  int error = 0;
  int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd < 0) error = errno;
  if (!error) error = writeAll(fd, static_cast<const u8*>(bytes), size);
  if (!error && fsync(fd) != 0) error = errno;
  if (fd >= 0 && close(fd) != 0 && !error) error = errno;
  if (!error && rename(temporary, path) != 0) error = errno;
  if (error) {
    if (fd >= 0) unlink(temporary);
    arenaRelease(&scratch);
    return error;
  }
  // The rename itself lasts once the folder's entry is on the disk.
  const char* slash = strrchr(path, '/');
  char* folder = slash ? formatToArena(&scratch, "%.*s", int(slash - path), path) : formatToArena(&scratch, ".");
  int dir = open(folder[0] ? folder : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  arenaRelease(&scratch);
  return 0;
}

// A name "<one of our files>.saving-<pid>" whose process is gone.
static bool isUnfinishedSave(const char* fileName) {
  for (const char* saved : kSavedFiles) {
    u64 length = strlen(saved), infix = strlen(kSavingInfix);
    if (strncmp(fileName, saved, length) != 0 || strncmp(fileName + length, kSavingInfix, infix) != 0) continue;
    const char* digits = fileName + length + infix;
    char* end = nullptr;
    long pid = strtol(digits, &end, 10);
    if (end == digits || *end || pid <= 0) return false;
    // A live process of that number may be another copy of the program writing now.
    return kill(pid_t(pid), 0) != 0 && errno == ESRCH;
  }
  return false;
}

void removeUnfinishedSaves() {
  Arena scratch{};
  char* folder = appDataFolder(&scratch);
  DIR* listing = opendir(folder);
  while (dirent* entry = listing ? readdir(listing) : nullptr)
    if (isUnfinishedSave(entry->d_name)) unlink(formatToArena(&scratch, "%s/%s", folder, entry->d_name));
  if (listing) closedir(listing);
  arenaRelease(&scratch);
}
