// CPU time of recording one animated frame of the book on the headless
// renderer: the side layout, and for every drawn side the clip sample, bone
// palette, page constants, layer choice and the recorded draws. The GPU's own
// work (submit and wait) is left out of the timing.
#include <benchmark/benchmark.h>

#include <vector>

#include "books/book.h"
#include "books/container.h"
#include "scene/draw.h"

namespace {

// A small frame keeps the rasteriser's share (not timed) short; recording does
// not depend on the size.
constexpr u32 kWidth = 320, kHeight = 200, kPages = 40;
constexpr u32 kFramesPerSubmit = 4;  // well inside the context's descriptors and upload space

struct Scene {
  Renderer* renderer;
  JxlContext jxl;
  RenderResources* resources;
  BookModel model;
  std::vector<BookPage> pages;
  std::vector<GpuTexture> levels;
  Book book;
  ReadingState reading;
  Camera camera;
};

// A 40-page colour book with every page loaded (small images in four sizes),
// open at page 20, moving leaves next to each other in mid-turn.
void sceneCreate(Scene* s, u32 moving) {
  const f32 background[4] = {0.2f, 0.2f, 0.2f, 1.0f};
  s->renderer = renderer_create_headless(kWidth, kHeight, background, false);
  s->jxl = jxl_context_create();
  s->resources = render_resources_create(s->renderer, &s->jxl);
  s->model = {};
  book_model_create(&s->model);
  const f32 clear[4] = {0, 0, 0, 0};
  s->levels.resize(4);
  for (u32 l = 0; l < 4; ++l)
    s->levels[l] = texture_create(s->renderer, s->resources->mainContext, 512 >> l, 512 >> l, TextureRgba8, clear);
  render_resources_finish_uploads(s->resources);
  s->pages.assign(kPages, BookPage{});
  for (BookPage& page : s->pages) {
    page.paperColour[0] = page.paperColour[1] = page.paperColour[2] = page.paperColour[3] = 1.0f;
    page.layerCount = 1;
    page.layers[0].kind = LayerColour;
    page.layers[0].resolution = 40.0f;
    for (u32 l = 0; l < 4; ++l) page.layers[0].textures[l] = s->levels[l];
  }
  s->book = {};
  s->book.pageCount = kPages;
  s->book.pages = s->pages.data();
  s->book.pageWidth = 14.0f;
  s->book.pageHeight = 20.0f;
  s->reading = {};
  const i32 noBookmarks[3] = {-1, -1, -1};
  readingStateOpen(&s->reading, kPages, 20, 0, noBookmarks);
  for (u32 i = 0; i < moving; ++i) s->reading.leaves[10 + i].turn = 0.1f + 0.8f * f32(i) / f32(moving);
  cameraOpenBook(&s->camera, s->book.pageWidth, s->book.pageHeight);
  s->camera.viewportW = f32(kWidth);
  s->camera.viewportH = f32(kHeight);
  stepCamera(&s->camera, 1.0f);
}

void sceneDestroy(Scene* s) {
  for (GpuTexture& level : s->levels) context_defer_release(s->resources->mainContext, &level);
  render_resources_destroy(s->resources);
  renderer_destroy(s->renderer);
  jxl_context_destroy(&s->jxl);
  book_model_destroy(&s->model);
  readingStateClose(&s->reading);
}

void BM_AnimatedBookFrame(benchmark::State& state) {
  Scene s;
  sceneCreate(&s, u32(state.range(0)));
  RenderResources* r = s.resources;
  const GpuTexture noCover{};
  f32 clock = 0.0f;
  u32 frames = 0;
  for (auto _ : state) {
    // The leaves move a little every frame, so the clip is sampled afresh.
    clock = clock > 0.05f ? 0.0f : clock + 0.001f;
    for (u32 i = 0; i < u32(state.range(0)); ++i) s.reading.leaves[10 + i].turn += clock;
    context_begin_scene_pass(s.renderer, r->mainContext);
    context_set_viewport(r->mainContext, 0, 0, f32(kWidth), f32(kHeight));
    book_draw(&s.model, &s.book, r, &s.camera, &s.reading, &noCover);
    for (u32 i = 0; i < u32(state.range(0)); ++i) s.reading.leaves[10 + i].turn -= clock;
    if (++frames % kFramesPerSubmit != 0) continue;
    state.PauseTiming();
    context_submit(s.renderer, r->mainQueue, r->mainContext, NoPresent);
    context_wait(r->mainContext);
    context_reset(s.renderer, r->mainContext);
    state.ResumeTiming();
  }
  context_submit(s.renderer, r->mainQueue, r->mainContext, NoPresent);
  context_wait(r->mainContext);
  context_reset(s.renderer, r->mainContext);
  sceneDestroy(&s);
}
// A fixed count: every fourth frame waits for the GPU outside the timing.
BENCHMARK(BM_AnimatedBookFrame)->Arg(0)->Arg(1)->Arg(4)->Arg(8)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
