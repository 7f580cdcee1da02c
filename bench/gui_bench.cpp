// The GUI's costs on the headless renderer: recording one frame of 230 live
// slots (buttons with labels and icons, toggles, sliders, covers, a scroll area,
// a dialog and the focus frame) over the scene, with the GPU's work (submit and
// wait) timed separately; making one 40-character label at scale 2, laid
// out and drawn by Pango and Cairo and uploaded; and decoding the icon atlas,
// as every start-up does.
#include <benchmark/benchmark.h>

#include <memory>

#include "gui/gui.h"
#include "render/jxl.h"
#include "render/resources.h"

namespace {

// Recording does not depend on the size; a small frame keeps the untimed GPU share short.
constexpr u32 kWidth = 640, kHeight = 400;

struct Bench {
  Renderer* renderer;
  JxlContext jxl;
  RenderResources* resources;
  std::unique_ptr<Gui> gui;
};

void benchCreate(Bench* b, f32 scale) {
  const f32 background[4] = {0.2f, 0.2f, 0.2f, 1.0f};
  b->renderer = renderer_create_headless(kWidth, kHeight, background, false);
  b->jxl = jxl_context_create();
  b->resources = render_resources_create(b->renderer, &b->jxl);
  b->gui = std::make_unique<Gui>();
  *b->gui = {};
  Gui* g = b->gui.get();
  g->renderer = b->renderer;
  g->drawContext = b->resources->mainContext;
  g->textBridge = renderer_text_bridge(b->renderer, 0);
  g->canvasWidth = kWidth;
  g->canvasHeight = kHeight;
  guiSetScale(g, 1.0f, scale);
  g->iconAtlas = loadIconAtlas(b->renderer, b->resources->mainContext, &b->jxl);
}

void benchDestroy(Bench* b) {
  guiReleaseLabels(b->gui.get());
  context_defer_release(b->resources->mainContext, &b->gui->iconAtlas.texture);
  textFormatDestroy(&b->gui->textFormat);
  render_resources_destroy(b->resources);
  jxl_context_destroy(&b->jxl);
  renderer_destroy(b->renderer);
}

// Every slot live: covers where the covers go (the atlas as their picture),
// labelled buttons of every kind, toggles, sliders, images, a scroll area.
void fillSlots(Gui* g) {
  const WidgetStyle style{5, {0.18f, 0.18f, 0.18f, 1}, {0.25f, 0.25f, 0.25f, 1}};
  Widget& grid = g->widgets[SlotCoverGrid];
  grid.kind = WidgetScrollArea;
  grid.x = 0, grid.y = 60, grid.w = kWidth, grid.h = 4000;
  grid.trackX = kWidth - 10, grid.trackY = 60, grid.trackW = 10, grid.trackH = kHeight - 60;
  for (u32 s = 2; s < kSlotCount; ++s) {
    const f32 x = f32((s % 8) * 80), y = f32((s / 8) * 14);
    LayoutCursor c{x, y, 78, 40, s >= SlotFirstCover && s <= SlotLastCover ? u32(SlotCoverGrid) : 0, CursorStay};
    if (s >= SlotFirstCover && s <= SlotLastCover) {
      Widget& w = g->widgets[s];
      w.kind = WidgetCover, w.parent = SlotCoverGrid, w.x = x, w.y = y + 60, w.w = 78, w.h = 110;
      w.colour[0] = w.colour[1] = w.colour[2] = w.colour[3] = 1;
      w.cover = g->iconAtlas.texture;
      continue;
    }
    switch (s % 6) {
      case 0: guiAddCheckbox(g, s, "Option", &c, &style); break;
      case 1: guiAddRadio(g, s, "Choice", &c, &style); break;
      case 2: guiAddButton(g, s, nullptr, WidgetSlider, &c, &style, nullptr); break;
      case 3: guiAddButton(g, s, nullptr, WidgetButtonLeft, &c, &style, &kIconRects[IconZoomIn - 1]); break;
      default: guiAddButton(g, s, "Label", WidgetButton, &c, &style, &kIconRects[IconBack - 1]); break;
    }
  }
  g->widgets[SlotDialogLayer].kind = WidgetModal;
  g->dialog = DialogAbout;
  g->focused = 130;
}

void BM_RecordGuiFrame(benchmark::State& state) {
  Bench b{};
  benchCreate(&b, 1.0f);
  fillSlots(b.gui.get());
  render_resources_finish_uploads(b.resources);
  CommandContext* context = b.resources->mainContext;
  for (auto _ : state) {
    state.PauseTiming();
    context_begin_scene_pass(b.renderer, context);
    state.ResumeTiming();
    guiDraw(b.gui.get(), b.resources, "none", 0.5f);
    state.PauseTiming();
    context_submit(b.renderer, b.resources->mainQueue, context, NoPresent);
    context_wait(context);
    context_reset(b.renderer, context);
    state.ResumeTiming();
  }
  state.counters["dropped"] = context_dropped_draws(context);
  benchDestroy(&b);
}
BENCHMARK(BM_RecordGuiFrame)->Unit(benchmark::kMicrosecond)->Iterations(200);

// The whole frame as the user waits for it: recording, the rasteriser's work and the wait.
void BM_GuiFrameWithGpu(benchmark::State& state) {
  Bench b{};
  benchCreate(&b, 1.0f);
  fillSlots(b.gui.get());
  render_resources_finish_uploads(b.resources);
  CommandContext* context = b.resources->mainContext;
  for (auto _ : state) {
    context_begin_scene_pass(b.renderer, context);
    guiDraw(b.gui.get(), b.resources, "none", 0.5f);
    context_submit(b.renderer, b.resources->mainQueue, context, NoPresent);
    context_wait(context);
    context_reset(b.renderer, context);
  }
  benchDestroy(&b);
}
BENCHMARK(BM_GuiFrameWithGpu)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same frame without the GUI: what the scene pass, its resolve and the wait cost alone.
void BM_EmptyFrameWithGpu(benchmark::State& state) {
  Bench b{};
  benchCreate(&b, 1.0f);
  render_resources_finish_uploads(b.resources);
  CommandContext* context = b.resources->mainContext;
  for (auto _ : state) {
    context_begin_scene_pass(b.renderer, context);
    context_submit(b.renderer, b.resources->mainQueue, context, NoPresent);
    context_wait(context);
    context_reset(b.renderer, context);
  }
  benchDestroy(&b);
}
BENCHMARK(BM_EmptyFrameWithGpu)->Unit(benchmark::kMillisecond)->Iterations(20);

constexpr const char* kLabel40 = "Chapter Twelve: The Lighthouse at Dawn!!";  // 40 characters

void BM_MakeLabelScale2(benchmark::State& state) {
  Bench b{};
  benchCreate(&b, 2.0f);
  render_resources_finish_uploads(b.resources);
  Gui* g = b.gui.get();
  CommandContext* context = b.resources->mainContext;
  u32 made = 0;
  for (auto _ : state) {
    GpuTexture label =
        textToTexture(b.renderer, context, g->textBridge, &g->textFormat, kLabel40, 440, 10, AlignCentred, nullptr);
    benchmark::DoNotOptimize(label.resource);
    context_defer_release(context, &label);
    if (++made % 64 == 0) {  // keeps the upload space and the deferred list small
      state.PauseTiming();
      render_resources_finish_uploads(b.resources);
      state.ResumeTiming();
    }
  }
  benchDestroy(&b);
}
BENCHMARK(BM_MakeLabelScale2)->Unit(benchmark::kMicrosecond);

void BM_LabelPixelsScale2(benchmark::State& state) {
  TextFormat format{};
  remakeTextFormat(&format, 2.0f);
  for (auto _ : state) {
    Arena arena{};
    TextImage image = textToPixels(&arena, nullptr, &format, kLabel40, 440, 10, AlignCentred);
    benchmark::DoNotOptimize(image.pixels);
    arenaRelease(&arena);
  }
  textFormatDestroy(&format);
}
BENCHMARK(BM_LabelPixelsScale2)->Unit(benchmark::kMicrosecond);

// Wall time on the shared pool's threads; the CPU time is the calling thread's only.
void BM_DecodeIconAtlas(benchmark::State& state) {
  JxlContext jxl = jxl_context_create();
  for (auto _ : state) {
    PageImage icons = decodeIconAtlas(&jxl);
    benchmark::DoNotOptimize(icons.pixels);
    free(icons.pixels);
  }
  jxl_context_destroy(&jxl);
}
BENCHMARK(BM_DecodeIconAtlas)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
