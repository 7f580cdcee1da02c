// Resident memory while paging through a book of large colour pages and
// back, with the reader's own decisions: at each spread the page loader's job
// runs on a thread of its own, as its task does, until nothing more is to be
// loaded, and the application side stores, reduces and releases pages as the
// frame update does. Prints the resident size at each spread, the peak, and
// the size once every page texture is gone: what stays then is what the
// loads left behind.
// Usage: bench_page_memory [pages] [width] [height] [levels] [allocator] [view]
//   levels:    "reduced" (the reader's: far pages keep only their reduced
//              levels) or "whole" (every page within reach keeps all four)
//   allocator: "reader" (large blocks always mapped, as the reader sets it at
//              start) or "default" (glibc's own moving threshold)
//   view:      the book area's height in pixels, the spread fitted as the
//              reader opens it (default 800, the reader's first window); the
//              full-size levels it would not draw are not loaded. 0: every
//              page near the reader is loaded whole.
#include "platform/task.h"
#include "books/page_loader.h"
#include "render/resources.h"
#include "scene/page.h"
#include "tools/pack.h"
#include "tools/vmbwrite.h"

#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const f32 kClearZero[4] = {0, 0, 0, 0};

u64 statusMb(const char* field) {
  FILE* file = fopen("/proc/self/status", "r");
  if (!file) return 0;
  char line[256];
  u64 kb = 0, length = strlen(field);
  while (fgets(line, sizeof line, file))
    if (strncmp(line, field, length) == 0) kb = strtoull(line + length, nullptr, 10);
  fclose(file);
  return kb / 1024;
}

u64 residentMb() { return statusMb("VmRSS:"); }
u64 peakMb() { return statusMb("VmHWM:"); }

// The peak so far starts again from the present size.
void resetPeak() {
  FILE* file = fopen("/proc/self/clear_refs", "w");
  if (file) fputs("5", file), fclose(file);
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

// Every page within reach keeping all its levels: the pages beyond it are
// released, nothing is reduced.
void releaseBeyondReach(Book* book, u32 current, CommandContext* context) {
  for (u32 j = 0; j < book->pageCount; ++j) {
    bool far = (current > kPagesKeptAround && j < current - kPagesKeptAround) || j > current + kPagesKeptAround;
    if (far && book->pages[j].layerCount) releasePageTextures(&book->pages[j], context);
  }
}

u64 textureMb(const Book& book) {
  u64 bytes = 0;
  for (u32 j = 0; j < book.pageCount; ++j) bytes += pageTextureBytes(book.pages[j]);
  return bytes >> 20;
}

}  // namespace

int main(int argc, char** argv) {
  u32 pageCount = argc > 1 ? u32(atoi(argv[1])) : 30;
  u32 width = argc > 2 ? u32(atoi(argv[2])) : 1622, height = argc > 3 ? u32(atoi(argv[3])) : 2880;
  bool whole = argc > 4 && strcmp(argv[4], "whole") == 0;
  bool readerAllocator = !(argc > 5 && strcmp(argv[5], "default") == 0);
  const u32 viewHeight = argc > 6 ? u32(atoi(argv[6])) : 800;
  if (readerAllocator) mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  setvbuf(stdout, nullptr, _IOLBF, 0);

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
  // What making the input left in the encoder threads' heaps is not the reader's.
  malloc_trim(0);
  printf("%u pages of %u x %u colour, codestream %zu KB; resident before: %llu MB\n", pageCount, width, height,
         codestream.size() / 1024, (unsigned long long)residentMb());

  // 3. The book as the application thread holds it.
  std::vector<BookPage> pages(pageCount);
  for (u32 i = 0; i < pageCount; ++i) pages[i].sourceIndex = i;
  Book book{};
  book.pageCount = pageCount;
  book.pages = pages.data();
  book.path = strdup(path.c_str());
  book.kind = BookContainer;
  book.generation = 1;
  book.pageHeight = 20.0f;
  book.pageWidth = 20.0f * f32(width) / f32(height);
  const u64 budget = pageTextureBudget();
  // The reader's first window: the spread fitted into the book area beside
  // the sidebar (1060 of its 1280 x 800 pixels).
  Camera camera{};
  cameraOpenBook(&camera, book.pageWidth, book.pageHeight);
  camera.viewportW = 1060.0f * f32(viewHeight) / 800.0f;
  camera.viewportH = f32(viewHeight);
  constrain(&camera);
  const u32 fullLevelHeight = viewHeight ? fullLevelHeightForView(book.pageHeight, &camera) : 0;

  // 4. Forward a spread at a time to the end and back, every load of each
  // spread finished before the next turn.
  std::vector<u32> stops;
  for (u32 c = 0; c < pageCount; c = c == 0 ? 1 : c + 2) stops.push_back(c);
  for (u32 k = u32(stops.size()) - 1; k-- > 0;) stops.push_back(stops[k]);
  resetPeak();
  u64 loads = 0, sampledPeak = 0;
  for (u32 c : stops) {
    for (;;) {
      if (whole) releaseBeyondReach(&book, c, resources->mainContext);
      else releaseFarPages(&book, c, resources->mainContext);
      releasePagesOverBudget(&book, c, budget, resources->mainContext);
      finishMainContext(resources);
      i32 next = nextPageToLoad(&book, c, budget, fullLevelHeight);
      if (next < 0) break;
      preparePageRequest(&request, &book, u32(next));
      request.budget = budget;
      request.fullLevelHeight = whole ? 0 : loadFullLevelHeight(&book, u32(next), c, fullLevelHeight);
      std::thread worker([&] {
        arenaRelease(&task->arena);
        pageLoader(&request, task);
      });
      worker.join();
      ++loads;
      if (request.page.failed) fprintf(stderr, "page %d failed\n", next);
      storeLoadedPage(&request, &book, resources->mainContext);
      sampledPeak = std::max(sampledPeak, residentMb());
    }
    printf("at page %2u: %4llu MB resident, %4llu MB of page textures, %llu loads so far\n", c,
           (unsigned long long)residentMb(), (unsigned long long)textureMb(book), (unsigned long long)loads);
  }
  printf("peak: %llu MB resident (%llu MB sampled after a load), %llu loads for %zu stops (%s levels, %s allocator, "
         "full size kept up to %u rows)\n",
         (unsigned long long)peakMb(), (unsigned long long)sampledPeak, (unsigned long long)loads, stops.size(),
         whole ? "whole" : "reduced", readerAllocator ? "reader's" : "default", fullLevelHeight);
  for (u32 j = 0; j < pageCount; ++j) releasePageTextures(&book.pages[j], resources->mainContext);
  finishMainContext(resources);
  printf("resident after paging, no page held: %llu MB\n", (unsigned long long)residentMb());
  malloc_trim(0);
  printf("resident after trimming the heap: %llu MB\n", (unsigned long long)residentMb());
  free(book.path);

  unlink(path.c_str());
  free(request.path);
  return 0;
}
