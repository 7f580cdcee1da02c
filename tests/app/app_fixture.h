// An App with a real book open, its view sized as the frame sizes it, and
// builders for the events the pump would make. Window messages are recorded
// instead of carried out.
#pragma once

#include "app/app.h"
#include "tests/books/fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

inline void recordWindowMessage(u32 code, void* user) { static_cast<std::vector<u32>*>(user)->push_back(code); }

struct AppFixture {
  WindowContext window{};
  App app{};
  std::vector<u32> sent;  // messages sent to the window
  f64 clock = 100.0;      // event clock, seconds

  // A book of 7 pages 14 x 20 units in a 1600 x 800 view: at zoom 1 the view is
  // 40 x 20 units, 40 pixels a unit, the spine at x = 800 and the right page
  // from x = 800 to 1360.
  explicit AppFixture(u32 pageCount = 7, u32 width = 1600, u32 height = 800) {
    setWindowMessageHook(recordWindowMessage, &sent);
    std::string path = tempPath("input-book.vmb");
    writeSampleContainer(path, pageCount);
    app.window = &window;
    app.uiScale = 1.0f;
    app.dpiScale = 1.0f;
    app.gui.screenTransition = 1.0f;
    openBookInApp(&app, path.c_str());
    app.clientWidth = width, app.clientHeight = height;
    app.reader.camera.viewportW = f32(width), app.reader.camera.viewportH = f32(height);
    settleView();
  }
  ~AppFixture() {
    setWindowMessageHook(nullptr, nullptr);
    destroyApp(&app);
  }

  // What the frames between events would do: leaves and the pan ease come to rest.
  void settleView() {
    for (int i = 0; i < 3; ++i) stepLeaves(&app.reader.reading, 1.0f);
    stepCamera(&app.reader.camera, 1.0f);
    stepCamera(&app.reader.camera, 1.0f);
  }
  void openAtSpread(u32 page) {
    goToPage(&app.reader.reading, page);
    settleView();
  }

  AppEvent event(i32 type, f32 dt) {
    AppEvent e;
    memset(&e, 0, sizeof e);
    e.type = type;
    e.dt = dt;
    clock += dt;
    e.time = clock;
    return e;
  }
  void handle(const AppEvent& e) { handleEvent(&e, &app); }

  void mouseMove(f32 x, f32 y, bool button, f32 dt = 0.01f) {
    AppEvent e = event(EventMouseMove, dt);
    e.payload.mouse = {i16(x), i16(y), u8(button ? 1 : 0)};
    handle(e);
  }
  void buttonDown(f32 dt = 0.01f) { handle(event(EventButtonDown, dt)); }
  void buttonUp(f32 dt = 0.01f) { handle(event(EventButtonUp, dt)); }
  // Press at (x0, y), move by dx in steps of `step` pixels, one every dt seconds.
  void dragFrom(f32 x0, f32 y, f32 dx, f32 dy, f32 step, f32 dt) {
    mouseMove(x0, y, false);
    buttonDown();
    const int steps = int(std::max(std::fabs(dx), std::fabs(dy)) / step + 0.5f);
    for (int i = 1; i <= steps; ++i) mouseMove(x0 + dx * f32(i) / f32(steps), y + dy * f32(i) / f32(steps), true, dt);
  }
  void touch(i32 type, f32 x, f32 y, i64 id, f32 dt = 0.01f) {
    AppEvent e = event(type, dt);
    e.payload.touch = {i32(x), i32(y), id};
    handle(e);
  }
  void wheel(f32 vertical, f32 horizontal, bool axisChanged, f32 dt = 0.01f) {
    AppEvent e = event(EventWheel, dt);
    e.payload.wheel = {vertical, horizontal, u8(axisChanged)};
    handle(e);
  }
  void ctrlWheel(f32 steps, f32 dt = 0.01f) {
    AppEvent e = event(EventZoom, dt);
    e.payload.zoom.zoomSteps = steps;
    e.ctrlDown = 1;
    handle(e);
  }
  void key(u32 code, bool ctrl = false, f32 dt = 0.1f) {
    AppEvent e = event(EventKey, dt);
    e.payload.key.key = i32(code);
    e.ctrlDown = ctrl;
    handle(e);
  }

  // Where a screen point lies on the book as drawn, y up.
  Vec2 shownPoint(f32 sx, f32 sy) const {
    const Camera& c = app.reader.camera;
    return {c.panShown.x + ((sx - c.viewportX) / c.viewportW - 0.5f) * c.viewW,
            c.panShown.y - ((sy - c.viewportY) / c.viewportH - 0.5f) * c.viewH};
  }
};
