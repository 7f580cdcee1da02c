// The PDF reader: sizes, rotation, rendering onto white, several threads at
// once, and damaged, encrypted or foreign files. Documents are made here with
// MuPDF's own writer.
#include "books/book.h"
#include "books/images.h"
#include "books/pdf.h"
#include "tests/address_space.h"
#include "tests/books/archive_fixture.h"
#include "tests/books/document_fixture.h"

#include <cstring>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <thread>

namespace {

struct PdfPageShape {
  f32 width, height;
  int rotate;
};

// Every page carries a black 100 x 100 square in the corner where its own
// coordinates start (bottom left of the unrotated page).
// cyclic: the page tree's root also lists itself among its kids.
void writePdf(const std::string& path, const std::vector<PdfPageShape>& pages, const char* userPassword = nullptr,
              bool cyclic = false) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  ASSERT_NE(ctx, nullptr);
  pdf_document* doc = nullptr;
  // fz_var keeps doc's value visible to fz_always after an error jumps out of fz_try, so a
  // document made before the failure is still dropped.
  fz_var(doc);
  bool ok = true;
  fz_try(ctx) {
    doc = pdf_create_document(ctx);
    for (const PdfPageShape& shape : pages) {
      // The 25 is the byte length of the content stream literal. Each page gets its own copy,
      // dropped once the page is in the document.
      fz_buffer* contents = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const u8*>("0 0 0 rg 0 0 100 100 re f"), 25);
      pdf_obj* resources = pdf_new_dict(ctx, doc, 1);
      pdf_obj* page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, shape.width, shape.height), shape.rotate, resources, contents);
      // pdf_insert_page at -1 appends, so pages keep the order of the shapes vector. The local
      // page, resources and buffer are then dropped.
      pdf_insert_page(ctx, doc, -1, page);
      pdf_drop_obj(ctx, page);
      pdf_drop_obj(ctx, resources);
      fz_drop_buffer(ctx, contents);
    }
    if (cyclic) {
      // Root/Pages is the page tree's root. Inserting it into its own Kids at index 1 places the
      // loop right after the first page.
      pdf_obj* root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
      pdf_array_insert(ctx, pdf_dict_get(ctx, root, PDF_NAME(Kids)), root, 1);
    }
    // Encryption is switched on only when a user password is given. The owner password is then
    // always "owner".
    pdf_write_options options = pdf_default_write_options;
    if (userPassword) {
      options.do_encrypt = PDF_ENCRYPT_AES_128;
      strcpy(options.upwd_utf8, userPassword);
      strcpy(options.opwd_utf8, "owner");
    }
    pdf_save_document(ctx, doc, path.c_str(), &options);
  }
  fz_always(ctx) { pdf_drop_document(ctx, doc); }
  // Any MuPDF error, from creating to saving, only clears ok. The assert comes after
  // fz_drop_context so the context is freed even when the test fails.
  fz_catch(ctx) { ok = false; }
  fz_drop_context(ctx);
  ASSERT_TRUE(ok);
}

// Mean brightness of a square of the image (0 black, 255 white).
u32 brightness(const PageImage& image, u32 x0, u32 y0, u32 size) {
  // Reads byte 1 of each four-byte pixel. On black and white pages that single channel stands for
  // brightness. The square must lie inside the image, as nothing checks bounds.
  u64 sum = 0;
  for (u32 y = y0; y < y0 + size; ++y)
    for (u32 x = x0; x < x0 + size; ++x) sum += image.pixels[(u64(y) * image.width + x) * 4 + 1];
  // Example: size 8 sums 64 samples, so an all-white square gives 64 * 255 / 64 = 255.
  return u32(sum / (u64(size) * size));
}

// Portrait, landscape, square, and portrait turned 90 degrees, which the reader must report as
// landscape.
const std::vector<PdfPageShape> kSample = {{595, 842, 0}, {842, 595, 0}, {500, 500, 0}, {595, 842, 90}};

std::string samplePdf() {
  // The static lambda writes the file once per process, on first use. Every later call, from any
  // test or thread, reuses that path.
  static const std::string path = [] {
    std::string p = archiveTempPath("sample.pdf");
    writePdf(p, kSample);
    return p;
  }();
  return path;
}

}  // namespace

// ---- Sizes ----

TEST(PdfSizes, TheLongerSideIsAsAskedAndTheShorterTruncated) {
  // Worked cases: 4096 * 595 / 842 = 2894.4 becomes 2894, and 512 * 595 / 842 = 361.8 becomes 361
  // (truncated, not rounded). 10000 x 1 at 512 gives 0.05, yet the expected height is 1, so a side
  // never reaches zero.
  struct Case {
    f32 width, height;
    u32 longer, expectedWidth, expectedHeight;
  } cases[] = {
      {595, 842, 4096, 2894, 4096},
      {842, 595, 512, 512, 361},
      {500, 500, 300, 300, 300},
      {10000, 1, 512, 512, 1},
  };
  for (const Case& c : cases) {
    u32 w, h;
    pdfRenderSize(c.width, c.height, c.longer, &w, &h);
    EXPECT_EQ(w, c.expectedWidth) << c.width << "x" << c.height;
    EXPECT_EQ(h, c.expectedHeight) << c.width << "x" << c.height;
  }
}

// error starts as a non-null string so the test proves success resets it to nullptr. Proportions
// are width over height, so the rotated fourth page gives 842 / 595.
TEST(PdfSizes, InformationComesFromThePageTreeWithRotationApplied) {
  Arena arena{};
  PdfInfo info{};
  const char* error = "unset";
  ASSERT_EQ(pdfReadInfo(&arena, samplePdf().c_str(), &info, &error), PdfOk);
  EXPECT_EQ(error, nullptr);
  ASSERT_EQ(info.pageCount, 4u);
  EXPECT_FLOAT_EQ(info.firstWidth, 595);
  EXPECT_FLOAT_EQ(info.firstHeight, 842);
  f32 expected[4] = {595.0f / 842, 842.0f / 595, 1, 842.0f / 595};
  for (u32 i = 0; i < 4; ++i) EXPECT_NEAR(info.proportions[i], expected[i], 1e-5) << i;
  arenaRelease(&arena);
}

TEST(PdfSizes, AThousandPageDocumentOpens) {
  std::string path = archiveTempPath("long.pdf");
  // 1370 copies of one A5-sized shape; the last index checked is 1369.
  writePdf(path, std::vector<PdfPageShape>(1370, {420, 595, 0}));
  Arena arena{};
  PdfInfo info{};
  ASSERT_EQ(pdfReadInfo(&arena, path.c_str(), &info, nullptr), PdfOk);
  EXPECT_EQ(info.pageCount, 1370u);
  EXPECT_NEAR(info.proportions[1369], 420.0f / 595, 1e-5);
  arenaRelease(&arena);
}

// ---- Rendering ----

TEST(PdfRender, PagesComeAtTheAskedSizeOnWhiteAndUpright) {
  // In case 0 the scale is 4096 / 842, about 4.86, so the 100-point square covers about 486 pixels
  // up from the bottom. The 8-pixel probe at y 4036 falls well inside it.
  struct Case {
    u32 index, longer, width, height;
    u32 darkX, darkY;  // where the page's black corner square lands, in pixels
  } cases[] = {
      {0, 4096, 2894, 4096, 10, 4096 - 60},
      {1, 512, 512, 361, 2, 361 - 20},
      {2, 300, 300, 300, 2, 300 - 20},
      {3, 842, 842, 595, 10, 10},  // turned a quarter clockwise: bottom left goes top left
  };
  for (const Case& c : cases) {
    PageImage image = pdfRenderPage(samplePdf().c_str(), c.index, c.longer);
    ASSERT_NE(image.pixels, nullptr) << c.index;
    EXPECT_EQ(image.width, c.width) << c.index;
    EXPECT_EQ(image.height, c.height) << c.index;
    EXPECT_LT(brightness(image, c.darkX, c.darkY, 8), 10u) << c.index;
    // The opposite corner is paper.
    EXPECT_EQ(brightness(image, image.width - 20, c.darkY < image.height / 2 ? image.height - 20 : 2, 8), 255u);
    // The buffer's last byte is the fourth channel of the bottom-right pixel. A value of 255 means
    // the page was flattened onto opaque white.
    EXPECT_EQ(image.pixels[u64(image.width) * image.height * 4 - 1], 255);
    freeImage(&image);
  }
  // Indices past the four pages, including the largest u32, and a longer side of 0 must all return
  // no pixels rather than fail an assert.
  for (u32 bad : {4u, 5u, 0xFFFFFFFFu}) EXPECT_EQ(pdfRenderPage(samplePdf().c_str(), bad, 512).pixels, nullptr);
  EXPECT_EQ(pdfRenderPage(samplePdf().c_str(), 0, 0).pixels, nullptr);
}

TEST(PdfRender, SeveralThreadsRenderAtOnceInBothLockingModes) {
  // The reference is rendered on this thread before any other starts. Each mode's four results
  // must then match it byte for byte.
  PageImage reference = pdfRenderPage(samplePdf().c_str(), 3, 400);
  ASSERT_NE(reference.pixels, nullptr);
  for (bool oneLock : {false, true}) {
    pdfSetOneLock(oneLock);
    PageImage images[4] = {};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 4; ++t)
      threads.emplace_back([&images, t] { images[t] = pdfRenderPage(samplePdf().c_str(), 3, 400); });
    for (std::thread& thread : threads) thread.join();
    for (PageImage& image : images) {
      ASSERT_NE(image.pixels, nullptr);
      EXPECT_EQ(memcmp(image.pixels, reference.pixels, u64(image.width) * image.height * 4), 0);
      freeImage(&image);
    }
  }
  // The mode is set back to false so later tests run as they would without this one.
  pdfSetOneLock(false);
  freeImage(&reference);
}

// ---- Bad input ----

TEST(PdfBad, AnEncryptedDocumentGivesAClearMessage) {
  std::string path = archiveTempPath("locked.pdf");
  writePdf(path, {{595, 842, 0}}, "secret");
  Arena arena{};
  PdfInfo info{};
  const char* error = nullptr;
  // A locked file must report PdfEncrypted with pageCount left at 0. The message must name the
  // file and mention a password, and rendering must fail too.
  EXPECT_EQ(pdfReadInfo(&arena, path.c_str(), &info, &error), PdfEncrypted);
  EXPECT_EQ(info.pageCount, 0u);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(strstr(error, "locked.pdf"), nullptr) << error;
  EXPECT_NE(strstr(error, "password"), nullptr) << error;
  EXPECT_EQ(pdfRenderPage(path.c_str(), 0, 256).pixels, nullptr);
  arenaRelease(&arena);
}

TEST(PdfBad, AJpeg2000ImageTooLargeToDecodeFailsThePageWithoutTakingTheMemory) {
  const std::string path = archiveTempPath("huge-jpx.pdf");
  const std::vector<u8> pdf = pdfOfImage(jpeg2000Declaring(16000), 16000);
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fwrite(pdf.data(), 1, pdf.size(), file);
  fclose(file);
  // The growth must stay under 128 << 20 = 134,217,728 bytes. If the page rendered at all, the
  // process exits with 3.
  const u64 growth = addressSpaceGrowth([&] {
    PageImage image = pdfRenderPage(path.c_str(), 0, 1024);
    if (image.pixels) _exit(3);
  });
  EXPECT_LT(growth, u64(128) << 20);
  remove(path.c_str());
}

// A CMYK JPEG cut out of a PDF keeps the PDF's plain inks under the Adobe
// segment its writer added; one saved on its own stores them inverted. Both
// decode to the page MuPDF draws from that PDF: white paper, a red block
// (magenta and yellow), a black one (black ink).
TEST(PdfImages, CmykJpegCutFromAPdfDecodesAsThePdfDrawsIt) {
  constexpr u32 kSide = 64;
  // Samples are C, M, Y, K: no ink anywhere (paper), magenta and yellow in the top-left quarter,
  // black ink alone in the bottom-right quarter.
  Rgba inks = solid(kSide, kSide, 0, 0, 0, 0);
  fillRect(&inks, 0, 0, kSide / 2, kSide / 2, 0, 255, 255, 0);
  fillRect(&inks, kSide / 2, kSide / 2, kSide, kSide, 0, 0, 0, 255);
  Rgba inverted = inks;
  // Each ink becomes 255 minus itself, which is the stored form for a JPEG saved on its own.
  for (u8& sample : inverted.pixels) sample = u8(255 - sample);
  const std::vector<u8> plainJpeg = jpegBytes(inks, TJPF_CMYK, 100);
  const std::string path = archiveTempPath("cmyk.pdf");
  writeBytes(path, pdfOfImage(plainJpeg, kSide, "/DeviceCMYK", "/DCTDecode"));
  PageImage drawn = pdfRenderPage(path.c_str(), 0, kSide);
  ASSERT_NE(drawn.pixels, nullptr);
  ASSERT_EQ(drawn.width, kSide);
  // One probe per quarter, (x, y) with y downward: red, paper, paper, black.
  const u32 spots[][2] = {{16, 16}, {48, 16}, {16, 48}, {48, 48}};
  const std::vector<u8> jpegs[] = {plainJpeg, jpegBytes(inverted, TJPF_CMYK, 100)};
  for (const std::vector<u8>& jpeg : jpegs) {
    // The two JPEGs are told apart by address, since both come from the same array.
    SCOPED_TRACE(&jpeg == &jpegs[0] ? "plain inks" : "inverted inks");
    PageImage decoded = decodeImage(jpeg.data(), jpeg.size());
    ASSERT_NE(decoded.pixels, nullptr);
    ASSERT_EQ(decoded.width, kSide);
    for (const auto& spot : spots) {
      // Both images are RGBA rows of kSide pixels. Only the first three channels are compared.
      const u8* ours = decoded.pixels + (u64(spot[1]) * kSide + spot[0]) * 4;
      const u8* theirs = drawn.pixels + (u64(spot[1]) * kSide + spot[0]) * 4;
      // MuPDF converts through a colour profile, we by the inks alone.
      for (u32 c = 0; c < 3; ++c)
        EXPECT_NEAR(ours[c], theirs[c], 48) << "at " << spot[0] << "," << spot[1];
    }
    freeImage(&decoded);
  }
  freeImage(&drawn);
  remove(path.c_str());
}

TEST(PdfBad, ForeignTruncatedAndDamagedFilesNeverCrash) {
  std::string foreign = archiveTempPath("foreign.pdf"), empty = archiveTempPath("empty.pdf");
  writeBytes(foreign, pagePng(4, 4));
  writeBytes(empty, {});
  Arena arena{};
  PdfInfo info{};
  const char* error = nullptr;
  // Three inputs: PNG bytes named .pdf, an empty file, and a path that does not exist. Each must
  // give PdfCannotOpen and a message naming the file.
  for (const std::string& path : {foreign, empty, archiveTempPath("missing.pdf")}) {
    EXPECT_EQ(pdfReadInfo(&arena, path.c_str(), &info, &error), PdfCannotOpen) << path;
    ASSERT_NE(error, nullptr);
    // If the path had no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is
    // searched for.
    EXPECT_NE(strstr(error, path.substr(path.rfind('/') + 1).c_str()), nullptr) << error;
    EXPECT_EQ(pdfRenderPage(path.c_str(), 0, 256).pixels, nullptr);
  }
  // A page tree that contains itself ends; its pages keep their shapes.
  std::string cyclic = archiveTempPath("cyclic.pdf");
  writePdf(cyclic, {{300, 600, 0}, {600, 300, 0}}, nullptr, true);
  ASSERT_EQ(pdfReadInfo(&arena, cyclic.c_str(), &info, &error), PdfOk);
  EXPECT_EQ(info.pageCount, 2u);
  // 300 / 600 = 0.5 and 600 / 300 = 2. The self-listing root adds no pages.
  EXPECT_FLOAT_EQ(info.proportions[0], 0.5f);
  EXPECT_FLOAT_EQ(info.proportions[1], 2.0f);
  PageImage cyclicPage = pdfRenderPage(cyclic.c_str(), 0, 64);
  EXPECT_NE(cyclicPage.pixels, nullptr);
  freeImage(&cyclicPage);
  // Cut or scribbled over anywhere: either it opens (MuPDF repairs what it
  // can) and its pages render or fail, or it does not open.
  std::vector<u8> good = readBytes(samplePdf());
  std::vector<std::vector<u8>> damaged;
  // Cuts keep the first 8 bytes, a quarter, a half, or all but the last 40.
  for (u64 cut : {u64(8), good.size() / 4, good.size() / 2, good.size() - 40}) damaged.emplace_back(good.begin(), good.begin() + i64(cut));
  // Forty bytes are overwritten at offset 9, at a third, and 60 bytes before the end. The bound on
  // i keeps the write inside the file.
  for (u64 at : {u64(9), good.size() / 3, good.size() - 60}) {
    std::vector<u8> bytes = good;
    for (u64 i = at; i < at + 40 && i < bytes.size(); ++i) bytes[i] = u8(i * 31);
    damaged.push_back(bytes);
  }
  for (const std::vector<u8>& bytes : damaged) {
    // Every variant reuses one path, each write replacing the last. The only demands are no crash
    // and, when the file opens, at least one page; at most five pages are rendered.
    std::string path = archiveTempPath("damaged.pdf");
    writeBytes(path, bytes);
    if (pdfReadInfo(&arena, path.c_str(), &info, &error) == PdfOk) {
      EXPECT_GT(info.pageCount, 0u);
      for (u32 i = 0; i < info.pageCount && i < 5; ++i) {
        PageImage image = pdfRenderPage(path.c_str(), i, 128);
        freeImage(&image);
      }
    }
  }
  arenaRelease(&arena);
}

// ---- Outline ----

namespace {

struct OutlineFound {
  std::string title;
  u32 page;
  // The defaulted == lets EXPECT_EQ compare whole vectors, and PrintTo shows a mismatch as title
  // and page.
  bool operator==(const OutlineFound&) const = default;
};
[[maybe_unused]] void PrintTo(const OutlineFound& f, std::ostream* out) { *out << f.title << " p" << f.page; }

std::vector<OutlineFound> outlineOf(const std::string& path) {
  Arena arena{};
  PdfInfo info{};
  std::vector<OutlineFound> found;
  EXPECT_EQ(pdfReadInfo(&arena, path.c_str(), &info, nullptr), PdfOk);
  // Titles are copied into std::string before the arena is released, so the result outlives it.
  for (u32 i = 0; i < info.outlineCount; ++i) found.push_back({info.outline[i].title, info.outline[i].page});
  arenaRelease(&arena);
  return found;
}

}  // namespace

TEST(PdfOutline, TheTopLevelWithItsPagesInOrder) {
  // items may nest children. loop makes the outline return to its first item. want lists only what
  // the reader should keep.
  struct Case {
    const char* what;
    u32 pages;
    std::vector<OutlineItem> items;
    bool loop;
    std::vector<OutlineFound> want;
  } cases[] = {
      {"none", 3, {}, false, {}},
      {"top level only; a link out is left out",
       12,
       {{"Cover", 0, {}}, {"Chapter 1", 4, {{"Scene", 6, {}}}}, {"Elsewhere", -1, {}}, {"Chapter 2", 11, {}}},
       false,
       {{"Cover", 0}, {"Chapter 1", 4}, {"Chapter 2", 11}}},
      {"a loop back to the first item leaves none", 4, {{"A", 1, {}}, {"B", 2, {}}}, true, {}},
  };
  for (const Case& c : cases) {
    const std::string path = archiveTempPath("outline.pdf");
    writeBytes(path, pdfWithOutline(c.pages, c.items, c.loop));
    EXPECT_EQ(outlineOf(path), c.want) << c.what;
  }
}

TEST(PdfOutline, ADamagedOutlineGivesPagesOfTheDocumentOrNone) {
  const std::vector<u8> good =
      pdfWithOutline(6, {{"One", 0, {}}, {"Two", 3, {{"Deep", 4, {}}}}, {"Three", 5, {}}});
  std::vector<std::vector<u8>> damaged;
  for (u64 cut : {good.size() / 3, good.size() / 2, good.size() * 3 / 4, good.size() - 30})
    damaged.emplace_back(good.begin(), good.begin() + i64(cut));
  // Corruption starts at byte 200 and repeats every seventh of the file, overwriting 24 bytes each
  // time.
  for (u64 at = 200; at < good.size(); at += good.size() / 7) {
    std::vector<u8> bytes = good;
    for (u64 i = at; i < at + 24 && i < bytes.size(); ++i) bytes[i] = u8(i * 37);
    damaged.push_back(bytes);
  }
  Arena arena{};
  for (const std::vector<u8>& bytes : damaged) {
    const std::string path = archiveTempPath("damaged-outline.pdf");
    writeBytes(path, bytes);
    PdfInfo info{};
    // Files that no longer open are skipped. For the rest, every kept entry must point inside the
    // document and have a title.
    if (pdfReadInfo(&arena, path.c_str(), &info, nullptr) != PdfOk) continue;
    EXPECT_LE(info.outlineCount, kMaxPdfOutline);
    for (u32 i = 0; i < info.outlineCount; ++i) {
      EXPECT_LT(info.outline[i].page, info.pageCount);
      ASSERT_NE(info.outline[i].title, nullptr);
    }
  }
  arenaRelease(&arena);
}

TEST(PdfOutline, AtMostEightyEntriesAndLongTitlesCutWhole) {
  std::vector<OutlineItem> items;
  // 100 top-level entries point at pages 0 to 99. Only the first kMaxPdfOutline survive, in order,
  // so entry 79 is "Part 80" on page 79.
  for (u32 i = 0; i < 100; ++i) items.push_back({"Part " + std::to_string(i + 1), i32(i), {}});
  // 300 bytes of two-byte letters: cut at a letter's start within the limit.
  std::string longTitle;
  // 150 two-byte letters make 300 bytes. An even kept length shows no letter was split.
  for (u32 i = 0; i < 150; ++i) longTitle += "\xc3\xa9";
  items[0].title = longTitle;
  const std::string path = archiveTempPath("long-outline.pdf");
  writeBytes(path, pdfWithOutline(100, items));
  const std::vector<OutlineFound> found = outlineOf(path);
  ASSERT_EQ(found.size(), size_t(kMaxPdfOutline));
  EXPECT_EQ(found[79].title, "Part 80");
  EXPECT_EQ(found[79].page, 79u);
  EXPECT_LE(found[0].title.size(), size_t(kMaxPdfOutlineTitle));
  EXPECT_EQ(found[0].title.size() % 2, 0u);
  EXPECT_EQ(found[0].title.substr(0, 4), "\xc3\xa9\xc3\xa9");
}

TEST(PdfOutline, TheBookListsItAsContentsOfItsPages) {
  // Page 2 (0-based) is a double-width page: it takes two pages after a blank,
  // so the entries after it lead two pages further on.
  std::vector<OutlineItem> items = {{"Start", 0, {}}, {"Wide", 2, {}}, {"After", 3, {}}};
  std::vector<u8> bytes = pdfWithOutline(4, items);
  std::string pdf(bytes.begin(), bytes.end());
  // The third page (object 7) is made twice as wide.
  const std::string narrow = "7 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 595]";
  const size_t at = pdf.find(narrow);
  ASSERT_NE(at, std::string::npos);
  // The last 8 bytes of the matched text are the width and height with the closing bracket. Only
  // the width changes, from 420 to 840.
  pdf.replace(at + narrow.size() - 8, 8, "840 595]");
  // Offsets after it moved by none: "420 595]" and "840 595]" are as long.
  const std::string path = archiveTempPath("outline-book.pdf");
  writeBytes(path, std::vector<u8>(pdf.begin(), pdf.end()));
  Book book = readBookQuietly(path.c_str());
  // Contents follow the book's page numbers, not the PDF's. The wide PDF page 2 becomes book page
  // 3, after the blank, and PDF page 3 becomes book page 5.
  ASSERT_EQ(book.pageCount, 6u);  // 0, 1, blank 2, halves 3 and 4, 5
  ASSERT_EQ(book.contentsCount, 3u);
  EXPECT_STREQ(book.contents[0].name, "Start");
  EXPECT_EQ(book.contents[0].pageIndex, 0u);
  EXPECT_STREQ(book.contents[1].name, "Wide");
  EXPECT_EQ(book.contents[1].pageIndex, 3u);
  EXPECT_STREQ(book.contents[2].name, "After");
  EXPECT_EQ(book.contents[2].pageIndex, 5u);
  closeBook(&book);
}

