// libFuzzer target over opening a container and reading its page records.
// Built with clang on its own (see CMakeLists.txt), so it brings a silent
// message box instead of the platform's.
#include "books/book.h"
#include "books/container.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

void messageBox(const char*) {}

static void removeFuzzFile();

static const std::string& fuzzPath() {
  static const std::string path = "/tmp/books-fuzz-" + std::to_string(getpid()) + ".vmb";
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

  Book book = openBook(fuzzPath().c_str());
  // Page records do not need an opened book: read a few, plus one chosen by the input.
  u32 pages = book.pageCount < 4 ? book.pageCount : 4;
  for (u32 i = 0; i <= pages; ++i) {
    Arena arena{};
    BookReader reader;
    if (openBookReader(&reader, &arena, fuzzPath().c_str())) {
      u32 index = i < pages ? i : (size ? data[size - 1] : 0);
      PageRecord record = readPageRecord(&reader, index);
      if (!record.failed && record.layers[0].image.size) (void)record.layers[0].image.bytes[0];
      closeBookReader(&reader);
    }
    arenaRelease(&arena);
  }
  closeBook(&book);
  return 0;
}
