// The thumbnail builder over a comic archive of 40 JPEG pages of 1600 x 2400
// (made once in /tmp/vd-thumbnail-bench and kept), on the device (lavapipe
// where there is no GPU): the time until the first batch of ten cells is
// handed to the book, and until the whole atlas is. Also one page read the
// way the builder reads it (decoded reduced to twice its cell) against the
// way the page loader reads it (at the device's side), which is what a full
// decode followed by halvings on the GPU would start from. Medians of the
// runs, wall and processor time.
// Usage: bench_thumbnails [runs]
#include "bench/bench.h"
#include "books/engine.h"
#include "books/page_loader.h"
#include "books/thumbnails.h"
#include "platform/task.h"
#include "render/resources.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <vector>
#include <zip.h>

namespace {

const f32 kClearZero[4] = {0, 0, 0, 0};
constexpr u32 kPages = 40, kWidth = 1600, kHeight = 2400;

f64 now() { return std::chrono::duration<f64, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
f64 cpuNow() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return f64(t.tv_sec) * 1e3 + f64(t.tv_nsec) * 1e-6;
}

std::vector<u8> jpegPage(u32 seed) {
  std::vector<u8> rgb(u64(kWidth) * kHeight * 3);
  u32 state = seed * 2654435761u + 1;
  for (u32 y = 0; y < kHeight; ++y)
    for (u32 x = 0; x < kWidth; ++x) {
      state = state * 1664525u + 1013904223u;
      u8* p = &rgb[(u64(y) * kWidth + x) * 3];
      const u32 grain = (state >> 24) & 15;
      p[0] = u8(x * 255 / kWidth + grain), p[1] = u8(y * 255 / kHeight + grain), p[2] = u8(((x ^ y) & 127) + seed * 20);
    }
  return jpegFromRgb(rgb, kWidth, kHeight, 90);
}

std::string makeArchive() {
  const std::string folder = "/tmp/vd-thumbnail-bench";
  const std::string path = folder + "/pages.cbz";
  struct stat info;
  if (stat(path.c_str(), &info) == 0) return path;
  mkdir(folder.c_str(), 0700);
  std::vector<std::vector<u8>> pictures;
  for (u32 i = 0; i < 4; ++i) pictures.push_back(jpegPage(i));
  const std::string partial = path + ".partial";
  int error = 0;
  zip_t* zip = zip_open(partial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (u32 i = 0; i < kPages; ++i) {
    const std::vector<u8>& bytes = pictures[i % 4];
    const std::string name = std::to_string(i + 1) + ".jpg";
    i64 index = zip_file_add(zip, name.c_str(), zip_source_buffer(zip, bytes.data(), bytes.size(), 0), 0);
    zip_set_file_compression(zip, u64(index), ZIP_CM_STORE, 0);
  }
  zip_close(zip);
  rename(partial.c_str(), path.c_str());
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  const u32 runs = argc > 1 ? u32(std::max(1, atoi(argv[1]))) : 5;
  const std::string path = makeArchive();
  Renderer* renderer = renderer_create_headless(64, 64, kClearZero, false);
  if (!renderer) return 1;
  JxlContext appJxl = jxl_context_create();
  RenderResources* resources = render_resources_create(renderer, &appJxl);
  render_resources_finish_uploads(resources);
  ThumbnailRequest request{};
  request.resources = resources;
  request.loadQueue = renderer_load_queue(renderer);
  request.jxl = jxl_context_create();
  TaskThread* task = new TaskThread{};

  std::vector<f64> firstWall, firstCpu, wholeWall, wholeCpu, reducedRead, fullRead;
  Book book{};
  for (u32 run = 0; run < runs; ++run) {
    book = openBook(path.c_str());
    prepareThumbnailRequest(&request, &book);
    const f64 wall = now(), cpu = cpuNow();
    bool first = true;
    while (thumbnailsWanted(&request, &book)) {
      arenaRelease(&task->arena);
      thumbnailBuilder(&request, task);
      storeThumbnails(&request, &book, resources->mainContext);
      if (first) firstWall.push_back(now() - wall), firstCpu.push_back(cpuNow() - cpu), first = false;
    }
    wholeWall.push_back(now() - wall), wholeCpu.push_back(cpuNow() - cpu);
    context_defer_release(resources->mainContext, &book.thumbnailAtlas);
    render_resources_finish_uploads(resources);
    closeBook(&book);

    // One page, reduced while decoding to twice a cell of 1024 / 7, or at the device's side.
    const BookEngine* engine = bookEngineOfKind(BookCbz);
    for (u32 side : {2 * defaultThumbnailCell(kPages), renderer_max_texture_side(renderer)}) {
      Arena arena{};
      const f64 start = now();
      PagePixels pixels = engine->readPage(&arena, path.c_str(), 5, &request.jxl, side, pageTextureBudget());
      (side == renderer_max_texture_side(renderer) ? fullRead : reducedRead).push_back(now() - start);
      if (pixels.layerCount == 0) fprintf(stderr, "page 5 did not read\n");
      arenaRelease(&arena);
    }
  }
  printf("%u pages of %u x %u JPEG, %u runs (medians)\n", kPages, kWidth, kHeight, runs);
  printf("first ten cells handed over: %.1f ms wall, %.1f ms cpu\n", median(firstWall), median(firstCpu));
  printf("whole atlas:                 %.1f ms wall, %.1f ms cpu\n", median(wholeWall), median(wholeCpu));
  printf("one page read reduced to %u: %.1f ms; at the device's side: %.1f ms\n", 2 * defaultThumbnailCell(kPages),
         median(reducedRead), median(fullRead));

  releaseThumbnailRequest(&request, resources->mainContext);
  arenaRelease(&task->arena);
  delete task;
  jxl_context_destroy(&request.jxl);
  render_resources_destroy(resources);
  jxl_context_destroy(&appJxl);
  renderer_destroy(renderer);
  return 0;
}
