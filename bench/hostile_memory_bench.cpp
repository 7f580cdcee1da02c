// Peak memory of hostile files: tiny files that declare huge pictures, each
// made here in a folder of its own (first argument, default a new folder
// under /tmp, removed at the end). Each is opened in a child process of its
// own as the reader opens it: the book through its engine, its cover, and its
// first ten pages within the device's side (4096) and the page budget (1 GB);
// vmbpack packs the archive of GIFs. The figure is the child's peak resident
// memory (its whole process, as getrusage reports it), and the time it took.
// The files:
//   - an archive of three GIFs whose screens declare 16000 x 16000 pixels
//   - an archive of one interlaced PNG whose header declares 16384 x 16384
//   - an archive of one progressive JPEG whose frame declares 16000 x 16000
//   - an archive of ten JPEG XL pages of 6000 x 6000 (a few KB each), and
//     for comparison one of ten pages of 2500 x 2500, which are decoded
//   - a PDF whose page draws a JPEG 2000 image declared 20000 x 20000
// Usage: bench_hostile_memory [folder] [vmbpack]
#include "books/book.h"
#include "books/engine.h"
#include "books/images.h"
#include "library/covers.h"
#include "tests/books/document_fixture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <gif_lib.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace {

using Bytes = std::vector<u8>;

bool writeFile(const std::string& path, const Bytes& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

bool writeZip(const std::string& path, const std::vector<std::pair<std::string, Bytes>>& entries) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) return false;
  for (const auto& [name, bytes] : entries)
    if (zip_file_add(zip, name.c_str(), zip_source_buffer(zip, bytes.data(), bytes.size(), 0), 0) < 0) return false;
  return zip_close(zip) == 0;
}

// ---- The pictures ----

int appendGif(GifFileType* gif, const GifByteType* data, int size) {
  Bytes* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + size);
  return size;
}

Bytes hugeScreenGif(u32 screen) {
  Bytes bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, appendGif, &error);
  GifColorType colours[4] = {{200, 30, 30}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifPutScreenDesc(gif, int(screen), int(screen), 2, 0, map);
  EGifPutImageDesc(gif, 0, 0, 2, 2, false, nullptr);
  GifPixelType row[2] = {0, 0};
  for (int y = 0; y < 2; ++y) EGifPutLine(gif, row, 2);
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return bytes;
}

void pngChunk(Bytes* png, const char* kind, const Bytes& data) {
  appendBigEndian(png, u32(data.size()), 4);
  const u64 start = png->size();
  png->insert(png->end(), kind, kind + 4);
  png->insert(png->end(), data.begin(), data.end());
  appendBigEndian(png, u32(crc32(0, png->data() + start, uInt(png->size() - start))), 4);
}

// A real IHDR of that size over the compressed rows of a few lines only.
Bytes hugeInterlacedPng(u32 side) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header(13, 0);
  putBigEndian(&header, 0, side, 4);
  putBigEndian(&header, 4, side, 4);
  header[8] = 8, header[9] = 6, header[12] = 1;  // 8-bit RGBA, interlaced
  pngChunk(&png, "IHDR", header);
  Bytes rows(u64(side) * 4 + 1, 0x7F);
  rows[0] = 0;
  uLongf packed = compressBound(uLong(rows.size()));
  Bytes data(packed);
  compress(data.data(), &packed, rows.data(), uLong(rows.size()));
  data.resize(packed);
  pngChunk(&png, "IDAT", data);
  pngChunk(&png, "IEND", {});
  return png;
}

Bytes hugeProgressiveJpeg(u32 side) {
  std::vector<u8> rgba(64 * 64 * 4, 160);
  tjhandle tj = tjInitCompress();
  u8* jpeg = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, rgba.data(), 64, 0, 64, TJPF_RGBA, &jpeg, &size, TJSAMP_444, 90, TJFLAG_PROGRESSIVE);
  Bytes bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(tj);
  for (u64 i = 2; i + 9 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC2) {
      putBigEndian(&bytes, i + 5, side, 2);
      putBigEndian(&bytes, i + 7, side, 2);
      break;
    }
  return bytes;
}

// ---- Runs ----

struct Peak {
  f64 megabytes, seconds;
  int status;
};

// body() in a child process; its peak resident memory.
template <typename Body>
Peak inChild(Body body) {
  const auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const f64 seconds = std::chrono::duration<f64>(std::chrono::steady_clock::now() - start).count();
  return {f64(usage.ru_maxrss) / 1024.0, seconds, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// What the reader does with a book: open it, make its cover, read its first ten pages.
int readAsTheReaderDoes(const std::string& path) {
  Arena arena{};
  Book book = openBook(path.c_str());
  const BookEngine* engine = bookEngineFor(path.c_str());
  JxlContext jxl = jxl_context_create();
  u32 pagesRead = 0;
  if (engine && engine->readCover) engine->readCover(&arena, path.c_str(), &jxl);
  for (u32 i = 0; engine && engine->readPage && i < 10 && i < book.pageCount; ++i) {
    PagePixels pixels = engine->readPage(&arena, path.c_str(), i, &jxl, 4096, u64(1) << 30);
    pagesRead += pixels.status == EngineOk;
  }
  const u32 pageCount = book.pageCount;
  jxl_context_destroy(&jxl);
  closeBook(&book);
  arenaRelease(&arena);
  printf("  (%u pages, %u decoded)", pageCount, pagesRead);
  fflush(stdout);
  return 0;
}

int removeOne(const char* path, const struct stat*, int, FTW*) { return remove(path); }

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : "";
  if (folder.empty()) {
    char pattern[] = "/tmp/vd-hostile-XXXXXX";
    folder = mkdtemp(pattern) ? pattern : "/tmp/vd-hostile";
  }
  mkdir(folder.c_str(), 0700);
  const std::string vmbpack = argc > 2 ? argv[2] : "";
  // 1. The files.
  const std::string gifs = folder + "/screens.cbz", png = folder + "/interlaced.cbz",
                    jpeg = folder + "/progressive.cbz", jxl = folder + "/jxl-pages.cbz",
                    jxlFits = folder + "/jxl-fitting.cbz", pdf = folder + "/jpx.pdf";
  const Bytes gif = hugeScreenGif(16000);
  writeZip(gifs, {{"1.gif", gif}, {"2.gif", gif}, {"3.gif", gif}});
  writeZip(png, {{"1.png", hugeInterlacedPng(16384)}});
  writeZip(jpeg, {{"1.jpg", hugeProgressiveJpeg(16000)}});
  writeFile(pdf, pdfOfImage(jpeg2000Declaring(20000), 20000));
  // The JPEG XL pages are encoded in a child, whose memory is then given back.
  auto jxlArchive = [](const std::string& path, u32 side) {
    return inChild([&] {
      std::vector<u8> rgba(u64(side) * side * 4, 230);
      u64 size = 0;
      u8* page = encodeCoverJxl({rgba.data(), side, side, 4}, &size);
      if (!page) return 1;
      std::vector<std::pair<std::string, Bytes>> entries;
      for (int i = 1; i <= 10; ++i) entries.push_back({std::to_string(i) + ".jxl", Bytes(page, page + size)});
      free(page);
      return writeZip(path, entries) ? 0 : 1;
    });
  };
  jxlArchive(jxl, 6000);
  jxlArchive(jxlFits, 2500);
  // 2. Each in a process of its own.
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {{"archive of three GIFs, screens 16000 x 16000", gifs},
                        {"archive of an interlaced PNG, 16384 x 16384", png},
                        {"archive of a progressive JPEG, 16000 x 16000", jpeg},
                        {"archive of ten JPEG XL pages, 6000 x 6000", jxl},
                        {"(for comparison) ten JPEG XL pages, 2500 x 2500", jxlFits},
                        {"PDF of a JPEG 2000 image, 20000 x 20000", pdf}};
  printf("peak resident memory of the whole process (limit 1024 MB):\n");
  for (const Case& c : cases) {
    struct stat info{};
    stat(c.path.c_str(), &info);
    printf("%-48s %7lld bytes", c.what, static_cast<long long>(info.st_size));
    fflush(stdout);
    const Peak peak = inChild([&] { return readAsTheReaderDoes(c.path); });
    printf("  %7.1f MB  %6.2f s%s\n", peak.megabytes, peak.seconds, peak.status ? "  (failed)" : "");
  }
  if (!vmbpack.empty()) {
    printf("%-48s", "vmbpack of the archive of GIFs");
    fflush(stdout);
    const std::string out = folder + "/screens.vmb";
    const Peak peak = inChild([&] {
      freopen("/dev/null", "w", stderr);
      execl(vmbpack.c_str(), vmbpack.c_str(), gifs.c_str(), out.c_str(), static_cast<char*>(nullptr));
      return 127;
    });
    printf("                 %7.1f MB  %6.2f s  (exit %d)\n", peak.megabytes, peak.seconds, peak.status);
  }
  if (argc < 2) nftw(folder.c_str(), removeOne, 8, FTW_DEPTH | FTW_PHYS);
  return 0;
}
