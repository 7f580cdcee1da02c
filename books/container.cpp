// Reading primitives of the ".vmb" container: sticky end-of-data reads, the
// header check, strings, chunks and page records.
#include "books/container.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- Layer kinds ----

u32 channelsForLayerKind(u32 kind) { return kind == LayerColour || kind == LayerPlainColour ? 4 : 1; }
bool layerKindHasResolution(u32 kind) { return kind == LayerColour || kind == LayerGreyscale; }
bool layerKindHasColour(u32 kind) { return kind == LayerGreyscale || kind == LayerBlackAndWhite; }

// ---- Reader ----

bool openBookReader(BookReader* reader, Arena* arena, const char* path) {
  *reader = {};
  reader->arena = arena;
  // Non-blocking, so that opening a FIFO returns at once instead of waiting
  // for a writer; a regular file reads the same either way.
  int fd = path ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  struct stat info;
  if (fd < 0) {
    reader->openError = path ? errno : ENOENT;
  } else if (fstat(fd, &info) != 0) {
    reader->openError = errno;
  } else if (S_ISDIR(info.st_mode)) {
    reader->openError = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    reader->openError = -1;
  } else {
    reader->file = fdopen(fd, "rb");
    if (!reader->file) reader->openError = errno;
  }
  if (!reader->file) {
    if (fd >= 0) close(fd);
    reader->failure = BookCannotOpen;
    reader->endOfData = 1;
    return false;
  }
  reader->size = u64(info.st_size);
  return true;
}

void closeBookReader(BookReader* reader) {
  if (reader->file) fclose(reader->file);
  reader->file = nullptr;
}

static u64 bytesLeft(const BookReader* reader) {
  return reader->position < reader->size ? reader->size - reader->position : 0;
}

// Reads up to size bytes; the rest of out is zeroed and a short read sets endOfData.
static bool readBytes(BookReader* reader, void* out, u64 size) {
  u64 got = reader->file && size ? fread(out, 1, size, reader->file) : 0;
  reader->position += got;
  if (got == size) return true;
  memset(static_cast<u8*>(out) + got, 0, size - got);
  reader->endOfData = 1;
  return false;
}

void seekBook(BookReader* reader, u64 position) {
  reader->position = position;
  // Past the end every read comes up short, so parking at the end is enough;
  // it also keeps huge corrupted offsets away from the signed seek.
  u64 target = position < reader->size ? position : reader->size;
  if (reader->file) fseeko(reader->file, off_t(target), SEEK_SET);
}

static void skipBytes(BookReader* reader, u64 count) {
  u64 left = bytesLeft(reader);
  seekBook(reader, count <= left ? reader->position + count : reader->size);
}

// Little-endian decoding from bytes, so the result does not depend on the host.
static u64 littleEndian(const u8* bytes, u32 size) {
  u64 value = 0;
  for (u32 i = size; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

static u64 readUnsigned(BookReader* reader, u32 size) {
  u8 bytes[8];
  readBytes(reader, bytes, size);
  return littleEndian(bytes, size);
}

u8 readU8(BookReader* reader) { return u8(readUnsigned(reader, 1)); }
u16 readU16(BookReader* reader) { return u16(readUnsigned(reader, 2)); }
u32 readU32(BookReader* reader) { return u32(readUnsigned(reader, 4)); }
u64 readU64(BookReader* reader) { return readUnsigned(reader, 8); }

static f32 f32FromBits(u32 bits) {
  f32 value;
  memcpy(&value, &bits, 4);
  return value;
}

// ---- Header ----

static BookHeader headerFromBytes(const u8* b) {
  BookHeader h;
  h.coverOffset = littleEndian(b + 0, 8);
  h.thumbnailOffset = littleEndian(b + 8, 8);
  h.contentsOffset = littleEndian(b + 16, 8);
  h.pageTableOffset = littleEndian(b + 24, 8);
  h.pageCount = u32(littleEndian(b + 32, 4));
  h.contentsCount = u32(littleEndian(b + 36, 4));
  h.thumbnailCellWidth = u32(littleEndian(b + 40, 4));
  h.thumbnailCellHeight = u32(littleEndian(b + 44, 4));
  h.partialContents = u32(littleEndian(b + 48, 4));
  h.direction = i32(u32(littleEndian(b + 52, 4)));
  h.pageWidth = f32FromBits(u32(littleEndian(b + 56, 4)));
  h.pageHeight = f32FromBits(u32(littleEndian(b + 60, 4)));
  return h;
}

// Another version keeps the name and changes the three digits after it.
static bool looksLikeOtherVersion(const u8* magic) {
  const u32 nameSize = kBookMagicSize - 3;
  if (memcmp(magic, kBookMagic, nameSize) != 0) return false;
  for (u32 i = nameSize; i < kBookMagicSize; ++i)
    if (magic[i] < '0' || magic[i] > '9') return false;
  return true;
}

static bool validPageSide(f32 side) { return side > 0.0f && std::isfinite(side); }

static BookHeader refuseHeader(BookReader* reader, BookFailure failure) {
  reader->endOfData = 1;
  if (!reader->failure) reader->failure = failure;
  return {};
}

BookHeader readBookHeader(BookReader* reader) {
  // 1. The magic; a short one counts as a mismatch.
  u8 magic[kBookMagicSize];
  readBytes(reader, magic, kBookMagicSize);
  if (memcmp(magic, kBookMagic, kBookMagicSize) != 0)
    return refuseHeader(reader, looksLikeOtherVersion(magic) ? BookOtherVersion : BookNotABook);
  // 2. The header and its limits.
  u8 bytes[64];
  readBytes(reader, bytes, sizeof bytes);
  BookHeader header = headerFromBytes(bytes);
  bool accepted = !reader->endOfData && header.pageCount <= kMaxBookPages &&
                  header.contentsCount <= kMaxContentsEntries && header.direction <= 1;
  if (!accepted) return refuseHeader(reader, BookBadHeader);
  // 3. A page without a size draws nothing anywhere.
  if (!validPageSide(header.pageWidth) || !validPageSide(header.pageHeight))
    return refuseHeader(reader, BookBadPageSize);
  return header;
}

const char* bookFailureMessage(Arena* arena, const BookReader* reader, const char* path) {
  switch (reader->failure) {
    case BookCannotOpen:
      return formatToArena(arena, "cannot open %s: %s", path,
                           reader->openError > 0 ? strerror(reader->openError) : "not a regular file");
    case BookOtherVersion: return formatToArena(arena, "%s\nrequires a newer version of this app.", path);
    case BookNotABook: return formatToArena(arena, "%s\nis not a book.", path);
    case BookBadPageSize: return formatToArena(arena, "%s\nis damaged: its page size is not a positive number.", path);
    default: return nullptr;
  }
}

// ---- Strings and chunks ----

char* readString(BookReader* reader) {
  u32 count = readU32(reader);
  if (count > kMaxStringBytes) return nullptr;  // its bytes stay unread, on purpose
  if (count > bytesLeft(reader)) {
    // Would come up short anyway; decided before allocating for a corrupted count.
    skipBytes(reader, count);
    reader->endOfData = 1;
    return nullptr;
  }
  char* text = static_cast<char*>(arenaAlloc(reader->arena, u64(count) + 1, 1));
  if (!readBytes(reader, text, count)) return nullptr;
  text[count] = 0;
  return text;
}

Chunk readChunk(BookReader* reader) {
  u32 count = readU32(reader);
  // A count beyond the file is refused like a failed allocation: a corrupted
  // count must not reserve gigabytes.
  if (count > bytesLeft(reader)) {
    skipBytes(reader, count);
    reader->endOfData = 1;
    return {};
  }
  Chunk chunk{static_cast<u8*>(arenaAlloc(reader->arena, count, 1)), count};
  readBytes(reader, chunk.bytes, count);
  return chunk;
}

// ---- Page records ----

static void readColour(BookReader* reader, f32 colour[4]) {
  for (u32 c = 0; c < 4; ++c) colour[c] = f32(readU8(reader)) / 255.0f;
}

static void readLayer(BookReader* reader, LayerRecord* layer) {
  layer->kind = readU8(reader);
  if (layerKindHasResolution(layer->kind)) layer->resolution = f32(readU16(reader)) / 2.54f;
  if (layerKindHasColour(layer->kind)) readColour(reader, layer->colour);
  layer->image = readChunk(reader);
}

PageRecord readPageRecord(BookReader* reader, u32 index) {
  PageRecord page{};
  // 1. Header, then the page's entry in the offset table.
  BookHeader header = readBookHeader(reader);
  // An index past the table would read an unrelated offset from whatever follows it.
  if (index >= header.pageCount) reader->endOfData = 1;
  if (!reader->endOfData) {
    seekBook(reader, header.pageTableOffset + 8 * u64(index));
    seekBook(reader, readU64(reader));
  }
  // 2. Paper colour and layer count, then the layers.
  u32 count = 0;
  if (!reader->endOfData) {
    readColour(reader, page.paperColour);
    count = readU8(reader);
  }
  if (count >= 1 && count <= 2) {
    for (u32 i = 0; i < count; ++i) readLayer(reader, &page.layers[i]);
    page.layerCount = count;
  }
  // 3. A failed page carries nothing.
  if (reader->endOfData || page.layerCount == 0) {
    page = {};
    page.failed = 1;
  }
  return page;
}
