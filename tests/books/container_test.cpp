// The container's reading primitives: magic and header checks, strings,
// chunks, page records, and what damaged files do to them.
#include "fixture.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace {

// Bytes of a file that starts with the magic and the given header.
std::vector<u8> headerFile(const BookHeader& header) {
  // The magic, then the header's bytes, and nothing else, so only header reads can succeed on it.
  std::vector<u8> bytes(kBookMagic, kBookMagic + kBookMagicSize);
  std::vector<u8> h = headerBytes(header);
  bytes.insert(bytes.end(), h.begin(), h.end());
  return bytes;
}

// Opens a reader and fails the test if it cannot. The destructor closes the reader and then
// releases the arena it was opened with.
struct OpenedReader {
  Arena arena{};
  BookReader reader{};
  explicit OpenedReader(const std::string& path) { EXPECT_TRUE(openBookReader(&reader, &arena, path.c_str())); }
  ~OpenedReader() {
    closeBookReader(&reader);
    arenaRelease(&arena);
  }
};

}  // namespace

// ---- Header ----

TEST(BookHeader, AnyWrongMagicByteOpensNothingWithOneMessage) {
  std::string path = tempPath("magic.vmb");
  writeSampleContainer(path, 4);
  std::vector<u8> good = readFile(path);
  // Flips one magic byte at a time, across every byte of the magic.
  for (u32 i = 0; i < kBookMagicSize; ++i) {
    std::vector<u8> bad = good;
    bad[i] ^= i == 15 ? 0x07 : 0x20;  // byte 15: '3' becomes '4', another version
    writeFile(path, bad);
    MessageCatcher catcher;
    // Each refused open shows one message, returns no pages and allocates nothing, so the book's
    // arena has no newest block.
    Book book = openBook(path.c_str());
    EXPECT_EQ(book.pageCount, 0u) << i;
    EXPECT_EQ(book.arena.newest, nullptr);
    ASSERT_EQ(catcher.caught.texts.size(), 1u) << i;
    EXPECT_EQ(catcher.caught.texts[0], path + (i == 15 ? "\nrequires a newer version of this app." : "\nis not a book."));
  }
}

TEST(BookHeader, ShortMagicCountsAsMismatchAndTheReaderSaysNothing) {
  std::string path = tempPath("short.vmb");
  // Only the first 10 bytes of the magic are present.
  writeFile(path, std::vector<u8>(kBookMagic, kBookMagic + 10));
  MessageCatcher catcher;
  OpenedReader opened(path);
  BookHeader header = readBookHeader(&opened.reader);
  EXPECT_EQ(header.pageCount, 0u);
  EXPECT_TRUE(opened.reader.endOfData);
  // The reader only records the failure and sets endOfData; it is `openBook` that shows messages.
  EXPECT_EQ(opened.reader.failure, BookNotABook);
  EXPECT_TRUE(catcher.caught.texts.empty());  // only the application thread tells the user
}

TEST(BookHeader, LimitsAreCheckedSilently) {
  // Going by these cases, at most 5000 pages and 100 contents entries are accepted. A direction of
  // 2 is refused while 1, 0, -1 and INT32_MIN pass.
  struct Case { u32 pages, contents; i32 direction; bool accepted; };
  const Case cases[] = {
      {5000, 100, 0, true},  {5001, 100, 0, false}, {5000, 101, 0, false}, {0, 0, 1, true},
      {1, 0, 2, false},      {1, 0, -1, true},      {1, 0, INT32_MIN, true}, {0xFFFFFFFF, 0, 0, false},
  };
  std::string path = tempPath("limits.vmb");
  for (const Case& c : cases) {
    BookHeader in{};
    // A cover offset with eight different bytes and a fractional page width make any misplaced or
    // byte-swapped field show up in the memcmp.
    in.coverOffset = 0x1122334455667788ull;
    in.pageCount = c.pages, in.contentsCount = c.contents, in.direction = c.direction;
    in.pageWidth = 14.5f, in.pageHeight = 20;
    writeFile(path, headerFile(in));
    MessageCatcher catcher;
    OpenedReader opened(path);
    BookHeader out = readBookHeader(&opened.reader);
    EXPECT_TRUE(catcher.caught.texts.empty());
    EXPECT_EQ(!opened.reader.endOfData, c.accepted) << c.pages << " " << c.contents << " " << c.direction;
    if (c.accepted) {
      // An accepted header comes back byte for byte. A refused one is all zeros, padding included.
      EXPECT_EQ(memcmp(&out, &in, sizeof in), 0);
    } else {
      BookHeader zero{};
      EXPECT_EQ(memcmp(&out, &zero, sizeof zero), 0);
    }
  }
}

TEST(BookHeader, HeaderShorterThan64BytesIsRefusedSilently) {
  std::string path = tempPath("shortheader.vmb");
  BookHeader in{};
  in.pageCount = 1;
  std::vector<u8> bytes = headerFile(in);
  // One byte short of the full header.
  bytes.resize(bytes.size() - 1);
  writeFile(path, bytes);
  MessageCatcher catcher;
  OpenedReader opened(path);
  EXPECT_EQ(readBookHeader(&opened.reader).pageCount, 0u);
  EXPECT_TRUE(opened.reader.endOfData);
  EXPECT_TRUE(catcher.caught.texts.empty());
}

// ---- Strings and chunks ----

TEST(BookStrings, CountsZeroAndOverTheLimit) {
  std::string path = tempPath("strings.bin");
  std::vector<u8> bytes;
  // Layout: an empty string, a count of 1000001 followed by "abcd", the string "after", then a
  // count of 10 with only three bytes after it.
  putU32(&bytes, 0);
  putU32(&bytes, 1000001);
  bytes.insert(bytes.end(), {'a', 'b', 'c', 'd'});
  putString(&bytes, "after");
  putU32(&bytes, 10);  // promises 10 bytes, has 3
  bytes.insert(bytes.end(), {'x', 'y', 'z'});
  writeFile(path, bytes);

  OpenedReader opened(path);
  char* empty = readString(&opened.reader);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  // Over the limit: no string, no flag, and the reader stays in front of its bytes.
  EXPECT_EQ(readString(&opened.reader), nullptr);
  EXPECT_FALSE(opened.reader.endOfData);
  // Offset 8 is just past the two 4-byte counts: the refused count was consumed but its bytes were
  // not.
  EXPECT_EQ(opened.reader.position, 8u);
  // The four bytes 'a' to 'd', read as a little-endian u32.
  EXPECT_EQ(readU32(&opened.reader), 0x64636261u);
  EXPECT_STREQ(readString(&opened.reader), "after");
  EXPECT_FALSE(opened.reader.endOfData);
  // The promised 10 bytes run past the end, so this read sets endOfData.
  EXPECT_EQ(readString(&opened.reader), nullptr);
  EXPECT_TRUE(opened.reader.endOfData);
  // Sticky: further reads yield zeros and the flag stays.
  EXPECT_EQ(readU64(&opened.reader), 0u);
  EXPECT_TRUE(opened.reader.endOfData);
}

TEST(BookStrings, ChunksAndTheirShortReads) {
  std::string path = tempPath("chunks.bin");
  std::vector<u8> bytes;
  putChunk(&bytes, {1, 2, 3});
  putChunk(&bytes, {});
  // The count is followed by only two bytes.
  putU32(&bytes, 0xFFFFFFF0u);  // a corrupted count far beyond the file
  bytes.insert(bytes.end(), {9, 9});
  writeFile(path, bytes);

  OpenedReader opened(path);
  Chunk a = readChunk(&opened.reader);
  ASSERT_EQ(a.size, 3u);
  EXPECT_EQ(a.bytes[0], 1);
  EXPECT_EQ(a.bytes[2], 3);
  EXPECT_EQ(readChunk(&opened.reader).size, 0u);
  EXPECT_FALSE(opened.reader.endOfData);
  // The huge count returns no bytes and sets endOfData.
  Chunk huge = readChunk(&opened.reader);
  EXPECT_EQ(huge.bytes, nullptr);
  EXPECT_TRUE(opened.reader.endOfData);
}

// ---- Page records ----

TEST(PageRecords, EachKindReadsExactlyItsFields) {
  // Going by these cases, kinds 0 and 1 carry a resolution, kinds 1 and 2 carry a colour whose
  // fourth value is 1, and unknown kind 9 reads like kind 4. Only kinds 0 and 3 have four
  // channels.
  struct Case { u32 kind; f32 resolution; f32 colourRed; u32 channels; };
  const Case cases[] = {
      {0, 100.0f, 0, 4}, {1, 100.0f, 0.2f, 1}, {2, 0, 0.2f, 1}, {3, 0, 0, 4}, {4, 0, 0, 1}, {9, 0, 0, 1},
  };
  std::string path = tempPath("kinds.vmb");
  for (const Case& c : cases) {
    // The marker byte fills the layer's image, so reading it back at a known index proves which
    // layer's bytes were read.
    PackedPage page = markerPage(c.kind, 0x5A);
    page.layerCount = 2;
    page.layers[1] = markerPage(LayerBlackAndWhite, 0x6B).layers[0];
    BookToWrite book{};
    book.pages = {page};
    ASSERT_TRUE(vmbWriteBook(path.c_str(), book));

    OpenedReader opened(path);
    PageRecord record = readPageRecord(&opened.reader, 0);
    ASSERT_FALSE(record.failed) << c.kind;
    EXPECT_EQ(record.layerCount, 2u);
    EXPECT_FLOAT_EQ(record.paperColour[1], 250.0f / 255.0f);
    const LayerRecord& layer = record.layers[0];
    EXPECT_EQ(layer.kind, c.kind);
    EXPECT_FLOAT_EQ(layer.resolution, c.resolution);
    EXPECT_FLOAT_EQ(layer.colour[0], c.colourRed);
    EXPECT_FLOAT_EQ(layer.colour[3], c.colourRed ? 1.0f : 0.0f);
    EXPECT_EQ(channelsForLayerKind(c.kind), c.channels);
    ASSERT_EQ(layer.image.size, 4u);
    EXPECT_EQ(layer.image.bytes[2], 0x5A);
    // The second layer only lines up when the first consumed exactly its fields.
    EXPECT_EQ(record.layers[1].kind, u32(LayerBlackAndWhite));
    ASSERT_EQ(record.layers[1].image.size, 4u);
    EXPECT_EQ(record.layers[1].image.bytes[3], 0x6B);
    EXPECT_FALSE(opened.reader.endOfData);
  }
}

TEST(PageRecords, LayerCountOutsideOneOrTwoIsAFailedPage) {
  // Every count is written as given, including 0, 3 and 255. The second layer is a copy of the
  // first, so a count of 2 has valid data.
  const u8 counts[] = {0, 1, 2, 3, 255};
  std::string path = tempPath("layercount.vmb");
  for (u8 count : counts) {
    PackedPage page = markerPage(LayerColour, 1);
    page.layers[1] = page.layers[0];
    page.layerCount = count;
    BookToWrite book{};
    book.pages = {page};
    ASSERT_TRUE(vmbWriteBook(path.c_str(), book));
    OpenedReader opened(path);
    PageRecord record = readPageRecord(&opened.reader, 0);
    bool good = count == 1 || count == 2;
    EXPECT_EQ(record.failed, good ? 0 : 1) << int(count);
    EXPECT_EQ(record.layerCount, good ? count : 0u);
    if (!good) {
      // A failed page leaves even its first layer unread.
      EXPECT_EQ(record.layers[0].image.bytes, nullptr);
    }
  }
}

TEST(PageRecords, IndexPastThePageTableIsAFailedPage) {
  std::string path = tempPath("index.vmb");
  writeSampleContainer(path, 3);
  OpenedReader opened(path);
  // The sample has pages 0 to 2, so index 3 is one past the table.
  EXPECT_TRUE(readPageRecord(&opened.reader, 3).failed);
}

// ---- Damaged files ----

namespace {

struct Outcome {
  bool opened;
  u32 pagesRead;
};

// Opens the book and, if it has pages, checks its counts against the limits. Each page is then
// read with a fresh reader and arena, and the pages whose record did not fail are counted. Every
// layer of those must have image bytes.
Outcome readEverything(const std::string& path) {
  Outcome outcome{};
  Book book = openBook(path.c_str());
  // A book counts as opened when it has at least one page.
  outcome.opened = book.pageCount > 0;
  if (outcome.opened) {
    EXPECT_LE(book.pageCount, kMaxBookPages);
    EXPECT_LE(book.contentsCount, kMaxContentsEntries);
    EXPECT_NE(book.pages, nullptr);
  }
  for (u32 i = 0; i < book.pageCount; ++i) {
    Arena arena{};
    BookReader reader;
    if (openBookReader(&reader, &arena, path.c_str())) {
      PageRecord record = readPageRecord(&reader, i);
      if (!record.failed) {
        outcome.pagesRead++;
        for (u32 l = 0; l < record.layerCount; ++l) EXPECT_NE(record.layers[l].image.bytes, nullptr);
      }
      closeBookReader(&reader);
    }
    arenaRelease(&arena);
  }
  closeBook(&book);
  return outcome;
}

}  // namespace

TEST(DamagedContainers, EveryTruncationFailsCleanly) {
  std::string source = tempPath("whole.vmb"), cut = tempPath("cut.vmb");
  writeSampleContainer(source, 6);
  std::vector<u8> whole = readFile(source);
  Outcome full = readEverything(source);
  ASSERT_TRUE(full.opened);
  ASSERT_EQ(full.pagesRead, 6u);
  // The page table is the last thing in the file and the contents come just
  // before it: cuts before the table lose the book, cuts inside it the pages
  // whose offsets are gone.
  u64 tableOffset = u64(whole[16 + 24]) | u64(whole[16 + 25]) << 8;
  MessageCatcher catcher;
  for (u64 length = 0; length < whole.size(); ++length) {
    writeFile(cut, std::vector<u8>(whole.begin(), whole.begin() + i64(length)));
    Outcome outcome = readEverything(cut);
    EXPECT_EQ(outcome.opened, length >= tableOffset) << length;
    // Each page-table entry is 8 bytes and a page reads once its entry is whole. A cut at
    // tableOffset + 17 leaves two pages, and never more than six.
    u64 pagesLeft = length >= tableOffset ? std::min<u64>(6, (length - tableOffset) / 8) : 0;
    EXPECT_EQ(outcome.pagesRead, pagesLeft) << length;
  }
  // Only the cuts inside the magic show the version message, once each.
  EXPECT_EQ(catcher.caught.texts.size(), u64(kBookMagicSize));
}

TEST(DamagedContainers, CorruptedCountsAndOffsetsNeverCrash) {
  std::string source = tempPath("whole2.vmb"), bad = tempPath("bad.vmb");
  writeSampleContainer(source, 5);
  std::vector<u8> whole = readFile(source);
  // Fields worth corrupting: the header's offsets and counts, every u32 and
  // u64 of the page table, and each byte of the file's tail section.
  std::mt19937 random(1234);
  // Values on each side of the limits, plus sign and overflow edges, mixed with random values.
  const u32 values[] = {0, 1, 2, 3, 100, 101, 5000, 5001, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  MessageCatcher catcher;
  u32 opened = 0;
  for (u32 round = 0; round < 1500; ++round) {
    std::vector<u8> bytes = whole;
    u32 edits = 1 + random() % 3;
    for (u32 e = 0; e < edits; ++e) {
      // Odd rounds hit the 64 header bytes after the magic, even rounds anywhere in the file. Each
      // edit writes 4 bytes little-endian, clipped at the end of the file.
      u64 at = round % 2 ? 16 + random() % 64 : random() % (bytes.size() - 4);
      u32 value = random() % 2 ? values[random() % std::size(values)] : u32(random());
      for (u32 b = 0; b < 4 && at + b < bytes.size(); ++b) bytes[at + b] = u8(value >> (8 * b));
    }
    writeFile(bad, bytes);
    // The catcher swallows the messages that refused files would show.
    opened += readEverything(bad).opened;
  }
  EXPECT_GT(opened, 0u);  // some corruptions leave a readable book: the walk reached the pages
}
