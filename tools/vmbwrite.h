// Writing ".vmb" containers as a stream: strings first, then each page record
// as it is encoded, then cover, atlas, contents and page table, and finally
// the header with their offsets. Used by vmbpack and by the tests that build
// containers to read back.
#pragma once

#include "base/base.h"
#include "books/container.h"

#include <cstdio>
#include <string>
#include <vector>

struct PackedLayer {
  u32 kind;          // LayerKind
  u16 dotsPerInch;   // written for kinds 0 and 1
  u8 colour[4];      // written for kinds 1 and 2
  std::vector<u8> image;  // one JPEG XL image
};

struct PackedPage {
  u8 paperColour[4];
  u8 layerCount;     // written as is; the reader accepts 1 or 2
  PackedLayer layers[2];
};

struct PackedContentsEntry {
  std::string name;
  u32 pageIndex;
};

struct VmbWriter {
  FILE* file;
  u64 position;
  std::vector<u64> pageOffsets;
  BookHeader header;  // filled by the caller; offsets and counts by the writer
  bool failed;        // any write came up short
  int error;          // errno of the first failed write or close; 0 when none
  bool sync;          // set by the caller: the data reaches the disk before vmbFinish returns
};

// Creates the file and writes the magic, a placeholder header and the strings.
bool vmbBegin(VmbWriter* writer, const char* path, const char* firstString, const char* title,
              const char* thirdString);
// The same over a file the caller opened; vmbFinish closes it.
bool vmbBeginFile(VmbWriter* writer, FILE* file, const char* firstString, const char* title,
                  const char* thirdString);
void vmbAddPage(VmbWriter* writer, const PackedPage& page);
// Writes the cover, the atlas, the contents and the page table, then the
// header; closes the file. False when any write failed.
bool vmbFinish(VmbWriter* writer, const std::vector<u8>& cover, const std::vector<u8>& atlas,
               const std::vector<PackedContentsEntry>& contents);

// A whole book in one call, the way the tests and benchmarks write theirs.
struct BookToWrite {
  BookHeader header;       // no page size at all (both zero) becomes 14 x 20
  std::string firstString, title, thirdString;
  std::vector<PackedPage> pages;
  u32 pageCount;           // 0: the pages once each; else this many, the pages in turn
  std::vector<u8> cover, atlas;
  std::vector<PackedContentsEntry> contents;
};
bool vmbWriteBook(const char* path, const BookToWrite& book);

// Little-endian appends for building container bytes by hand.
void putU8(std::vector<u8>* out, u8 value);
void putU16(std::vector<u8>* out, u16 value);
void putU32(std::vector<u8>* out, u32 value);
void putU64(std::vector<u8>* out, u64 value);
void putF32(std::vector<u8>* out, f32 value);
void putString(std::vector<u8>* out, const char* text);
void putChunk(std::vector<u8>* out, const std::vector<u8>& bytes);
std::vector<u8> headerBytes(const BookHeader& header);
std::vector<u8> pageRecordBytes(const PackedPage& page);
