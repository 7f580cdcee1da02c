// Handling one pointer event on an open book: a panning mouse drag, a two-finger
// pinch and a Ctrl + wheel zoom. A burst of such events is handled before one
// frame, so their cost adds to the frame that follows them.
#include "app/app.h"
#include "tools/vmbwrite.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void ignoreWindowMessage(u32, void*) {}

struct BenchApp {
  WindowContext window{};
  App app{};
  f64 clock = 0.0;
  BenchApp() {
    setWindowMessageHook(ignoreWindowMessage, nullptr);
    std::string path = "/tmp/bench-input-" + std::to_string(getpid()) + ".vmb";
    PackedPage page{{255, 255, 255, 255}, 1, {}};
    page.layers[0].kind = 2;
    page.layers[0].image.assign(16, 0xAB);
    vmbWriteBook(path.c_str(), {{}, "", "Input", "", {page}, 200, {1}, {2}, {}});
    app.window = &window;
    app.dpiScale = app.uiScale = 1.0f;
    openBookInApp(&app, path.c_str());
    remove(path.c_str());
    app.reader.camera.viewportW = 1600, app.reader.camera.viewportH = 800;
    goToPage(&app.reader.reading, 100);
    for (u32 j = 0; j < app.reader.reading.leafCount; ++j) app.reader.reading.leaves[j] = {1.0f, 2 * j < 100 ? 0u : 1u, 0};
    constrain(&app.reader.camera);
  }
  ~BenchApp() { setWindowMessageHook(nullptr, nullptr); }
  void send(i32 type, void (*fill)(AppEvent&, i64), i64 i) {
    AppEvent e;
    memset(&e, 0, sizeof e);
    e.type = type;
    e.dt = 0.008f;
    clock += 0.008;
    e.time = clock;
    fill(e, i);
    handleEvent(&e, &app);
  }
};

void panningDrag(benchmark::State& state) {
  BenchApp b;
  b.send(EventMouseMove, [](AppEvent& e, i64) { e.payload.mouse = {400, 300, 0}; }, 0);
  b.send(EventButtonDown, [](AppEvent&, i64) {}, 0);
  i64 i = 0;
  for (auto _ : state) {
    // Up and down over the left page: a pan, never a turn.
    b.send(EventMouseMove, [](AppEvent& e, i64 k) { e.payload.mouse = {400, i16(300 + (k % 200) - 100), 1}; }, i++);
  }
  benchmark::DoNotOptimize(b.app.reader.camera.panShown);
}
BENCHMARK(panningDrag);

void pinchMove(benchmark::State& state) {
  BenchApp b;
  b.send(EventTouchDown, [](AppEvent& e, i64) { e.payload.touch = {600, 400, 1}; }, 0);
  b.send(EventTouchDown, [](AppEvent& e, i64) { e.payload.touch = {800, 400, 2}; }, 0);
  i64 i = 0;
  for (auto _ : state)
    b.send(EventTouchMove, [](AppEvent& e, i64 k) { e.payload.touch = {i32(800 + (k % 100)), 400, 2}; }, i++);
  benchmark::DoNotOptimize(b.app.reader.camera.zoom);
}
BENCHMARK(pinchMove);

void ctrlWheelZoom(benchmark::State& state) {
  BenchApp b;
  b.send(EventMouseMove, [](AppEvent& e, i64) { e.payload.mouse = {1100, 300, 0}; }, 0);
  i64 i = 0;
  for (auto _ : state)
    b.send(EventZoom, [](AppEvent& e, i64 k) { e.payload.zoom.zoomSteps = k % 2 ? -0.5f : 0.5f; }, i++);
  benchmark::DoNotOptimize(b.app.reader.camera.zoom);
}
BENCHMARK(ctrlWheelZoom);

}  // namespace

BENCHMARK_MAIN();
