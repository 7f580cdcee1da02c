// Opening a 5000-page container: header, strings, 100 contents entries and
// the page array (page records are read later, one at a time).
#include "books/book.h"
#include "tools/vmbwrite.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

static std::string writeLargeContainer() {
  // The process id in the name keeps benchmark processes run at once from writing to the same
  // file.
  std::string path = "/tmp/bench-open-" + std::to_string(getpid()) + ".vmb";
  PackedPage page{{255, 255, 255, 255}, 1, {}};
  page.layers[0].kind = 2;
  page.layers[0].image.assign(64, 0xAB);
  BookToWrite book{{}, "", "A Long Book", "", {page}, 5000, std::vector<u8>(2000, 1), std::vector<u8>(200000, 2), {}};
  // Chapter i + 1 starts at page i * 50, so Chapter 100 starts at 4950, inside the 5000 pages.
  for (u32 i = 0; i < 100; ++i) book.contents.push_back({"Chapter " + std::to_string(i + 1), i * 50});
  vmbWriteBook(path.c_str(), book);
  return path;
}

static void openLargeContainer(benchmark::State& state) {
  // The container is written once, outside the timed loop, so only opening and closing are
  // measured.
  std::string path = writeLargeContainer();
  for (auto _ : state) {
    Book book = openBook(path.c_str());
    // Any page count other than 5000 marks the benchmark as failed.
    if (book.pageCount != 5000) state.SkipWithError("the container did not open");
    // Using the page array keeps the open from being optimised away.
    benchmark::DoNotOptimize(book.pages);
    closeBook(&book);
  }
  remove(path.c_str());
}
BENCHMARK(openLargeContainer)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
