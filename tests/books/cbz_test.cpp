// The zip archive reader: which entries are pages and in what order, their
// shapes, reading pages by index, and damaged or hostile archives.
#include "books/book.h"
#include "books/cbz.h"
#include "books/engine.h"
#include "books/images.h"
#include "tests/address_space.h"
#include "tests/books/archive_fixture.h"

#include <random>

using Entries = std::vector<std::pair<std::string, std::vector<u8>>>;

// Holds one archive for a test: the constructor writes the entries to a temporary path as a zip
// and opens it into a CbzBook allocated from `arena`, so `book.pages` stays valid only until the
// destructor releases that arena. `status` records whether the open succeeded; the constructor
// asserts nothing, so each test checks it.
struct OpenedCbz {
  Arena arena{};
  CbzBook book{};
  CbzStatus status = CbzOk;
  std::string path;
  // `path` is set before the constructor body runs, so `writeZip` and `cbzOpen` both see the same
  // temporary file.
  OpenedCbz(const std::string& name, const Entries& entries) : path(archiveTempPath(name)) {
    writeZip(path, entries);
    status = cbzOpen(&arena, path.c_str(), &book);
  }
  ~OpenedCbz() { arenaRelease(&arena); }
  // Collects the measured width of each page in page order. Every fixture gives its images
  // distinct widths, so this one vector shows both which entries became pages and their order.
  std::vector<u32> widths() const {
    std::vector<u32> out;
    for (u32 i = 0; i < book.pageCount; ++i) out.push_back(book.pages[i].width);
    return out;
  }
  // Reads a page from the path rather than from `book`, so each read goes back to the file on
  // disk. A size of 0 returns the page at full size, as the mixed-format test checks against the
  // measured width.
  PageImage read(u32 i) const { return cbzReadPage(path.c_str(), book.pages[i], 0); }
};

// ---- Page order and which entries are pages ----

TEST(CbzPages, OrderIsNaturalAndPaddedNamesKeepTheirOrder) {
  // Each case lists entry names in archive order; because entry i is i + 1 pixels wide, the
  // expected widths give the page order. For {"b.png", "a2.png", "a10.png"} the expected {2, 3, 1}
  // means a2 comes before a10 by number and both come before b. In the folder case, ch2/9 (width
  // 3) and ch2/10 (2) come before ch10/1 (1).
  struct Case {
    std::vector<std::string> names;  // entry i is an image i + 1 pixels wide
    std::vector<u32> widths;         // expected page order, by width
  } cases[] = {
      {{"10.png", "2.png", "1.png"}, {3, 2, 1}},
      {{"010.png", "002.png", "001.png"}, {3, 2, 1}},
      {{"ch10/1.png", "ch2/10.png", "ch2/9.png"}, {3, 2, 1}},
      {{"b.png", "a2.png", "a10.png"}, {2, 3, 1}},
  };
  // Every case rewrites the same file name; the OpenedCbz is destroyed at the end of each pass, so
  // its arena is released before the next case.
  for (const Case& c : cases) {
    Entries entries;
    for (u32 i = 0; i < c.names.size(); ++i) entries.push_back({c.names[i], pagePng(i + 1, 4)});
    OpenedCbz cbz("order.cbz", entries);
    // The first name is streamed so that a failure shows which case broke.
    ASSERT_EQ(cbz.status, CbzOk) << c.names[0];
    EXPECT_EQ(cbz.widths(), c.widths) << c.names[0];
  }
}

TEST(CbzPages, FoldersMetadataAndLeftoverCopiesAreNotPages) {
  // Only pages/1.png and pages/2.jpg are pages: the folder entry, the metadata, the resource-fork
  // copy under __MACOSX, the dot-file thumbnail and the text file are all skipped. Even so,
  // `entryCount` still counts all seven zip entries.
  OpenedCbz cbz("filter.cbz", {{"pages/", {}},
                               {"ComicInfo.xml", {'<', '?', 'x', 'm', 'l', ' ', '?', '>'}},
                               {"__MACOSX/pages/._1.png", pagePng(9, 9)},
                               {"pages/.thumb.png", pagePng(8, 8)},
                               {"notes.txt", {'h', 'e', 'l', 'l', 'o'}},
                               {"pages/1.png", pagePng(1, 4)},
                               {"pages/2.jpg", jpegBytes(solid(2, 4, 200, 10, 10))}});
  ASSERT_EQ(cbz.status, CbzOk);
  EXPECT_EQ(cbz.widths(), (std::vector<u32>{1, 2}));
  EXPECT_EQ(cbz.book.entryCount, 7u);
}

// Every common format is a page in natural order; an entry named as an image
// that does not decode (empty, damaged, or a text file with an image's name)
// keeps its place as a failed page, so the pages after it do not move up.
TEST(CbzPages, EveryFormatInOrderAndUndecodableImagesKeepTheirPlace) {
  // Each image's width equals the number in its name, so the expected widths show natural order:
  // 10.avif is listed first but sorts last. 8.txt is not named as an image and takes no place. An
  // upper-case extension (5.JPG) still counts. The empty 4.png and 6.webp and the text named 5.JPG
  // keep their places with width 0.
  OpenedCbz cbz("mixed.cbz", {{"10.avif", avifBytes(solid(10, 8, 30, 120, 200))},
                              {"1.png", pngBytes(solid(1, 8, 30, 120, 200))},
                              {"2.bmp", bmpBytes(solid(2, 8, 30, 120, 200))},
                              {"3.tif", tiffBytes(solid(3, 8, 30, 120, 200))},
                              {"4.png", {}},
                              {"5.JPG", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'a', 'g', 'e'}},
                              {"6.webp", {}},
                              {"7.tiff", tiffBytes(solid(7, 8, 30, 120, 200))},
                              {"8.txt", {'h', 'i'}},
                              {"9.gif", gifBytes(9, 8, {{30, 120, 200}})}});
  ASSERT_EQ(cbz.status, CbzOk);
  EXPECT_EQ(cbz.widths(), (std::vector<u32>{1, 2, 3, 0, 0, 0, 7, 9, 10}));
  // A page should decode exactly when it was measured. The third byte of the first pixel is
  // compared to 200, the third colour value given to `solid`, with a tolerance for lossy formats.
  for (u32 i = 0; i < cbz.book.pageCount; ++i) {
    PageImage image = cbz.read(i);
    bool decodes = cbz.book.pages[i].width != 0;
    EXPECT_EQ(image.pixels != nullptr, decodes) << "page " << i;
    if (image.pixels) {
      EXPECT_EQ(image.width, cbz.book.pages[i].width) << "page " << i;
      EXPECT_NEAR(image.pixels[2], 200, 12) << "page " << i;
    }
    // freeImage is called whether or not the read produced pixels.
    freeImage(&image);
  }
}

// "tar -C pages ." names every entry "./name"; zips made the same way do too.
TEST(CbzPages, ALeadingDotFolderIsNoDotFile) {
  // Expected {1, 2, 3}: "./" before a name does not make it a dot file. ./.hidden.png is still
  // skipped, and ./sub/./3.png sorts after the pages at the top level.
  OpenedCbz cbz("dot.cbz", {{"./", {}}, {"./2.png", pagePng(2, 4)}, {"./1.png", pagePng(1, 4)},
                            {"./.hidden.png", pagePng(5, 4)}, {"./sub/./3.png", pagePng(3, 4)}});
  ASSERT_EQ(cbz.status, CbzOk);
  EXPECT_EQ(cbz.widths(), (std::vector<u32>{1, 2, 3}));
}

TEST(CbzPages, NamesDifferingOnlyInCaseAreTwoPagesWithTheirOwnImages) {
  // Page.png is red and 3 wide, page.png is blue and 5 wide. Checking both the width and the first
  // byte shows that each page reads its own entry, not the other entry whose name differs only in
  // case.
  OpenedCbz cbz("case.cbz", {{"Page.png", pagePng(3, 4, 255, 0, 0)}, {"page.png", pagePng(5, 4, 0, 0, 255)}});
  ASSERT_EQ(cbz.book.pageCount, 2u);
  for (u32 i = 0; i < 2; ++i) {
    PageImage image = cbz.read(i);
    ASSERT_NE(image.pixels, nullptr);
    EXPECT_EQ(image.width, i == 0 ? 3u : 5u);
    EXPECT_EQ(image.pixels[0], i == 0 ? 255 : 0);
    freeImage(&image);
  }
}

// A text file, a zero-byte file and a missing path all give CbzCannotOpen, and the book's page
// count stays 0. A valid zip that holds no image is a separate status, CbzNoPages.
TEST(CbzPages, NotAnArchiveOrNoImagesDoesNotOpen) {
  std::string text = archiveTempPath("text.cbz"), empty = archiveTempPath("zero.cbz");
  writeBytes(text, {'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'});
  writeBytes(empty, {});
  // One arena serves all three failed opens and is released once.
  Arena arena{};
  CbzBook book{};
  EXPECT_EQ(cbzOpen(&arena, text.c_str(), &book), CbzCannotOpen);
  EXPECT_EQ(cbzOpen(&arena, empty.c_str(), &book), CbzCannotOpen);
  EXPECT_EQ(cbzOpen(&arena, archiveTempPath("missing.cbz").c_str(), &book), CbzCannotOpen);
  EXPECT_EQ(book.pageCount, 0u);
  arenaRelease(&arena);
  OpenedCbz onlyText("onlytext.cbz", {{"readme.txt", {'h', 'i'}}});
  EXPECT_EQ(onlyText.status, CbzNoPages);
}

TEST(CbzPages, AnArchiveOfEncryptedImagesSaysItIsEncrypted) {
  const std::string path = archiveTempPath("locked.cbz");
  const std::vector<u8> png = pngBytes(solid(8, 12, 10, 20, 30));
  int error = 0;
  // The archive is built directly with libzip, without `writeZip`, because its entries must be
  // AES-256 encrypted.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const char* name : {"1.png", "2.png"}) {
    // With a last argument of 0 the source does not free the buffer. `png` must outlive zip_close,
    // which is when libzip reads the data and writes it.
    const i64 index = zip_file_add(zip, name, zip_source_buffer(zip, png.data(), png.size(), 0), 0);
    ASSERT_GE(index, 0);
    ASSERT_EQ(zip_file_set_encryption(zip, u64(index), ZIP_EM_AES_256, "secret"), 0);
  }
  ASSERT_EQ(zip_close(zip), 0);
  Arena arena{};
  CbzBook book{};
  // The zip reader reports encryption as its own status. The engine that `bookEngineFor` picks
  // turns that status into a message naming only the file name, not the whole path.
  EXPECT_EQ(cbzOpen(&arena, path.c_str(), &book), CbzEncrypted);
  const BookEngine* engine = bookEngineFor(path.c_str());
  ASSERT_NE(engine, nullptr);
  BookInfo info = engine->open(&arena, path.c_str());
  ASSERT_NE(info.error, nullptr);
  EXPECT_EQ(std::string(info.error),
            "\"locked.cbz\" is an encrypted archive: its pages cannot be read without the password.");
  arenaRelease(&arena);
  remove(path.c_str());
}

// ---- Shapes ----

TEST(CbzShapes, ImagesAreMeasuredUprightFromTheirHeaders) {
  // Proportion is width over height: 1200 / 1600 = 0.75. The orientation-6 JPEG is stored as 40 by
  // 30 but is measured upright as 30 wide and 40 tall, because orientation 6 is a quarter turn.
  // The GIF is 20 by 10, so its proportion is 2.
  std::vector<u8> big = jpegBytes(solid(1200, 1600, 90, 90, 90));
  OpenedCbz cbz("shapes.cbz", {{"1.jpg", big},
                               {"2.png", pagePng(1600, 1200)},
                               {"3.jpg", withExifOrientation(jpegBytes(solid(40, 30, 1, 2, 3)), 6)},
                               {"4.gif", gifBytes(20, 10, {{1, 2, 3}})}});
  ASSERT_EQ(cbz.book.pageCount, 4u);
  EXPECT_FLOAT_EQ(cbz.book.pages[0].proportion, 0.75f);
  EXPECT_FLOAT_EQ(cbz.book.pages[1].proportion, 1600.0f / 1200.0f);
  EXPECT_EQ(cbz.book.pages[2].width, 30u);
  EXPECT_EQ(cbz.book.pages[2].height, 40u);
  EXPECT_FLOAT_EQ(cbz.book.pages[3].proportion, 2.0f);
  // 1600 x 1200 after 1200 x 1600 is wide (1.333 > 0.75 x 1.5): a blank
  // page, then its two halves facing each other.
  Book book{};
  f32 proportions[2] = {cbz.book.pages[0].proportion, cbz.book.pages[1].proportion};
  // The Book's pages are allocated from `book.arena`, which the test releases itself.
  layoutSpreads(&book, proportions, 2);
  ASSERT_EQ(book.pageCount, 3u);
  EXPECT_EQ(book.pages[1].part, PageLeftHalf);
  EXPECT_EQ(book.pages[2].part, PageRightHalf);
  arenaRelease(&book.arena);
}

TEST(CbzShapes, HeadersBehindLargeMetadataAreStillMeasured) {
  // Two 60 KB application segments before the frame header, as scanners and
  // photo editors leave them.
  std::vector<u8> jpeg = jpegBytes(solid(50, 70, 9, 9, 9));
  // An APP2 marker whose length field 0xEA62 (60002) counts itself, so the whole segment is the 2
  // marker bytes plus 0xEA62 bytes, which is what the resize gives. The filler byte is arbitrary.
  std::vector<u8> segment = {0xFF, 0xE2, 0xEA, 0x62};
  segment.resize(4 + 0xEA62 - 2, 0x41);
  // Both segments go at offset 2, right after the start-of-image marker, which pushes the frame
  // header more than 120000 bytes into the file.
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  OpenedCbz cbz("metadata.cbz", {{"1.jpg", jpeg}});
  ASSERT_EQ(cbz.book.pageCount, 1u);
  EXPECT_EQ(cbz.book.pages[0].width, 50u);
  EXPECT_EQ(cbz.book.pages[0].height, 70u);
}

TEST(CbzShapes, TheStartOfAnImageIsEnoughToMeasureIt) {
  // Grain so that each picture is larger than what measuring first reads.
  Rgba grain = solid(300, 200, 0, 0, 0);
  // Random noise with a fixed seed cannot compress below `kCbzMeasureStart`, and the seed keeps
  // runs repeatable. Every fourth byte stays 255 so the picture is opaque.
  std::mt19937 random(1);
  for (u64 i = 0; i < grain.pixels.size(); ++i) grain.pixels[i] = i % 4 == 3 ? 255 : u8(random());
  u8* webp = nullptr;
  // libwebp allocates the output; it is copied into a vector and then returned with WebPFree.
  u64 webpSize = WebPEncodeRGBA(grain.pixels.data(), 300, 200, 300 * 4, 90, &webp);
  std::vector<std::vector<u8>> images = {std::vector<u8>(webp, webp + webpSize), pngBytes(grain), jpegBytes(grain)};
  WebPFree(webp);
  for (const std::vector<u8>& image : images) {
    ASSERT_GT(image.size(), kCbzMeasureStart);
    ImageInfo info;
    // Only the first `kCbzMeasureStart` bytes are handed to `readImageInfo`. The detected format
    // is streamed to name the image that failed.
    ASSERT_TRUE(readImageInfo(image.data(), kCbzMeasureStart, &info)) << imageFormatOf(image.data(), image.size());
    EXPECT_EQ(info.width, 300u);
    EXPECT_EQ(info.height, 200u);
  }
}

TEST(CbzShapes, UnmeasurablePagesTakeTheNearestMeasuredProportion) {
  // A measured proportion of 0 marks an unmeasurable page. In the first case, page 0 takes 0.5,
  // its only measured neighbour. Page 2 is 1 away from the 0.5 and 3 away from the 2, so it takes
  // 0.5. Page 3 is 2 away from each and takes the earlier one, 0.5. Page 4 is nearer the 2. When
  // nothing is measured, every page gets `kCbzDefaultProportion`.
  struct Case {
    std::vector<f32> measured;  // 0: unmeasurable
    std::vector<f32> expected;
  } cases[] = {
      {{0, 0.5f, 0, 0, 0, 2}, {0.5f, 0.5f, 0.5f, 0.5f, 2, 2}},
      {{0, 0}, {kCbzDefaultProportion, kCbzDefaultProportion}},
      {{1.5f, 0}, {1.5f, 1.5f}},
      {{0, 0, 0.8f}, {0.8f, 0.8f, 0.8f}},
  };
  for (const Case& c : cases) {
    std::vector<CbzPage> pages(c.measured.size());
    for (u32 i = 0; i < pages.size(); ++i)
      if (c.measured[i] > 0) pages[i].width = 1, pages[i].height = 1, pages[i].proportion = c.measured[i];
    fillUnmeasuredProportions(pages.data(), u32(pages.size()));
    for (u32 i = 0; i < pages.size(); ++i) EXPECT_FLOAT_EQ(pages[i].proportion, c.expected[i]) << i;
  }
}

// ---- Reading pages ----

TEST(CbzRead, ADamagedImageFailsAndThePagesAfterItLoad) {
  std::vector<u8> jpeg = jpegBytes(solid(64, 48, 0, 200, 0));
  // The damaged JPEG is just the first 200 bytes of the good one.
  std::vector<u8> damaged(jpeg.begin(), jpeg.begin() + 200);
  std::vector<u8> garbage = pagePng(4, 4);
  // The PNG keeps its first 40 bytes but everything after is overwritten with a byte pattern, so
  // it starts like a PNG and fails to decode.
  for (u64 i = 40; i < garbage.size(); ++i) garbage[i] = u8(i * 7);
  OpenedCbz cbz("damaged.cbz", {{"1.jpg", jpeg}, {"2.jpg", damaged}, {"3.png", garbage}, {"4.jpg", jpeg}});
  ASSERT_EQ(cbz.book.pageCount, 4u);
  // The damaged page keeps a shape: its neighbour's.
  EXPECT_FLOAT_EQ(cbz.book.pages[1].proportion, 64.0f / 48.0f);
  // Pages 1 and 4 decode; the two broken pages fail without stopping the pages after them.
  bool decodes[4] = {true, false, false, true};
  for (u32 i = 0; i < 4; ++i) {
    PageImage image = cbz.read(i);
    EXPECT_EQ(image.pixels != nullptr, decodes[i]) << i;
    freeImage(&image);
  }
}

TEST(CbzRead, TransparencyLandsOnWhiteAndLargePagesAreReduced) {
  // A 400 by 200 page that is fully transparent is read with a limit of 100, giving 100 by 50 with
  // the 2:1 shape kept. The first pixel is 255 in both the first byte and the alpha byte because
  // transparency is laid over white and the result is opaque.
  OpenedCbz cbz("alpha.cbz", {{"1.png", pagePng(400, 200, 0, 0, 0, 0)}});
  PageImage image = cbzReadPage(cbz.path.c_str(), cbz.book.pages[0], 100);
  ASSERT_NE(image.pixels, nullptr);
  EXPECT_EQ(image.width, 100u);
  EXPECT_EQ(image.height, 50u);
  EXPECT_EQ(image.pixels[0], 255);
  EXPECT_EQ(image.pixels[3], 255);
  freeImage(&image);
}

TEST(CbzRead, TheCoverIsTheFirstPageInPageOrder) {
  // The cover is 9.png (width 5), the first page in natural order. It is neither the first entry
  // in the archive nor 10.png, which comes first among the images.
  OpenedCbz cbz("cover.cbz", {{"ComicInfo.xml", {'<', 'x', '/', '>'}}, {"10.png", pagePng(7, 4)}, {"9.png", pagePng(5, 4)}});
  // cbzReadCover needs only the path and opens the archive itself, with no CbzBook.
  PageImage cover = cbzReadCover(cbz.path.c_str(), 0);
  EXPECT_EQ(cover.width, 5u);
  freeImage(&cover);
}

TEST(CbzRead, AChangedArchiveOrAStaleIndexFailsThePage) {
  OpenedCbz cbz("stale.cbz", {{"1.png", pagePng(3, 3)}, {"2.png", pagePng(4, 4)}});
  // One record points past the archive's two entries. The other has one bit of its name hash
  // flipped, as if the entry at that index had been replaced after opening. Neither must return
  // pixels.
  CbzPage beyond = cbz.book.pages[1];
  beyond.entry = 2;
  CbzPage renamed = cbz.book.pages[1];
  renamed.nameHash ^= 1;
  for (const CbzPage& page : {beyond, renamed}) {
    PageImage image = cbzReadPage(cbz.path.c_str(), page, 0);
    EXPECT_EQ(image.pixels, nullptr);
  }
}

// ---- Hostile archives ----

TEST(CbzHostile, BadCrcHugeClaimsAndTruncationNeverRunAway) {
  // The third page only claims 60000 by 60000 in its header.
  OpenedCbz good("good.cbz", {{"1.png", pagePng(6, 6)}, {"2.png", pagePng(7, 7)}, {"3.png", pngClaiming(60000, 60000)}});
  ASSERT_EQ(good.book.pageCount, 3u);
  // A header claiming 60000 x 60000 is measured but refused before allocating.
  EXPECT_EQ(good.book.pages[2].width, 60000u);
  PageImage huge = good.read(2);
  EXPECT_EQ(huge.pixels, nullptr);

  // The raw bytes of the good archive are patched below; this test never rewrites good.cbz itself.
  std::vector<u8> zip = readBytes(good.path);
  struct Case {
    const char* name;
    // The offsets follow the zip format: CRC, compressed size and uncompressed size sit at 14, 18
    // and 22 in the local header and at 16, 20 and 24 in the central directory. Both are patched
    // so the two headers agree.
    u32 localOffset, centralOffset, value;  // which field of entry 2.png to overwrite
    bool opens;
  } cases[] = {
      {"crc.cbz", 14, 16, 0x12345678, true},          // CRC
      {"size.cbz", 22, 24, 0xFFFFFFF0, true},         // declared uncompressed size: 4 GB
      {"compressed.cbz", 18, 20, 0xFFFFFFF0, false},  // declared stored size beyond the file
  };
  for (const Case& c : cases) {
    std::vector<u8> patched = zip;
    patchZipEntry(&patched, "2.png", c.localOffset, c.centralOffset, c.value);
    std::string path = archiveTempPath(c.name);
    writeBytes(path, patched);
    Arena arena{};
    CbzBook book{};
    CbzStatus status = cbzOpen(&arena, path.c_str(), &book);
    // Cases marked `opens` must open. A declared stored size beyond the file may either be refused
    // or open.
    if (c.opens) {
      EXPECT_EQ(status, CbzOk) << c.name;
    }
    // When the archive opens, every page is read to show that nothing runs away. Only the first
    // two are checked: the untouched 1.png must decode and the patched 2.png must not.
    if (status == CbzOk) {
      EXPECT_EQ(book.pageCount, 3u) << c.name;
      for (u32 i = 0; i < book.pageCount; ++i) {
        PageImage image = cbzReadPage(path.c_str(), book.pages[i], 0);
        // The first page is untouched and still reads.
        if (i < 2) {
          EXPECT_EQ(image.pixels != nullptr, i == 0) << c.name << " page " << i;
        }
        freeImage(&image);
      }
    }
    arenaRelease(&arena);
  }
  // Cut anywhere: the archive does not open, or opens with pages that read or fail.
  for (u64 cut : {u64(10), zip.size() / 3, zip.size() / 2, zip.size() - 30, zip.size() - 1}) {
    std::string path = archiveTempPath("cut.cbz");
    writeBytes(path, std::vector<u8>(zip.begin(), zip.begin() + i64(cut)));
    Arena arena{};
    CbzBook book{};
    if (cbzOpen(&arena, path.c_str(), &book) == CbzOk)
      for (u32 i = 0; i < book.pageCount; ++i) {
        PageImage image = cbzReadPage(path.c_str(), book.pages[i], 0);
        freeImage(&image);
      }
    PageImage cover = cbzReadCover(path.c_str(), 0);
    freeImage(&cover);
    arenaRelease(&arena);
  }
}

// An entry of `size` bytes that starts like a PNG and is zeros after that,
// made as it is deflated: the test never holds it whole.
struct ZerosAfterPng {
  // `size` is the total length of the entry; `done` counts the bytes handed to libzip so far.
  u64 size, done;
};

// A libzip source callback. OPEN resets `done` so the data can be produced again from the start.
// READ fills zeros and lays the 8-byte PNG signature over the stream's first 8 bytes, even across
// reads: a first read of 4 bytes gives signature bytes 0 to 3, and the next read starts at
// signature byte 4. STAT gives libzip the size, and SUPPORTS lists the commands handled.
static zip_int64_t zerosAfterPng(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  ZerosAfterPng* z = static_cast<ZerosAfterPng*>(state);
  static const u8 signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  switch (command) {
    case ZIP_SOURCE_OPEN: z->done = 0; return 0;
    case ZIP_SOURCE_READ: {
      // n is the smaller of the requested length and what is left. It is 0 once `done` reaches
      // `size`, which libzip takes as the end of the data.
      u64 n = length < z->size - z->done ? length : z->size - z->done;
      memset(data, 0, n);
      for (u64 i = 0; i < n && z->done + i < sizeof signature; ++i) static_cast<u8*>(data)[i] = signature[z->done + i];
      z->done += n;
      return zip_int64_t(n);
    }
    case ZIP_SOURCE_STAT: {
      zip_stat_t* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = z->size, stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: return 0;
  }
}

TEST(CbzHostile, AnEntryOverTheSizeLimitIsRefusedWithoutBeingHeld) {
  std::string path = archiveTempPath("over.cbz");
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  std::vector<u8> first = pagePng(6, 6);
  zip_file_add(zip, "1.png", zip_source_buffer(zip, first.data(), first.size(), 0), 0);
  // The entry is one byte over `kMaxCbzEntryBytes`. `huge` must stay alive until zip_close,
  // because that is when libzip calls the callback.
  ZerosAfterPng huge{kMaxCbzEntryBytes + 1, 0};
  zip_int64_t index = zip_file_add(zip, "2.png", zip_source_function(zip, zerosAfterPng, &huge), 0);
  ASSERT_GE(index, 0);
  // Deflate at level 1 shrinks the zeros, so the archive on disk stays small while the entry
  // declares its full size.
  zip_set_file_compression(zip, u64(index), ZIP_CM_DEFLATE, 1);
  ASSERT_EQ(zip_close(zip), 0);

  Arena arena{};
  CbzBook book{};
  ASSERT_EQ(cbzOpen(&arena, path.c_str(), &book), CbzOk);
  ASSERT_EQ(book.pageCount, 2u);
  // Reading the oversized page may grow the address space by less than 256 MiB. So the entry must
  // be refused without being inflated whole.
  u64 growth = addressSpaceGrowth([&] {
    PageImage image = cbzReadPage(path.c_str(), book.pages[1], 0);
    freeImage(&image);
  });
  EXPECT_LT(growth, u64(256) << 20);
  // A second read checks only that the page fails.
  PageImage image = cbzReadPage(path.c_str(), book.pages[1], 0);
  EXPECT_EQ(image.pixels, nullptr);
  arenaRelease(&arena);
  unlink(path.c_str());
}
