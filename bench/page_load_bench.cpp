// The whole page load (read the record, decode, upload, anti-aliasing,
// levels, the wait for the load queue) against the bare libjxl decode of the
// same codestream with the same runner, for a 4000 x 6000 colour page and a
// 2000 x 3000 black-and-white page, on the device (lavapipe where there is no
// GPU, where the loader makes the levels with loops instead of draws; pages
// decode straight into upload memory). Also
// the peak memory of the process while loading. The last two lines are
// "ratio colour <n>" and "ratio bilevel <n>": the median load, from the read
// to every level resident (the wait for the GPU included), over the median
// bare decode.
// Usage: bench_page_load [runs]
#include "bench/bench.h"
#include "platform/task.h"
#include "books/page_loader.h"
#include "render/passes.h"
#include "render/resources.h"
#include "tools/pack.h"
#include "tools/vmbwrite.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const f32 kClearZero[4] = {0, 0, 0, 0};

f64 msSince(Clock::time_point start) { return std::chrono::duration<f64, std::milli>(Clock::now() - start).count(); }

// ---- Pages ----

u32 grain(u32 x, u32 y) {
  u32 h = x * 374761393u + y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return (h ^ (h >> 16)) & 31;
}

// Photograph-like: smooth light over large forms, finer texture, sensor grain.
std::vector<u8> photo(u32 w, u32 h) {
  std::vector<f32> fx(w), fy(h);
  for (u32 x = 0; x < w; ++x) fx[x] = std::sin(x * 0.0021f) * 0.3f + std::sin(x * 0.031f) * 0.08f;
  for (u32 y = 0; y < h; ++y) fy[y] = std::cos(y * 0.0017f) * 0.25f + std::sin(y * 0.047f) * 0.06f;
  std::vector<u8> rgb(u64(w) * h * 3);
  for (u32 y = 0; y < h; ++y) {
    u8* row = &rgb[u64(y) * w * 3];
    for (u32 x = 0; x < w; ++x) {
      f32 v = 0.5f + fx[x] + fy[y] * (0.5f + 0.5f * fx[(x * 7 + y) % w]);
      f32 n = f32(grain(x, y)) - 15.5f;
      row[3 * x + 0] = u8(std::clamp(v * 230 + n, 0.0f, 255.0f));
      row[3 * x + 1] = u8(std::clamp(v * 180 + 30 * fy[y] + n, 0.0f, 255.0f));
      row[3 * x + 2] = u8(std::clamp((1 - v) * 200 + n, 0.0f, 255.0f));
    }
  }
  return rgb;
}

// Line art: black strokes and dots on white.
std::vector<u8> lineArt(u32 w, u32 h) {
  std::vector<u8> grey(u64(w) * h, 255);
  for (u32 y = 0; y < h; ++y) {
    for (u32 x = 0; x < w; ++x) {
      bool ink = (x + 3 * y / 7) % 97 < 4 || (x * x / 13 + y) % 151 < 3 || ((x / 40 + y / 40) % 9 == 0 && (x % 40) < 20);
      if (ink) grey[u64(y) * w + x] = 0;
    }
  }
  return grey;
}

PackedPage packedPage(u32 kind, std::vector<u8> image) {
  PackedPage page{};
  memset(page.paperColour, 255, 4);
  page.layerCount = 1;
  page.layers[0].kind = kind;
  page.layers[0].dotsPerInch = 300;
  page.layers[0].colour[3] = 255;
  page.layers[0].image = std::move(image);
  return page;
}

// ---- Bare libjxl decode, the reference ----

f64 bareDecode(const std::vector<u8>& codestream, u32 channels, bool* srgb) {
  Clock::time_point start = Clock::now();
  JxlDecoder* decoder = JxlDecoderCreate(nullptr);
  jxl_shared_runner_use(decoder);
  JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE);
  JxlPixelFormat format{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  JxlDecoderSetInput(decoder, codestream.data(), codestream.size());
  JxlDecoderCloseInput(decoder);
  std::vector<u8> pixels;
  for (JxlDecoderStatus status; (status = JxlDecoderProcessInput(decoder)) != JXL_DEC_SUCCESS;) {
    if (status == JXL_DEC_COLOR_ENCODING) {
      // What the samples come out as: sRGB means the page needs no conversion.
      JxlColorEncoding encoding{};
      *srgb = JxlDecoderGetColorAsEncodedProfile(decoder, &format, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) == JXL_DEC_SUCCESS &&
              encoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB &&
              (encoding.color_space == JXL_COLOR_SPACE_GRAY || encoding.primaries == JXL_PRIMARIES_SRGB);
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      size_t size = 0;
      JxlDecoderImageOutBufferSize(decoder, &format, &size);
      pixels.resize(size);
      JxlDecoderSetImageOutBuffer(decoder, &format, pixels.data(), size);
    } else if (status != JXL_DEC_BASIC_INFO && status != JXL_DEC_FULL_IMAGE) {
      std::fprintf(stderr, "bare decode failed (%d)\n", int(status));
      break;
    }
  }
  JxlDecoderDestroy(decoder);
  return msSince(start);
}

// ---- The load, step by step ----

// The page loader's steps with a clock between them; pageLoader itself is
// timed whole beside it.
struct LoadTimes {
  f64 readDecode;        // read the record and decode
  f64 levels;            // anti-aliasing and halvings: loops on a CPU device, else recorded draws
  f64 upload;            // create and upload (in pieces, each submitted and waited for)
  f64 gpuWait;           // the load queue runs the last uploads (and the passes as draws)
  f64 total;
  f64 processor() const { return total - gpuWait; }
};

LoadTimes timedLoad(PageLoadRequest* request, TaskThread* task, u32 index) {
  LoadTimes t{};
  Renderer* renderer = request->resources->renderer;
  arenaRelease(&task->arena);
  Clock::time_point start = Clock::now(), step = start;
  CommandContext* context = context_create(renderer, 4096, 128);
  context_reset(renderer, context);
  PageStaging staging{renderer, {}, 0};
  request->jxl.sink = {pageStagingAllocate, &staging};
  PagePixels pixels = bookEngineOfKind(BookContainer)
                          ->readPage(&task->arena, request->path, index, &request->jxl,
                                     renderer_max_texture_side(renderer), pageTextureBudget());
  request->jxl.sink = {};
  t.readDecode = msSince(step), step = Clock::now();
  PageLevelPixels levels{};
  bool cpuLevels = renderer_cpu_device(renderer) && makePixelLevels(&task->arena, pixels, &levels);
  if (cpuLevels) t.levels = msSince(step), step = Clock::now();
  BookPage page = uploadPage(renderer, context, pixels, request->loadQueue, cpuLevels ? &levels : nullptr,
                             staging.layers, staging.count);
  t.upload = msSince(step), step = Clock::now();
  if (!cpuLevels) makePageLevels(request->resources, context, &page), t.levels = msSince(step);
  for (u32 k = 0; k < staging.count; ++k) texture_staging_release(context, &staging.layers[k]);
  context_submit(renderer, request->loadQueue, context, NoPresent);
  step = Clock::now();
  context_wait(context);
  t.gpuWait = msSince(step);
  context_destroy(renderer, context);
  t.total = msSince(start);
  if (page.failed) std::fprintf(stderr, "page %u failed to load\n", index);
  releasePageTextures(&page, request->resources->mainContext);
  return t;
}

f64 wholeLoaderRun(PageLoadRequest* request, TaskThread* task, u32 index) {
  request->page = {};
  request->page.sourceIndex = index;
  arenaRelease(&task->arena);
  Clock::time_point start = Clock::now();
  pageLoader(request, task);
  f64 ms = msSince(start);
  releasePageTextures(&request->page, request->resources->mainContext);
  return ms;
}

// The GPU passes alone, on an uploaded picture of the page's size.
f64 passesAlone(RenderResources* resources, GpuQueue* queue, u32 w, u32 h, TextureKind kind, bool antialias,
                const u8* pixels) {
  Renderer* renderer = resources->renderer;
  CommandContext* context = context_create(renderer, 4096, 128);
  context_reset(renderer, context);
  GpuTexture levels[4] = {texture_create(renderer, context, w, h, kind, kClearZero), {}, {}, {}};
  texture_upload(renderer, context, &levels[0], pixels);
  context_submit(renderer, queue, context, NoPresent);
  context_wait(context);
  context_reset(renderer, context);
  Clock::time_point start = Clock::now();
  if (antialias) texture_antialias(resources, context, &levels[0]);
  texture_halve_levels(resources, context, levels, 4);
  context_submit(renderer, queue, context, NoPresent);
  context_wait(context);
  f64 ms = msSince(start);
  context_reset(renderer, context);
  for (GpuTexture& level : levels) context_defer_release(context, &level);
  context_destroy(renderer, context);
  return ms;
}

// ---- Memory ----

// Resets the peak resident size so that it covers only what follows.
void resetPeak() {
  FILE* file = fopen("/proc/self/clear_refs", "w");
  if (file) fputs("5", file), fclose(file);
}

// The loader gives textures back through the main context, as the frame does.
void finishMainContext(RenderResources* resources) {
  context_submit(resources->renderer, resources->mainQueue, resources->mainContext, NoPresent);
  context_wait(resources->mainContext);
  context_reset(resources->renderer, resources->mainContext);
}

f64 fastest(const std::vector<f64>& values) { return *std::min_element(values.begin(), values.end()); }

struct Case {
  const char* name;
  u32 index, width, height, channels;
  bool antialias;
  const std::vector<u8>* codestream;
};

}  // namespace

int main(int argc, char** argv) {
  u32 runs = argc > 1 ? u32(std::max(1, std::atoi(argv[1]))) : 3;

  // 1. The device, the loader's request block and task arena.
  Renderer* renderer = renderer_create_headless(64, 64, kClearZero, false);
  if (!renderer) return std::fprintf(stderr, "no Vulkan device\n"), 1;
  JxlContext appJxl = jxl_context_create();
  RenderResources* resources = render_resources_create(renderer, &appJxl);
  render_resources_finish_uploads(resources);
  std::printf("device: %s\n", renderer_device_name(renderer));
  PageLoadRequest request{};
  request.resources = resources;
  request.loadQueue = renderer_load_queue(renderer);
  request.jxl = jxl_context_create();
  TaskThread* task = new TaskThread{};

  // 2. The two pages, encoded as the packer encodes them, in one container.
  Clock::time_point start = Clock::now();
  std::vector<u8> colour, bilevel;
  {
    std::vector<u8> pixels = photo(4000, 6000);
    colour = encodeJxl(pixels.data(), 4000, 6000, 3, 1.0f, 3);  // quality 90
    pixels = lineArt(2000, 3000);
    bilevel = encodeJxl(pixels.data(), 2000, 3000, 1, 0.0f, 3);  // bilevel layers are lossless
  }
  if (colour.empty() || bilevel.empty()) return std::fprintf(stderr, "encoding failed\n"), 1;
  std::string path = "/tmp/bench_page_load-" + std::to_string(getpid()) + ".vmb";
  BookToWrite book{};
  book.header.pageWidth = 14, book.header.pageHeight = 21;
  book.title = "bench";
  book.pages = {packedPage(LayerColour, colour), packedPage(LayerBlackAndWhite, bilevel)};
  if (!vmbWriteBook(path.c_str(), book)) return std::fprintf(stderr, "cannot write %s\n", path.c_str()), 1;
  request.path = strdup(path.c_str());
  std::printf("pages made in %.1f s: colour %.1f MB, black-and-white %.2f MB of JPEG XL; %u runs each\n",
              msSince(start) / 1000, colour.size() / 1e6, bilevel.size() / 1e6, runs);

  // 3. Each page: the bare decode and the load by steps, then the job whole
  // once; the peak memory covers these.
  const Case cases[] = {{"colour 4000 x 6000", 0, 4000, 6000, 4, false, &colour},
                        {"black-and-white 2000 x 3000", 1, 2000, 3000, 1, true, &bilevel}};
  struct Result {
    std::vector<f64> bare, cpu, wait, total, record, levels, upload;
    f64 whole, passes;
    bool srgb;
  } results[2];
  u64 baseKb = statusKb("VmRSS:");
  resetPeak();
  for (const Case& c : cases) {
    Result& r = results[c.index];
    for (u32 i = 0; i < runs; ++i) {
      r.bare.push_back(bareDecode(*c.codestream, c.channels, &r.srgb));
      LoadTimes t = timedLoad(&request, task, c.index);
      finishMainContext(resources);
      r.cpu.push_back(t.processor()), r.wait.push_back(t.gpuWait), r.total.push_back(t.total);
      r.record.push_back(t.readDecode), r.levels.push_back(t.levels), r.upload.push_back(t.upload);
    }
    r.whole = wholeLoaderRun(&request, task, c.index);
    finishMainContext(resources);
  }
  u64 peakKb = statusKb("VmHWM:");

  // 4. The GPU passes alone, on pictures of the pages' sizes.
  for (const Case& c : cases) {
    std::vector<u8> pixels = c.channels == 4 ? std::vector<u8>(u64(c.width) * c.height * 4, 128) : lineArt(c.width, c.height);
    results[c.index].passes = passesAlone(resources, request.loadQueue, c.width, c.height,
                                          c.channels == 4 ? TextureRgba8 : TextureR8, c.antialias, pixels.data());
  }

  // 5. Report: fastest and median runs (other processes on the machine slow
  // single runs down).
  const bool cpuDevice = renderer_cpu_device(renderer);
  for (const Case& c : cases) {
    const Result& r = results[c.index];
    auto line = [](const char* what, const std::vector<f64>& v) {
      std::printf("  %-40s %8.1f %8.1f\n", what, fastest(v), median(v));
    };
    std::string heading = std::string(c.name) + ", ms";
    std::printf("\n  %-40s  fastest   median\n", heading.c_str());
    line("bare libjxl decode, same runner", r.bare);
    line("load: read and decode", r.record);
    line(cpuDevice ? "load: levels made on the CPU" : "load: levels recorded", r.levels);
    line("load: uploads in pieces", r.upload);
    line("load: wait for the GPU", r.wait);
    line("load: total", r.total);
    line("load without the GPU wait", r.cpu);
    std::printf("  %-40s %8.1f (once)\n", "pageLoader, the job as a whole", r.whole);
    std::printf("  %-40s %8.1f (once)\n", c.antialias ? "passes as draws alone: SMAA + 3 halvings" : "passes as draws alone: 3 halvings",
                r.passes);
    std::printf("  load without GPU wait / bare decode      %8.3f %8.3f\n", fastest(r.cpu) / fastest(r.bare),
                median(r.cpu) / median(r.bare));
    std::printf("  load total / bare decode                 %8.3f %8.3f\n", fastest(r.total) / fastest(r.bare),
                median(r.total) / median(r.bare));
    std::printf("  samples come out %s\n", r.srgb ? "as sRGB: no colour conversion needed" : "NOT as sRGB");
  }
  std::printf("\npeak resident memory while loading: %.0f MB (%.0f MB resident before)\n", peakKb / 1024.0,
              baseKb / 1024.0);
  f64 colourRatio = median(results[0].total) / median(results[0].bare);
  f64 bilevelRatio = median(results[1].total) / median(results[1].bare);

  // 6. Tidy up; the ratio line comes last.
  unlink(path.c_str());
  free(request.path);
  arenaRelease(&task->arena);
  delete task;
  jxl_context_destroy(&request.jxl);
  render_resources_destroy(resources);
  jxl_context_destroy(&appJxl);
  renderer_destroy(renderer);
  std::printf("ratio colour %.3f\nratio bilevel %.3f\n", colourRatio, bilevelRatio);
  return 0;
}
