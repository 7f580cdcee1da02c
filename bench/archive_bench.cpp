// Opening comic archives and rendering PDF pages: a timing program whose
// figures go in notes. It makes its own inputs in a folder (first argument,
// default /tmp/vd-archive-bench) and keeps them for the next run:
//   - 240 pages of 1000 x 1500 JPEG, stored
//   - 200 pages of large JPEG (about 300 MB), deflated
//   - a PDF with a picture, text and vector shapes on its page, and one of 1370 pages
// Opening measures every entry (what opening a book does). Bytes read are
// the process's read() totals from /proc/self/io around each open. The PDF
// page is compared with `mutool draw` of the same page at the same size
// when that tool is installed. A second argument "archives" skips the PDFs.
// The reader's own path is timed as well: opening through the book engine
// and reading a page as the page loader does (the entry known from the open,
// the pixels reduced to the device's side and moved into the loader's
// arena), and finding a page's entry anew, as a read of a changed file does.
#include "bench/bench.h"
#include "books/cbz.h"
#include "books/engine.h"
#include "books/images.h"
#include "books/pdf.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <ctime>
#include <thread>
#include <turbojpeg.h>
#include <vector>
#include <zip.h>

static f64 now() {
  return std::chrono::duration<f64>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU seconds of this process, and of its finished children: on a machine
// shared with other work, wall time says more about the neighbours.
static f64 cpuSelf() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return f64(t.tv_sec) + f64(t.tv_nsec) * 1e-9;
}

static f64 cpuChildren() {
  rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  return f64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + f64(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

static u64 bytesReadSoFar() {
  FILE* io = fopen("/proc/self/io", "r");
  if (!io) return 0;
  char line[128];
  u64 value = 0;
  while (fgets(line, sizeof line, io))
    if (sscanf(line, "rchar: %llu", reinterpret_cast<unsigned long long*>(&value)) == 1) break;
  fclose(io);
  return value;
}

static bool exists(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0;
}

static u64 fileSize(const std::string& path) {
  struct stat s;
  return stat(path.c_str(), &s) == 0 ? u64(s.st_size) : 0;
}

// ---- Inputs ----

// A picture with soft shapes and grain, so that it compresses like a scan.
static std::vector<u8> jpegPage(u32 w, u32 h, u32 seed, int quality) {
  std::vector<u8> rgb(u64(w) * h * 3);
  std::mt19937 random(seed);
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x) {
      u8* p = &rgb[(u64(y) * w + x) * 3];
      u32 grain = random() & 7;
      p[0] = u8((x * 255 / w + grain) & 255), p[1] = u8((y * 255 / h + grain) & 255), p[2] = u8(((x ^ y) & 127) + grain);
    }
  return jpegFromRgb(rgb, w, h, quality);
}

static void writeArchive(const std::string& path, u32 pages, u32 w, u32 h, int quality, bool deflate) {
  if (exists(path)) return;
  printf("making %s ...\n", path.c_str());
  // Four different pictures are enough: measuring reads headers only.
  std::vector<std::vector<u8>> pictures;
  for (u32 i = 0; i < 4; ++i) pictures.push_back(jpegPage(w, h, i, quality));
  printf("  pictures of %u x %u, %.2f MB each\n", w, h, pictures[0].size() / 1e6);
  int error = 0;
  std::string partial = path + ".partial";
  zip_t* zip = zip_open(partial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (u32 i = 0; i < pages; ++i) {
    const std::vector<u8>& bytes = pictures[i % 4];
    char name[64];
    snprintf(name, sizeof name, "Book/%u.jpg", i + 1);
    i64 index = zip_file_add(zip, name, zip_source_buffer(zip, bytes.data(), bytes.size(), 0), 0);
    zip_set_file_compression(zip, u64(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, deflate ? 6 : 0);
  }
  zip_close(zip);
  rename(partial.c_str(), path.c_str());
}

// One page like a PDF comic's: a large picture, a caption of text and a
// few hundred vector shapes over it.
static void writePdfs(const std::string& page, const std::string& long1370) {
  if (exists(page) && exists(long1370)) return;
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  fz_try(ctx) {
    pdf_document* doc = pdf_create_document(ctx);
    std::vector<u8> jpeg = jpegPage(1600, 2400, 7, 90);
    fz_buffer* jpegBuffer = fz_new_buffer_from_copied_data(ctx, jpeg.data(), jpeg.size());
    fz_image* picture = fz_new_image_from_buffer(ctx, jpegBuffer);
    pdf_obj* resources = pdf_new_dict(ctx, doc, 2);
    pdf_obj* xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1);
    pdf_dict_puts_drop(ctx, xobjects, "Im1", pdf_add_image(ctx, doc, picture));
    pdf_obj* fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
    fz_font* helvetica = fz_new_base14_font(ctx, "Helvetica");
    pdf_dict_puts_drop(ctx, fonts, "F1", pdf_add_simple_font(ctx, doc, helvetica, PDF_SIMPLE_ENCODING_LATIN));
    fz_buffer* contents = fz_new_buffer(ctx, 1 << 16);
    fz_append_string(ctx, contents, "q 555 0 0 700 20 120 cm /Im1 Do Q\n");
    std::mt19937 random(3);
    for (u32 i = 0; i < 80; ++i)
      fz_append_printf(ctx, contents, "%g %g %g RG 2 w %d %d m %d %d %d %d %d %d c S\n", (random() % 100) / 100.0,
                       (random() % 100) / 100.0, (random() % 100) / 100.0, int(random() % 595), int(random() % 842),
                       int(random() % 595), int(random() % 842), int(random() % 595), int(random() % 842),
                       int(random() % 595), int(random() % 842));
    fz_append_string(ctx, contents, "BT /F1 9 Tf 0 0 0 rg 20 100 Td 11 TL\n");
    for (u32 i = 0; i < 8; ++i) fz_append_string(ctx, contents, "(The quick brown fox jumps over the lazy dog, again and again and again.) '\n");
    fz_append_string(ctx, contents, "ET\n");
    pdf_obj* pageObj = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 595, 842), 0, resources, contents);
    pdf_insert_page(ctx, doc, -1, pageObj);
    pdf_save_document(ctx, doc, page.c_str(), &pdf_default_write_options);
    // The long document: simple pages; only its page tree matters.
    pdf_document* longDoc = pdf_create_document(ctx);
    fz_buffer* simple = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const u8*>("0 g 10 10 50 50 re f"), 20);
    for (u32 i = 0; i < 1370; ++i) {
      pdf_obj* res = pdf_new_dict(ctx, longDoc, 1);
      pdf_obj* p = pdf_add_page(ctx, longDoc, fz_make_rect(0, 0, 420, 595), 0, res, simple);
      pdf_insert_page(ctx, longDoc, -1, p);
    }
    pdf_save_document(ctx, longDoc, long1370.c_str(), &pdf_default_write_options);
  }
  fz_catch(ctx) { fprintf(stderr, "could not write the PDFs\n"); }
  fz_drop_context(ctx);  // the documents are left to the process's end
}

// ---- Measurements ----

struct Timing {
  f64 median, best;
};

template <typename F> static Timing timeRuns(u32 runs, F run) {
  std::vector<f64> times;
  for (u32 i = 0; i < runs; ++i) {
    f64 start = now();
    run();
    times.push_back(now() - start);
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[0]};
}

static void benchArchive(const char* label, const std::string& path) {
  Arena arena{};
  CbzBook book{};
  u64 before = bytesReadSoFar();
  cbzOpen(&arena, path.c_str(), &book);
  u64 read = bytesReadSoFar() - before;
  arenaRelease(&arena);
  Timing open = timeRuns(15, [&] {
    Arena a{};
    CbzBook b{};
    cbzOpen(&a, path.c_str(), &b);
    arenaRelease(&a);
  });
  printf("%-34s %5u pages %8.1f MB file: open %7.2f ms median (%6.2f best), %8.1f KB read per open\n", label,
         book.pageCount, fileSize(path) / 1e6, open.median * 1e3, open.best * 1e3, read / 1024.0);
  cbzOpen(&arena, path.c_str(), &book);
  Timing page = timeRuns(5, [&] {
    PageImage image = cbzReadPage(path.c_str(), book.pages[book.pageCount / 2], 4096);
    freeImage(&image);
  });
  printf("%-34s one page decoded: %7.1f ms median\n", label, page.median * 1e3);
  arenaRelease(&arena);

  // Through the engine, as opening a book and the page loader do.
  const BookEngine* engine = bookEngineFor(path.c_str());
  Timing engineOpen = timeRuns(15, [&] {
    Arena a{};
    engine->open(&a, path.c_str());
    arenaRelease(&a);
  });
  const u32 middle = book.pageCount / 2;
  u64 pageBefore = bytesReadSoFar();
  Timing enginePage = timeRuns(5, [&] {
    Arena a{};
    engine->readPage(&a, path.c_str(), middle, nullptr, 4096, u64(1) << 30);
    arenaRelease(&a);
  });
  u64 pageRead = (bytesReadSoFar() - pageBefore) / 5;
  printf("%-34s engine: open %7.2f ms median, page %u read %7.1f ms median, %8.1f KB read per page\n", label,
         engineOpen.median * 1e3, middle, enginePage.median * 1e3, pageRead / 1024.0);
  // What a page read costs on top of its decode when its entry is not known
  // from the open (a file changed since): the archive looked through again.
  Timing find = timeRuns(5, [&] {
    CbzPage found{};
    cbzFindPage(path.c_str(), middle, &found);
  });
  printf("%-34s finding page %u without the open's listing: %7.1f ms median\n", label, middle, find.median * 1e3);
}

static void benchPdf(const std::string& page, const std::string& long1370) {
  Arena arena{};
  PdfInfo info{};
  Timing open = timeRuns(9, [&] {
    Arena a{};
    PdfInfo i{};
    pdfReadInfo(&a, long1370.c_str(), &i, nullptr);
    arenaRelease(&a);
  });
  pdfReadInfo(&arena, long1370.c_str(), &info, nullptr);
  printf("PDF of %u pages: information read in %.2f ms median\n", info.pageCount, open.median * 1e3);
  arenaRelease(&arena);

  pdfReadInfo(&arena, page.c_str(), &info, nullptr);
  u32 w, h;
  pdfRenderSize(info.firstWidth, info.firstHeight, 4096, &w, &h);
  f64 cpuBefore = cpuSelf();
  Timing render = timeRuns(7, [&] {
    PageImage image = pdfRenderPage(page.c_str(), 0, 4096);
    freeImage(&image);
  });
  f64 cpu = (cpuSelf() - cpuBefore) / 7;
  printf("PDF page rendered at %u x %u: %.1f ms median (%.1f best), %.1f ms CPU per page\n", w, h, render.median * 1e3,
         render.best * 1e3, cpu * 1e3);
  const BookEngine* engine = bookEngineFor(page.c_str());
  Timing enginePage = timeRuns(7, [&] {
    Arena a{};
    engine->readPage(&a, page.c_str(), 0, nullptr, 4096, u64(1) << 30);
    arenaRelease(&a);
  });
  printf("the same page through the engine:  %.1f ms median (%.1f best)\n", enginePage.median * 1e3,
         enginePage.best * 1e3);
  arenaRelease(&arena);

  // The same page by MuPDF's own tool: whole process, page written nowhere.
  if (system("command -v mutool >/dev/null 2>&1") == 0) {
    char command[1024];
    snprintf(command, sizeof command, "mutool draw -q -w %u -h %u -o /dev/null -F pam %s 1 >/dev/null 2>&1", w, h,
             page.c_str());
    f64 childBefore = cpuChildren();
    Timing tool = timeRuns(7, [&] { (void)system(command); });
    f64 toolCpu = (cpuChildren() - childBefore) / 7;
    printf("mutool draw of the same page:     %.1f ms median (%.1f best), %.1f ms CPU per page\n", tool.median * 1e3,
           tool.best * 1e3, toolCpu * 1e3);
    printf("ours / mutool: %.2f by wall time (median), %.2f by CPU time\n", render.median / tool.median, cpu / toolCpu);
  } else {
    printf("mutool not installed: no comparison\n");
  }

  // Two threads rendering at once, in each way of sharing MuPDF.
  for (bool oneLock : {false, true}) {
    pdfSetOneLock(oneLock);
    Timing both = timeRuns(3, [&] {
      std::thread a([&] {
        for (u32 i = 0; i < 4; ++i) {
          PageImage image = pdfRenderPage(page.c_str(), 0, 2048);
          freeImage(&image);
        }
      });
      for (u32 i = 0; i < 4; ++i) {
        PageImage image = pdfRenderPage(page.c_str(), 0, 2048);
        freeImage(&image);
      }
      a.join();
    });
    printf("2 threads x 4 pages at 2048, %s: %.1f ms median\n", oneLock ? "one lock          " : "cloned contexts   ",
           both.median * 1e3);
  }
  pdfSetOneLock(false);
}

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : "/tmp/vd-archive-bench";
  mkdir(folder.c_str(), 0700);
  std::string stored = folder + "/stored-240.cbz", deflated = folder + "/deflated-200.cbz";
  std::string page = folder + "/page.pdf", long1370 = folder + "/long-1370.pdf";
  writeArchive(stored, 240, 1000, 1500, 85, false);
  writeArchive(deflated, 200, 2400, 3600, 90, true);
  writePdfs(page, long1370);
  benchArchive("240 entries, stored", stored);
  benchArchive("200 large JPEGs, deflated", deflated);
  if (argc > 2 && strcmp(argv[2], "archives") == 0) return 0;  // the PDF part takes a while
  benchPdf(page, long1370);
  return 0;
}
