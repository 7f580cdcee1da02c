// Resident memory while paging through a book of large colour pages: the page
// loader's job runs on a thread of its own, as its task does, and the
// application side keeps the current page and the one before it, releasing
// the rest. Prints the resident size after each page and once every page
// texture is gone; what stays then is what the loads left behind.
// Usage: bench_page_memory [pages] [width] [height]
#include "platform/task.h"
#include "books/page_loader.h"
#include "render/resources.h"
#include "tools/pack.h"
#include "tools/vmbwrite.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const f32 kClearZero[4] = {0, 0, 0, 0};

u64 residentMb() {
  FILE* file = fopen("/proc/self/status", "r");
  if (!file) return 0;
  char line[256];
  u64 kb = 0;
  while (fgets(line, sizeof line, file))
    if (strncmp(line, "VmRSS:", 6) == 0) kb = strtoull(line + 6, nullptr, 10);
  fclose(file);
  return kb / 1024;
}

// Smooth forms with grain, so the lossy codestream is of a realistic size.
std::vector<u8> photo(u32 w, u32 h) {
  std::vector<u8> rgb(u64(w) * h * 3);
  for (u32 y = 0; y < h; ++y) {
    for (u32 x = 0; x < w; ++x) {
      u32 n = (x * 374761393u + y * 668265263u) >> 27;
      f32 v = 0.5f + 0.3f * std::sin(x * 0.0021f) + 0.25f * std::cos(y * 0.0017f);
      u8* p = &rgb[(u64(y) * w + x) * 3];
      p[0] = u8(std::fmin(255.0f, std::fmax(0.0f, v * 220 + n)));
      p[1] = u8(std::fmin(255.0f, std::fmax(0.0f, v * 170 + n)));
      p[2] = u8(std::fmin(255.0f, std::fmax(0.0f, (1 - v) * 200 + n)));
    }
  }
  return rgb;
}

void finishMainContext(RenderResources* resources) {
  context_submit(resources->renderer, resources->mainQueue, resources->mainContext, NoPresent);
  context_wait(resources->mainContext);
  context_reset(resources->renderer, resources->mainContext);
}

}  // namespace

int main(int argc, char** argv) {
  u32 pageCount = argc > 1 ? u32(atoi(argv[1])) : 8;
  u32 width = argc > 2 ? u32(atoi(argv[2])) : 4000, height = argc > 3 ? u32(atoi(argv[3])) : 6000;

  // 1. The device and the loader's request block.
  Renderer* renderer = renderer_create_headless(64, 64, kClearZero, false);
  if (!renderer) return fprintf(stderr, "no Vulkan device\n"), 1;
  JxlContext appJxl = jxl_context_create();
  RenderResources* resources = render_resources_create(renderer, &appJxl);
  render_resources_finish_uploads(resources);
  PageLoadRequest request{};
  request.resources = resources;
  request.loadQueue = renderer_load_queue(renderer);
  request.jxl = jxl_context_create();
  TaskThread* task = new TaskThread{};

  // 2. A book whose pages share one codestream.
  std::vector<u8> codestream;
  {
    std::vector<u8> pixels = photo(width, height);
    codestream = encodeJxl(pixels.data(), width, height, 3, 1.0f, 3);
  }
  std::string path = "/tmp/vd-page-memory-" + std::to_string(getpid()) + ".vmb";
  bool written;
  {
    BookToWrite book{};
    book.title = "memory";
    book.pageCount = pageCount;
    book.pages.resize(1);
    PackedPage& page = book.pages[0];
    memset(page.paperColour, 255, 4);
    page.layerCount = 1;
    page.layers[0].kind = LayerColour;
    page.layers[0].dotsPerInch = 300;
    page.layers[0].image = codestream;
    written = vmbWriteBook(path.c_str(), book);
  }
  if (!written) return fprintf(stderr, "cannot write %s\n", path.c_str()), 1;
  printf("%u pages of %u x %u colour, codestream %zu KB; resident before: %llu MB\n", pageCount, width, height,
         codestream.size() / 1024, (unsigned long long)residentMb());

  // 3. Page through it: each load on a thread, the previous page kept.
  request.path = strdup(path.c_str());
  BookPage previous{};
  for (u32 i = 0; i < pageCount; ++i) {
    request.page = {};
    request.page.sourceIndex = i;
    request.pageIndex = i;
    std::thread worker([&] {
      arenaRelease(&task->arena);
      pageLoader(&request, task);
    });
    worker.join();
    if (request.page.failed) fprintf(stderr, "page %u failed\n", i);
    releasePageTextures(&previous, resources->mainContext);
    previous = request.page;
    finishMainContext(resources);
    printf("after page %u: %llu MB\n", i, (unsigned long long)residentMb());
  }
  releasePageTextures(&previous, resources->mainContext);
  finishMainContext(resources);
  printf("resident after paging, no page held: %llu MB\n", (unsigned long long)residentMb());

  unlink(path.c_str());
  free(request.path);
  return 0;
}
