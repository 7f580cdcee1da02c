// The container writer: byte encoding and the streaming file layout.
#include "tools/vmbwrite.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

// ---- Byte encoding ----

static void putLittle(std::vector<u8>* out, u64 value, u32 size) {
  // Least significant byte first: value 0x0102 with size 2 appends 02 then 01.
  for (u32 i = 0; i < size; ++i) out->push_back(u8(value >> (8 * i)));
}

void putU8(std::vector<u8>* out, u8 value) { out->push_back(value); }
void putU16(std::vector<u8>* out, u16 value) { putLittle(out, value, 2); }
void putU32(std::vector<u8>* out, u32 value) { putLittle(out, value, 4); }
void putU64(std::vector<u8>* out, u64 value) { putLittle(out, value, 8); }

void putF32(std::vector<u8>* out, f32 value) {
  u32 bits;
  // memcpy copies the float's bit pattern unchanged, and it is then written as a little-endian
  // u32.
  memcpy(&bits, &value, 4);
  putU32(out, bits);
}

void putString(std::vector<u8>* out, const char* text) {
  // A null text writes length 0 and no bytes. Strings carry a 32-bit length prefix and no
  // terminating zero.
  u32 length = text ? u32(strlen(text)) : 0;
  putU32(out, length);
  out->insert(out->end(), text, text + length);
}

void putChunk(std::vector<u8>* out, const std::vector<u8>& bytes) {
  // A chunk is a u32 byte count followed by the bytes; the size is cast to u32.
  putU32(out, u32(bytes.size()));
  out->insert(out->end(), bytes.begin(), bytes.end());
}

// The field order is the format: four u64 offsets, six u32 values and two f32 values, 64 bytes in
// all. Readers depend on this exact order.
std::vector<u8> headerBytes(const BookHeader& h) {
  std::vector<u8> out;
  putU64(&out, h.coverOffset);
  putU64(&out, h.thumbnailOffset);
  putU64(&out, h.contentsOffset);
  putU64(&out, h.pageTableOffset);
  putU32(&out, h.pageCount);
  putU32(&out, h.contentsCount);
  putU32(&out, h.thumbnailCellWidth);
  putU32(&out, h.thumbnailCellHeight);
  putU32(&out, h.partialContents);
  putU32(&out, u32(h.direction));
  putF32(&out, h.pageWidth);
  putF32(&out, h.pageHeight);
  return out;
}

std::vector<u8> pageRecordBytes(const PackedPage& page) {
  // A record starts with the four paper-colour bytes and the layer count. Each layer then gives
  // its kind, an optional resolution, an optional colour and its image chunk.
  std::vector<u8> out(page.paperColour, page.paperColour + 4);
  putU8(&out, page.layerCount);
  // At most two layers are written because the array holds two, while the count byte is still
  // written as given.
  for (u32 i = 0; i < page.layerCount && i < 2; ++i) {
    const PackedLayer& layer = page.layers[i];
    putU8(&out, u8(layer.kind));
    if (layerKindHasResolution(layer.kind)) putU16(&out, layer.dotsPerInch);
    if (layerKindHasColour(layer.kind)) out.insert(out.end(), layer.colour, layer.colour + 4);
    putChunk(&out, layer.image);
  }
  return out;
}

// ---- Streaming ----

static void noteFailure(VmbWriter* writer) {
  // Only the first failure's errno is kept; later failures just keep failed set.
  if (!writer->failed) writer->error = errno;
  writer->failed = true;
}

static void writeBytes(VmbWriter* writer, const std::vector<u8>& bytes) {
  // Empty input is skipped, so no write is attempted for it.
  if (bytes.empty()) return;
  if (fwrite(bytes.data(), 1, bytes.size(), writer->file) != bytes.size()) noteFailure(writer);
  // position advances even after a short write, so the recorded offsets follow the layout the
  // writer intended.
  writer->position += bytes.size();
}

bool vmbBegin(VmbWriter* writer, const char* path, const char* firstString, const char* title,
              const char* thirdString) {
  FILE* file = fopen(path, "wb");
  if (!file) {
    writer->file = nullptr;
    writer->failed = true;
    // Leaves the writer in a failed state, with its errno, that the caller can inspect.
    writer->error = errno;
    return false;
  }
  return vmbBeginFile(writer, file, firstString, title, thirdString);
}

bool vmbBeginFile(VmbWriter* writer, FILE* file, const char* firstString, const char* title,
                  const char* thirdString) {
  writer->file = file;
  writer->position = 0;
  writer->pageOffsets.clear();
  writer->failed = false;
  writer->error = 0;
  // The magic comes first; the resize then pads with zeros up to kBookHeaderEnd.
  std::vector<u8> start(kBookMagic, kBookMagic + kBookMagicSize);
  start.resize(kBookHeaderEnd);  // the header is written last, once its offsets are known
  putString(&start, firstString);
  putString(&start, title);
  putString(&start, thirdString);
  writeBytes(writer, start);
  return !writer->failed;
}

void vmbAddPage(VmbWriter* writer, const PackedPage& page) {
  // The offset is recorded before writing, so it points at the start of this page's record.
  writer->pageOffsets.push_back(writer->position);
  writeBytes(writer, pageRecordBytes(page));
}

bool vmbFinish(VmbWriter* writer, const std::vector<u8>& cover, const std::vector<u8>& atlas,
               const std::vector<PackedContentsEntry>& contents) {
  BookHeader* h = &writer->header;
  std::vector<u8> tail;
  // The tail is built in memory, so each offset is the current file position plus the tail bytes
  // queued before it.
  h->coverOffset = writer->position;
  putChunk(&tail, cover);
  h->thumbnailOffset = writer->position + tail.size();
  putChunk(&tail, atlas);
  h->contentsOffset = writer->position + tail.size();
  // Each contents entry is its name string followed by a u32 page index.
  for (const PackedContentsEntry& entry : contents) {
    putString(&tail, entry.name.c_str());
    putU32(&tail, entry.pageIndex);
  }
  h->pageTableOffset = writer->position + tail.size();
  for (u64 offset : writer->pageOffsets) putU64(&tail, offset);
  h->pageCount = u32(writer->pageOffsets.size());
  h->contentsCount = u32(contents.size());
  writeBytes(writer, tail);
  // Seeks back past the magic and overwrites the zero placeholder with the real header.
  if (fseeko(writer->file, kBookMagicSize, SEEK_SET) != 0) noteFailure(writer);
  writeBytes(writer, headerBytes(*h));
  // Sync only happens when the caller asks. fflush first empties the stdio buffer so that fsync
  // has everything to push to disk.
  if (writer->sync && (fflush(writer->file) != 0 || fsync(fileno(writer->file)) != 0)) noteFailure(writer);
  // The file is closed even after a failure; a failing close counts as a failure too.
  if (fclose(writer->file) != 0) noteFailure(writer);
  writer->file = nullptr;
  return !writer->failed;
}

bool vmbWriteBook(const char* path, const BookToWrite& book) {
  VmbWriter writer{};
  writer.header = book.header;
  // Only when both sizes are zero do they become 14 x 20; a single zero is kept as given.
  if (writer.header.pageWidth == 0 && writer.header.pageHeight == 0) writer.header.pageWidth = 14, writer.header.pageHeight = 20;
  if (!vmbBegin(&writer, path, book.firstString.c_str(), book.title.c_str(), book.thirdString.c_str())) return false;
  u32 count = book.pageCount ? book.pageCount : u32(book.pages.size());
  // The pages repeat in turn: pageCount 5 with two pages writes 0, 1, 0, 1, 0. With no pages,
  // nothing is written.
  for (u32 i = 0; i < count && !book.pages.empty(); ++i) vmbAddPage(&writer, book.pages[i % book.pages.size()]);
  return vmbFinish(&writer, book.cover, book.atlas, book.contents);
}
