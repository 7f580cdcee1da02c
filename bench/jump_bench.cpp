// A jump far into a long document: a PDF of 1,000 pages (written once by hand
// into /tmp/vd-jump-bench and kept), open with its atlas being drawn from the
// start, when the reader jumps to page 800. Measured as the program runs it:
// the page loader and the thumbnail builder on threads of their own, on the
// device (lavapipe where there is no GPU).
// - the time a page load takes on its own (the loader's whole job);
// - after the jump, while the builder finishes the batch it was drawing: the
//   time until the cell of page 800 is in the atlas, and until the page is loaded.
// Medians of the runs.
// Usage: bench_jump [runs]
#include "bench/bench.h"
#include "books/engine.h"
#include "books/page_loader.h"
#include "books/thumbnails.h"
#include "platform/task.h"
#include "render/resources.h"
#include "tests/books/document_fixture.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

const f32 kClearZero[4] = {0, 0, 0, 0};
constexpr u32 kPages = 1000, kTarget = 799;  // page 800

f64 now() { return std::chrono::duration<f64, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Each page a coloured ground under a grid of 300 small shapes, so that
// drawing one costs what a page of line art does.
std::string pageContents(u32 i) {
  char ground[64];
  snprintf(ground, sizeof ground, "%.2f %.2f %.2f rg 0 0 420 595 re f\n", (i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0);
  std::string s = ground;
  for (u32 k = 0; k < 300; ++k) {
    char shape[96];
    snprintf(shape, sizeof shape, "%.2f g %u %u 14 9 re f %u %u m %u %u l S\n", (k % 10) / 10.0, 10 + (k % 20) * 20,
             20 + (k / 20) * 36, 10 + (k % 20) * 20, 35 + (k / 20) * 36, 28 + (k % 20) * 20, 48 + (k / 20) * 36);
    s += shape;
  }
  return s;
}

std::string makeDocument() {
  const std::string folder = "/tmp/vd-jump-bench";
  const std::string path = folder + "/long.pdf";
  struct stat info;
  if (stat(path.c_str(), &info) == 0) return path;
  mkdir(folder.c_str(), 0700);
  // Objects: 1 catalog, 2 page tree, then page i at 3 + 2i and its contents at 4 + 2i.
  std::vector<std::string> objects;
  std::string kids;
  for (u32 i = 0; i < kPages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>");
  for (u32 i = 0; i < kPages; ++i) {
    const std::string contents = pageContents(i);
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 595] /Contents " + std::to_string(4 + 2 * i) +
                      " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(contents.size()) + " >>\nstream\n" + contents + "\nendstream");
  }
  const std::vector<u8> text = pdfOfObjects(objects);
  const std::string partial = path + ".partial";
  FILE* file = fopen(partial.c_str(), "wb");
  if (!file) return "";
  fwrite(text.data(), 1, text.size(), file);
  fclose(file);
  rename(partial.c_str(), path.c_str());
  return path;
}

struct Rig {
  Renderer* renderer;
  RenderResources* resources;
  JxlContext appJxl;
  PageLoadRequest load{};
  ThumbnailRequest atlas{};
  TaskThread* loadTask = new TaskThread{};
  TaskThread* atlasTask = new TaskThread{};
};

// One load of page `index` as the loader runs it, then stored and let go.
f64 loadPage(Rig* rig, Book* book, u32 index) {
  preparePageRequest(&rig->load, book, index);
  rig->load.budget = pageTextureBudget();
  const f64 start = now();
  arenaRelease(&rig->loadTask->arena);
  pageLoader(&rig->load, rig->loadTask);
  const f64 took = now() - start;
  storeLoadedPage(&rig->load, book, rig->resources->mainContext);
  releasePageTextures(&book->pages[index], rig->resources->mainContext);
  return took;
}

// One run of the builder at the focus.
void drawCells(Rig* rig, u32 focus) {
  rig->atlas.focusSource = focus;
  arenaRelease(&rig->atlasTask->arena);
  thumbnailBuilder(&rig->atlas, rig->atlasTask);
}

}  // namespace

int main(int argc, char** argv) {
  const u32 runs = argc > 1 ? u32(std::max(1, atoi(argv[1]))) : 5;
  const std::string path = makeDocument();
  Rig rig{};
  rig.renderer = renderer_create_headless(64, 64, kClearZero, false);
  if (!rig.renderer || path.empty()) return 1;
  rig.appJxl = jxl_context_create();
  rig.resources = render_resources_create(rig.renderer, &rig.appJxl);
  render_resources_finish_uploads(rig.resources);
  for (auto* request : {&rig.load.resources, &rig.atlas.resources}) *request = rig.resources;
  rig.load.loadQueue = rig.atlas.loadQueue = renderer_load_queue(rig.renderer);
  rig.load.jxl = jxl_context_create();
  rig.atlas.jxl = jxl_context_create();

  std::vector<f64> alone, batch, cellAfterJump, pageAfterJump;
  for (u32 run = 0; run < runs; ++run) {
    Book book = openBook(path.c_str());
    if (book.pageCount != kPages) return 1;
    // 1. A page load on its own.
    alone.push_back(loadPage(&rig, &book, kTarget));

    // 2. The atlas drawn from the start: one batch's time.
    prepareThumbnailRequest(&rig.atlas, &book);
    f64 start = now();
    drawCells(&rig, 0);
    batch.push_back(now() - start);
    storeThumbnails(&rig.atlas, &book, rig.resources->mainContext);

    // 3. The jump lands while the builder has just started its next batch
    // near the start: the loader starts the page at once, the builder turns
    // to the new place after that batch.
    f64 cellAt = 0, pageAt = 0;
    start = now();
    std::thread builder([&] {
      drawCells(&rig, 0);
      storeThumbnails(&rig.atlas, &book, rig.resources->mainContext);
      drawCells(&rig, kTarget);
      cellAt = now() - start;
    });
    std::thread loader([&] {
      preparePageRequest(&rig.load, &book, kTarget);
      rig.load.budget = pageTextureBudget();
      arenaRelease(&rig.loadTask->arena);
      pageLoader(&rig.load, rig.loadTask);
      pageAt = now() - start;
    });
    builder.join();
    loader.join();
    storeLoadedPage(&rig.load, &book, rig.resources->mainContext);
    releasePageTextures(&book.pages[kTarget], rig.resources->mainContext);
    storeThumbnails(&rig.atlas, &book, rig.resources->mainContext);
    if (!rig.atlas.drawn || !rig.atlas.drawn[kTarget]) fprintf(stderr, "the cell of page %u was not drawn\n", kTarget + 1);
    cellAfterJump.push_back(cellAt), pageAfterJump.push_back(pageAt);

    releaseThumbnailRequest(&rig.atlas, rig.resources->mainContext);
    context_defer_release(rig.resources->mainContext, &book.thumbnailAtlas);
    render_resources_finish_uploads(rig.resources);
    closeBook(&book);
  }
  printf("%u-page PDF, jump to page %u, %u runs (medians)\n", kPages, kTarget + 1, runs);
  printf("a page load on its own:                 %.0f ms\n", median(alone));
  printf("a batch of %u cells:                    %.0f ms (in page order the cell of page %u came after %u batches: %.1f s)\n",
         kThumbnailBatch, median(batch), kTarget + 1, kTarget / kThumbnailBatch + 1,
         median(batch) * f64(kTarget / kThumbnailBatch + 1) / 1000.0);
  printf("after the jump, the cell shows:          %.0f ms (target 500)\n", median(cellAfterJump));
  printf("after the jump, the page shows:          %.0f ms (target: a page load)\n", median(pageAfterJump));

  releasePageTextures(&rig.load.page, rig.resources->mainContext);
  free(rig.load.path);
  free(rig.atlas.path);
  jxl_context_destroy(&rig.load.jxl);
  jxl_context_destroy(&rig.atlas.jxl);
  arenaRelease(&rig.loadTask->arena);
  arenaRelease(&rig.atlasTask->arena);
  delete rig.loadTask;
  delete rig.atlasTask;
  render_resources_destroy(rig.resources);
  jxl_context_destroy(&rig.appJxl);
  renderer_destroy(rig.renderer);
  return 0;
}
