// A solid 7z book: a filler entry of zeros (2048 MB unless told; it
// compresses to a few hundred kilobytes) before twelve JPEG pages, all in one
// compressed stream. Timed as the reader meets it: the open (the listing),
// the first page after it, every page in order, and every page backwards.
// Each page is read through the book engine as the page loader reads it.
// Usage: bench_solid_archive [filler MB] [folder]   (the book is kept there
// for the next run; default /tmp/vd-solid-bench)
#include "bench/bench.h"
#include "books/engine.h"
#include "books/page_loader.h"

#include <archive.h>
#include <archive_entry.h>
#include <chrono>
#include <string>
#include <sys/stat.h>

static f64 now() { return std::chrono::duration<f64>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

static constexpr u32 kPages = 12;

static std::vector<u8> pageJpeg(u32 index) {
  const u32 w = 800, h = 1200;
  std::vector<u8> rgb(u64(w) * h * 3);
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x) {
      u8* p = &rgb[(u64(y) * w + x) * 3];
      p[0] = u8(x * 7 + index * 40), p[1] = u8(y * 3), p[2] = u8((x ^ y) + index);
    }
  return jpegFromRgb(rgb, w, h, 85);
}

static void addEntry(archive* a, const std::string& name, u64 size) {
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, la_int64_t(size));
  archive_write_header(a, entry);
  archive_entry_free(entry);
}

static bool makeBook(const std::string& path, u64 fillerMb) {
  archive* a = archive_write_new();
  bool ok = archive_write_set_format_7zip(a) == ARCHIVE_OK && archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  if (ok) {
    addEntry(a, "0-filler.bin", fillerMb << 20);
    std::vector<u8> zeros(1 << 20, 0);
    for (u64 i = 0; i < fillerMb; ++i) archive_write_data(a, zeros.data(), zeros.size());
    for (u32 i = 0; i < kPages; ++i) {
      std::vector<u8> jpeg = pageJpeg(i);
      char name[32];
      snprintf(name, sizeof name, "page-%02u.jpg", i + 1);
      addEntry(a, name, jpeg.size());
      archive_write_data(a, jpeg.data(), jpeg.size());
    }
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

static bool readPage(const BookEngine* engine, const char* path, u32 index) {
  Arena arena{};
  PagePixels pixels = engine->readPage(&arena, path, index, nullptr, 16384, pageTextureBudget());
  arenaRelease(&arena);
  return pixels.status == EngineOk;
}

int main(int argc, char** argv) {
  const u64 fillerMb = argc > 1 ? strtoull(argv[1], nullptr, 10) : 2048;
  const std::string folder = argc > 2 ? argv[2] : "/tmp/vd-solid-bench";
  mkdir(folder.c_str(), 0755);
  const std::string path = folder + "/solid-" + std::to_string(fillerMb) + ".cb7";
  struct stat s;
  if (stat(path.c_str(), &s) != 0) {
    f64 t = now();
    if (!makeBook(path, fillerMb)) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    stat(path.c_str(), &s);
    printf("made %s in %.1f s\n", path.c_str(), now() - t);
  }
  printf("%s: %.0f KB, a %llu MB filler before %u pages in one solid block\n", path.c_str(), f64(s.st_size) / 1024,
         static_cast<unsigned long long>(fillerMb), kPages);

  // 1. The open, then the first page: what the reader waits for.
  const f64 start = now();
  Book book = readBookQuietly(path.c_str());
  const f64 opened = now();
  if (book.pageCount == 0) {
    fprintf(stderr, "the book does not open\n");
    return 1;
  }
  const BookEngine* engine = bookEngineOfKind(book.kind);
  bool ok = readPage(engine, path.c_str(), book.pages[0].sourceIndex);
  const f64 first = now();
  printf("open %.2f s, first page %.2f s after it: %.2f s to the first page%s\n", opened - start, first - opened,
         first - start, ok ? "" : " (FAILED)");

  // 2. Every page forwards, then backwards.
  for (int backwards = 0; backwards < 2; ++backwards) {
    const f64 t = now();
    u32 failed = 0;
    for (u32 k = 0; k < kPages; ++k) failed += readPage(engine, path.c_str(), backwards ? kPages - 1 - k : k) ? 0 : 1;
    printf("all %u pages %s: %.2f s%s\n", kPages, backwards ? "backwards" : "in order", now() - t,
           failed ? " (some FAILED)" : "");
  }
  printf("peak resident memory %.0f MB\n", f64(statusKb("VmHWM:")) / 1024);
  closeBook(&book);
  return 0;
}
