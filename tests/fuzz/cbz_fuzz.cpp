// libFuzzer target over opening a comic archive: the names, the page filter
// and order, and measuring each entry from the start of its stream. Pages
// small enough to decode quickly are read too.
#include "books/cbz.h"
#include "books/images.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

static void removeFuzzFile();

static const std::string& fuzzPath() {
  static const std::string path = "/tmp/cbz-fuzz-" + std::to_string(getpid()) + ".cbz";
  static const bool cleaned = atexit(removeFuzzFile) == 0;
  (void)cleaned;
  return path;
}

static void removeFuzzFile() { remove(fuzzPath().c_str()); }

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  FILE* file = fopen(fuzzPath().c_str(), "wb");
  if (!file) return 0;
  if (size) fwrite(data, 1, size, file);
  fclose(file);

  Arena arena{};
  CbzBook book{};
  if (cbzOpen(&arena, fuzzPath().c_str(), &book) == CbzOk) {
    for (u32 i = 0; i < book.pageCount && i < 4; ++i) {
      if (u64(book.pages[i].width) * book.pages[i].height > (1u << 20)) continue;
      PageImage image = cbzReadPage(fuzzPath().c_str(), book.pages[i], 64);
      freeImage(&image);
    }
  }
  arenaRelease(&arena);
  return 0;
}
