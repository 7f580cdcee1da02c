// Library covers of a folder of archives: the folder is scanned and the cover
// worker makes every cover on a thread of its own while this thread collects
// them as the frame update does. Measures the time to the first screen of
// covers and to all of them, with the cache empty (covers made from the books
// and kept) and full (read back as the next start does): medians over the
// runs. The resident memory each cover costs is that of the first run, the
// only one that starts from a process that has held no covers yet (later runs
// reuse what the first gave back).
// Usage: bench_covers [archives] [pages] [width] [height] [runs]
#include "bench/bench.h"
#include "library/covers.h"
#include "library/storage.h"
#include "platform/task.h"
#include "render/resources.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace {

const f32 kClearZero[4] = {0, 0, 0, 0};
// Covers the library screen shows at once in a window of common size.
const u32 kFirstScreen = 20;

f64 now() {
  return std::chrono::duration<f64>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processor time of the whole process (every thread): what a run costs
// whatever else the machine is doing.
f64 processorSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return f64(t.tv_sec) + f64(t.tv_nsec) * 1e-9;
}

f64 residentMb() { return f64(statusKb("VmRSS:")) / 1024.0; }

// Smooth forms with grain, so that the JPEG is of a scanned page's size.
std::vector<u8> photoJpeg(u32 w, u32 h, u32 seed) {
  std::vector<u8> rgb(u64(w) * h * 3);
  for (u32 y = 0; y < h; ++y) {
    for (u32 x = 0; x < w; ++x) {
      u32 n = ((x + seed) * 374761393u + y * 668265263u) >> 27;
      f32 v = 0.5f + 0.3f * std::sin(f32(x + seed * 97) * 0.0021f) + 0.25f * std::cos(f32(y) * 0.0017f);
      u8* p = &rgb[(u64(y) * w + x) * 3];
      p[0] = u8(std::fmin(255.0f, std::fmax(0.0f, v * 220 + f32(n))));
      p[1] = u8(std::fmin(255.0f, std::fmax(0.0f, v * 170 + f32(n))));
      p[2] = u8(std::fmin(255.0f, std::fmax(0.0f, (1 - v) * 200 + f32(n))));
    }
  }
  return jpegFromRgb(rgb, w, h, 85);
}

bool writeArchive(const std::string& path, const std::vector<std::vector<u8>>& pages) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) return false;
  for (u32 i = 0; i < pages.size(); ++i) {
    zip_source_t* source = zip_source_buffer(zip, pages[i].data(), pages[i].size(), 0);
    char name[32];
    snprintf(name, sizeof name, "page%u.jpg", i + 1);
    i64 index = zip_file_add(zip, name, source, 0);
    if (index < 0) return zip_discard(zip), false;
    zip_set_file_compression(zip, u64(index), ZIP_CM_STORE, 0);  // JPEGs do not shrink
  }
  return zip_close(zip) == 0;
}

int removeOne(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void finishMainContext(RenderResources* resources) {
  context_submit(resources->renderer, resources->mainQueue, resources->mainContext, NoPresent);
  context_wait(resources->mainContext);
  context_reset(resources->renderer, resources->mainContext);
}

struct Run {
  f64 firstScreen, all;  // seconds
  f64 collecting;        // of all: collecting covers and finishing the main context
  f64 processor;         // processor seconds of all threads
  f64 mbPerCover;
  u32 made, failed;
};

// One pass over the list as the frame update makes it: collect, then request.
Run makeAllCovers(Library* list, CoverRequest* request, TaskThread* task, const char* books,
                  RenderResources* resources) {
  Run run{};
  f64 before = residentMb();
  f64 start = now(), startProcessor = processorSeconds();
  u8 wanted = 1;
  u32 done = 0;
  for (;;) {
    if (taskState(task) == TaskDone) {
      f64 collectStart = now();
      collectTask(task);
      collectCover(request, list, books, resources);
      finishMainContext(resources);
      run.collecting += now() - collectStart;
      ++done;
      if (done == std::min(kFirstScreen, list->count)) run.firstScreen = now() - start;
    }
    if (wanted && taskState(task) == TaskIdle) requestCover(request, task, list, books, &wanted);
    if (!wanted && taskState(task) == TaskIdle) break;
    waitForTask(task);
  }
  run.all = now() - start;
  run.processor = processorSeconds() - startProcessor;
  for (u32 i = 0; i < list->count; ++i) {
    run.made += list->entries[i].cover.width != 0;
    run.failed += list->entries[i].coverFailed;
  }
  run.mbPerCover = run.made ? (residentMb() - before) / f64(run.made) : 0;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  u32 archives = argc > 1 ? u32(atoi(argv[1])) : 100, pages = argc > 2 ? u32(atoi(argv[2])) : 3;
  u32 width = argc > 3 ? u32(atoi(argv[3])) : 1600, height = argc > 4 ? u32(atoi(argv[4])) : 2400;
  u32 runs = argc > 5 ? u32(atoi(argv[5])) : 3;

  // 1. A program folder of our own and a folder of archives.
  char pattern[] = "/tmp/vd-bench-covers-XXXXXX";
  std::string root = mkdtemp(pattern);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  Arena messages{};
  if (createStorageFolders(&messages)) return fprintf(stderr, "cannot make the program's folder\n"), 1;
  std::string books = root + "/books";
  mkdir(books.c_str(), 0755);
  std::vector<std::vector<u8>> jpegs;
  for (u32 p = 0; p < pages; ++p) jpegs.push_back(photoJpeg(width, height, p));
  for (u32 a = 0; a < archives; ++a) {
    char name[64];
    snprintf(name, sizeof name, "/book %03u.cbz", a);
    if (!writeArchive(books + name, jpegs)) return fprintf(stderr, "cannot write %s\n", name), 1;
  }
  printf("%u archives of %u JPEG pages %u x %u (%.0f KB each)\n", archives, pages, width, height,
         f64(jpegs[0].size()) / 1024.0);

  // 2. The device and the worker, as start-up makes them.
  Renderer* renderer = renderer_create_headless(64, 64, kClearZero, false);
  if (!renderer) return fprintf(stderr, "no Vulkan device\n"), 1;
  JxlContext appJxl = jxl_context_create();
  RenderResources* resources = render_resources_create(renderer, &appJxl);
  render_resources_finish_uploads(resources);
  CoverRequest request{};
  request.renderer = renderer;
  request.loadQueue = renderer_load_queue(renderer);
  request.jxl = jxl_context_create();
  TaskThread* task = createTask(coverWorker, &request);
  CoverRelease release{[](void* context, GpuTexture* cover) {
                         context_defer_release(static_cast<CommandContext*>(context), cover);
                       },
                       resources->mainContext};

  // 3. Runs with the cache emptied first, then runs that find it full.
  std::string covers = root + "/data/Vadovarede/covers";
  f64 mbPerCover = -1;
  for (bool cached : {false, true}) {
    std::vector<f64> first, all, collecting, processor;
    for (u32 r = 0; r < runs; ++r) {
      if (!cached) {
        nftw(covers.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
        mkdir(covers.c_str(), 0755);
      }
      Library list{}, online{};
      rebuildLibrary(&list, &online, books.c_str(), release);
      Run run = makeAllCovers(&list, &request, task, books.c_str(), resources);
      if (run.failed) fprintf(stderr, "%u covers failed\n", run.failed);
      first.push_back(run.firstScreen);
      all.push_back(run.all);
      collecting.push_back(run.collecting);
      processor.push_back(run.processor);
      if (mbPerCover < 0) mbPerCover = run.mbPerCover;
      releaseLibrary(&list, release);
      finishMainContext(resources);
    }
    printf("%-24s first %u: %6.3f s   all %u: %6.3f s (collecting %.3f s, processor %.1f ms a cover)   (medians of %u)\n",
           cached ? "cache full (next start)" : "cache empty (first)", std::min(kFirstScreen, archives),
           median(first), archives, median(all), median(collecting), median(processor) * 1000.0 / archives, runs);
  }
  printf("resident memory per cover: %.2f MB\n", mbPerCover);
  nftw(root.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
  arenaRelease(&messages);
  return 0;
}
