// The ".vmb" book container: its byte layout and the reading primitives that
// opening a book, the page loader, the thumbnail builder and the cover worker
// share. Each of them opens the file itself with openBookReader, checks the
// header with readBookHeader, seeks to what it needs and closes the file.
#pragma once

#include "base/base.h"

#include <cstdio>

// The 16 bytes every container starts with (no terminator in the file).
constexpr char kBookMagic[] = "VellumarkBook003";
constexpr u32 kBookMagicSize = 16;
constexpr u64 kBookHeaderEnd = 80;     // magic + header; the three strings follow
constexpr u32 kMaxBookPages = 5000;
constexpr u32 kMaxContentsEntries = 100;
constexpr u32 kMaxStringBytes = 1000000; // a longer string reads as no string

// Follows the magic; 64 bytes, little-endian, in this order on disk.
struct BookHeader {
  u64 coverOffset;
  u64 thumbnailOffset;
  u64 contentsOffset;
  u64 pageTableOffset;
  u32 pageCount;            // at most 5000
  u32 contentsCount;        // at most 100
  u32 thumbnailCellWidth;   // 0: computed when the book is opened
  u32 thumbnailCellHeight;
  u32 partialContents;      // nonzero: entries at or after the last page are dimmed
  i32 direction;            // 0 left to right, 1 right to left; at most 1 as signed
  f32 pageWidth;            // book units
  f32 pageHeight;
};

enum LayerKind : u32 {
  LayerColour = 0,          // resolution; RGBA
  LayerGreyscale = 1,       // resolution, layer colour; 1 channel
  LayerBlackAndWhite = 2,   // layer colour; 1 channel
  LayerPlainColour = 3,     // RGBA
  LayerPlainGreyscale = 4,  // this and every value above: 1 channel
};

// Channels a layer of this kind decodes to: 4 (RGBA) or 1.
u32 channelsForLayerKind(u32 kind);
bool layerKindHasResolution(u32 kind);
bool layerKindHasColour(u32 kind);

// Why a reader gave up at the file or its header. Readers never tell the
// user themselves (they may run on a worker); the application thread turns
// the reason into a message (bookFailureMessage).
enum BookFailure : u32 {
  BookReadable = 0,
  BookCannotOpen,     // missing, a folder, unreadable, a symlink loop or not a regular file; openError says which
  BookOtherVersion,   // starts like a container of another version
  BookNotABook,       // starts like nothing this program reads
  BookBadHeader,      // counts or direction over their limits, or shorter than 64 bytes
  BookBadPageSize,    // page width or height 0, negative, infinite or not a number
};

// One reader per open file; files are never shared between threads.
struct BookReader {
  Arena* arena;   // strings and chunks go here (a task's own arena for workers)
  FILE* file;
  u64 size;       // file size when opened; reads never allocate past it
  u64 position;   // bytes consumed so far; a seek sets it
  u8 endOfData;   // sticky: set by a short read or a failed check; reads then yield zeros
  BookFailure failure;  // the first reason the file or header was refused
  i32 openError;        // errno of a failed open; -1 for a file that is not a regular file
};

// Opens a regular file for reading without ever blocking (a FIFO or device
// is refused, not waited on); false with failure and openError set otherwise.
bool openBookReader(BookReader* reader, Arena* arena, const char* path);
void closeBookReader(BookReader* reader);

// Reads and checks the magic and header. Any failure: all-zero header,
// endOfData and failure set; nothing is shown.
BookHeader readBookHeader(BookReader* reader);
// What to tell the user about a refused file, in the arena; null for a
// failure that is kept silent (a header over its limits).
const char* bookFailureMessage(Arena* arena, const BookReader* reader, const char* path);

void seekBook(BookReader* reader, u64 position);
u8 readU8(BookReader* reader);
u16 readU16(BookReader* reader);
u32 readU32(BookReader* reader);
u64 readU64(BookReader* reader);
// Null for no string (count over 1,000,000 or short read); "" for count 0.
char* readString(BookReader* reader);

struct Chunk {
  u8* bytes;  // in the reader's arena, unaligned; null when no chunk
  u32 size;
};
Chunk readChunk(BookReader* reader);

// ---- Page records ----

// A layer as stored: what the page loader decodes into textures.
struct LayerRecord {
  u32 kind;       // LayerKind
  f32 resolution; // dots per centimetre (kinds 0 and 1), else 0
  f32 colour[4];  // kinds 1 and 2, else 0
  Chunk image;    // one JPEG XL image
};

struct PageRecord {
  f32 paperColour[4];
  u32 layerCount;       // 1 or 2 when read; 0 when failed
  LayerRecord layers[2];
  u8 failed;            // layer count out of range or data ran out: all other fields zero
};

// Reads the header (with its checks), then page `index`'s record. The chunks
// land in the reader's arena; nothing is decoded.
PageRecord readPageRecord(BookReader* reader, u32 index);
