// The CPU side of one animated frame of the book: leaf motion, camera, the side
// layout, and for every drawn side the clip sample, bone palette and page
// constants with the layer decisions.
#include <benchmark/benchmark.h>

#include <vector>

#include "books/book.h"
#include "books/container.h"
#include "scene/animation.h"
#include "scene/layout.h"
#include "scene/page.h"

namespace {

// Samples the "flip" clip and builds its bone palette each iteration; time advances 0.013 per
// iteration and returns to 0 once it passes 1.0, which takes 77 steps, so the whole clip is swept
// repeatedly. DoNotOptimize keeps the palette from being discarded.
void BM_FlipPalette(benchmark::State& state) {
  BookModel model = {};
  book_model_create(&model);
  f32 time = 0.0f;
  for (auto _ : state) {
    Pose pose;
    Mat4 skin[BookBoneCount];
    clip_sample(&model, "flip", time, &pose);
    bone_palette(&model, &pose, skin);
    benchmark::DoNotOptimize(skin);
    time = time > 1.0f ? 0.0f : time + 0.013f;
  }
  book_model_destroy(&model);
}
BENCHMARK(BM_FlipPalette);

// A 400-page book with state.range(0) leaves in flight at different turns.
void BM_AnimatedFrame(benchmark::State& state) {
  // moving comes from the registered arguments 1, 4, 8 and 16.
  const u32 pageCount = 400, moving = u32(state.range(0));
  BookModel model = {};
  book_model_create(&model);
  std::vector<BookPage> pages(pageCount);
  // Every page gets two layers, colour then black-and-white, so the layer loop runs twice for each
  // drawn side.
  for (BookPage& page : pages) {
    page.layerCount = 2;
    page.layers[0].kind = LayerColour;
    page.layers[1].kind = LayerBlackAndWhite;
  }
  Book book = {};
  book.pageCount = pageCount;
  book.pageWidth = 1.4f;
  book.pageHeight = 2.0f;
  book.pages = pages.data();
  ReadingState reading = {};
  readingStateOpen(&reading, pageCount, 100, 0, nullptr);
  Camera camera = {};
  cameraOpenBook(&camera, book.pageWidth, book.pageHeight);
  camera.viewportW = 1600;
  camera.viewportH = 900;
  constrain(&camera);

  // Puts `moving` consecutive leaves from leaf 50 in flight, their first values spread from 0.05
  // towards 0.95; with 4 leaves they are 0.05, 0.275, 0.5 and 0.725.
  auto launch = [&] {
    for (u32 i = 0; i < moving; ++i)
      reading.leaves[50 + i] = {0.05f + 0.9f * f32(i) / f32(moving), LeafTurned, LeafCompleting};
  };
  launch();
  u32 frames = 0;
  u64 drawn = 0;
  for (auto _ : state) {
    // Keep the leaves in flight: restart them before they come to rest.
    if (++frames % 8 == 0) launch();
    // A fixed 1/240 s step for leaves, camera and ribbon, so the work per iteration does not
    // depend on how fast the loop runs.
    stepLeaves(&reading, 1.0f / 240.0f);
    stepCamera(&camera, 1.0f / 240.0f);
    stepRibbon(&reading, 1.0f / 240.0f, camera.contentH);
    const BookLayout layout = bookLayout(&book, &reading);
    // Sides run from start to end inclusive; the count test keeps an empty layout from entering
    // the loop.
    for (u32 s = layout.sides.start; layout.sides.count && s <= layout.sides.end; ++s) {
      // Two sides per leaf: sides 100 and 101 both read leaf 50.
      const LeafState& leaf = reading.leaves[s / 2];
      const bool facing = sideFacing(s, book.direction);
      // Coinciding sides are skipped before `drawn` is counted, so sides/frame reports only sides
      // that reach the constants.
      if (sideCoincides(reading.leaves, reading.leafCount, s, facing)) continue;
      ++drawn;
      PageConstants k;
      pageSideConstants(&k, &model, &camera, &leaf, leafMirrorSign(leaf.side, book.direction), layout.shift);
      const BookPage* page = pageForSide(&book, s);
      k.r[2] = pageTexTransform(page->part != PageWhole, facing);
      for (u32 l = 0; l < page->layerCount; ++l) {
        // The level is chosen from a 4000-pixel-tall source against the camera's view height and
        // viewport.
        const PageLevel level = pageLevel(texelRatio(4000.0f, book.pageHeight, camera.viewH, camera.viewportH));
        const f32 resolution = page->layers[l].resolution;
        const f32 magnification = resolution > 0.0f ? camera.viewportH / (camera.viewH * resolution) : 0.0f;
        const LayerDraw draw = layerDraw(page->layers[l].kind, l, level.minified, magnification);
        k.r[3].z = f32(level.level + draw.textureCount);
        benchmark::DoNotOptimize(k);
      }
      benchmark::DoNotOptimize(bindingShadowDrawn(s, book.pageCount));
    }
  }
  // Average over every iteration: total sides drawn divided by frames.
  state.counters["sides/frame"] = f64(drawn) / f64(frames);
  readingStateClose(&reading);
  book_model_destroy(&model);
}
BENCHMARK(BM_AnimatedFrame)->Arg(1)->Arg(4)->Arg(8)->Arg(16);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
