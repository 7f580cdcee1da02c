// Pointer, touch and wheel input driven through handleEvent on a real book:
// the drag decision, turning by drag and flicks, the pinch, the wheel's axis
// lock and zooming about the cursor.
#include "tests/app/app_fixture.h"

namespace {

constexpr f32 Spine = 800.0f, RightPage = 1100.0f, LeftPage = 500.0f, Middle = 400.0f;

TEST(MouseDrag, DecisionTable) {
  struct Case {
    const char* what;
    f32 x0, dx, dy, zoom;
    i32 wantMode;
  } cases[] = {
      {"5 pixels decide nothing", RightPage, -5, 0, 1, DragUndecided},
      {"7 pixels leftwards on the right page turn", RightPage, -7, 0, 1, DragTurnLeftward},
      {"7 pixels rightwards on the left page turn back", LeftPage, 7, 0, 1, DragTurnRightward},
      {"leftwards on the left page pans", LeftPage, -7, 0, 1, DragPanning},
      {"rightwards on the right page pans", RightPage, 7, 0, 1, DragPanning},
      {"upwards pans", RightPage, 0, -7, 1, DragPanning},
      {"sideways with the page taller than the view pans", RightPage, -7, 0, 2, DragPanning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppFixture f;
    f.openAtSpread(2);
    f.app.reader.camera.zoom = c.zoom;
    f.settleView();
    const Vec2 pan = f.app.reader.camera.panTarget;
    f.dragFrom(c.x0, Middle, c.dx, c.dy, 1.0f, 0.01f);
    EXPECT_EQ(f.app.reader.camera.dragMode, c.wantMode);
    EXPECT_TRUE(f.app.input.mouse.owned);
    // A turning drag lifts the leaf it holds; a pan moves the view instead.
    const LeafState& forward = f.app.reader.reading.leaves[1];
    const LeafState& back = f.app.reader.reading.leaves[0];
    EXPECT_EQ(forward.turn < 1.0f, c.wantMode == DragTurnLeftward);
    EXPECT_EQ(back.turn < 1.0f, c.wantMode == DragTurnRightward);
    if (c.wantMode == DragPanning && c.dx != 0) {
      EXPECT_NE(f.app.reader.camera.panTarget.x, pan.x);
    }
    f.buttonUp();
    EXPECT_EQ(f.app.reader.camera.dragMode, DragUndecided);
  }
}

TEST(MouseDrag, ReleaseTable) {
  struct Case {
    const char* what;
    f32 x0, dx, step, dt, releaseDt;
    u32 wantPage;
    i32 leafHeld, wantMotion;  // the dragged leaf and its motion after the release
  } cases[] = {
      {"a flick after a short drag turns", RightPage, -20, 10, 0.01f, 0.01f, 4, 1, LeafCompleting},
      {"a flick back from the left page turns back", LeftPage, 20, 10, 0.01f, 0.01f, 0, 0, LeafCompleting},
      {"a slow drag released at 0.25 falls back", RightPage, -196, 9.8f, 0.2f, 0.5f, 2, 1, LeafFallingBack},
      {"a slow drag past 0.3 completes by itself", RightPage, -250, 10, 0.2f, 0.5f, 4, 1, LeafCompleting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppFixture f;
    f.openAtSpread(2);
    f.dragFrom(c.x0, Middle, c.dx, 0, c.step, c.dt);
    f.buttonUp(c.releaseDt);
    EXPECT_EQ(f.app.reader.reading.pageIndex, c.wantPage);
    EXPECT_EQ(f.app.reader.reading.leaves[c.leafHeld].motion, c.wantMotion);
    EXPECT_FALSE(f.app.input.mouse.owned);
    // Once the leaves come to rest every leaf lies on the side its position asks for.
    f.settleView();
    for (u32 j = 0; j < f.app.reader.reading.leafCount; ++j) {
      EXPECT_EQ(f.app.reader.reading.leaves[j].turn, 1.0f);
      EXPECT_EQ(f.app.reader.reading.leaves[j].side, 2 * j < c.wantPage ? LeafTurned : LeafUnturned);
    }
  }
}

TEST(MouseDrag, AMoveWithTheButtonUpEndsTheGesture) {
  AppFixture f;
  f.openAtSpread(2);
  f.dragFrom(RightPage, Middle, -20, 0, 10, 0.01f);
  f.mouseMove(RightPage - 30, Middle, false);  // the release happened outside the window
  EXPECT_FALSE(f.app.input.mouse.owned);
  f.buttonUp();
  EXPECT_EQ(f.app.reader.reading.pageIndex, 2u);
  EXPECT_EQ(f.app.reader.reading.leaves[1].motion, LeafFallingBack);
}

TEST(PointerModes, LookFollowsTheMouseAndAClickTurnsBySide) {
  AppFixture f;
  f.openAtSpread(2);
  f.app.settings.pointerMode = PointerLook;
  // Without a button the view follows at once: 300 pixels right of the centre at
  // 40 pixels a unit is 7.5 units.
  f.mouseMove(RightPage, Middle, false);
  EXPECT_FLOAT_EQ(f.app.reader.camera.panShown.x, 7.5f);
  f.buttonDown();
  f.mouseMove(RightPage - 30, Middle, true);  // no drag in this mode
  f.buttonUp();
  EXPECT_EQ(f.app.reader.reading.pageIndex, 4u);
  f.mouseMove(LeftPage, Middle, false);
  f.buttonDown();
  f.buttonUp();
  EXPECT_EQ(f.app.reader.reading.pageIndex, 2u);

  f.app.settings.pointerMode = PointerPush;  // pushes the view the other way
  f.mouseMove(RightPage, Middle, false);
  EXPECT_FLOAT_EQ(f.app.reader.camera.panShown.x, -7.5f);
}

TEST(Touch, OneFingerSwipeTurnsAndASecondFingerOnlySettles) {
  AppFixture f;
  f.openAtSpread(2);
  f.touch(EventTouchDown, RightPage, Middle, 7);
  for (f32 x = RightPage - 10; x >= RightPage - 40; x -= 10) f.touch(EventTouchMove, x, Middle, 7);
  EXPECT_EQ(f.app.reader.camera.dragMode, DragTurnLeftward);
  f.touch(EventTouchUp, RightPage - 40, Middle, 7);
  EXPECT_EQ(f.app.reader.reading.pageIndex, 4u);
  EXPECT_EQ(f.app.input.touchCount, 0u);
  EXPECT_EQ(f.app.reader.camera.dragMode, DragUndecided);

  // The same swipe with a second finger down at some point never turns.
  f.settleView();
  f.touch(EventTouchDown, RightPage, Middle, 8);
  for (f32 x = RightPage - 10; x >= RightPage - 40; x -= 10) f.touch(EventTouchMove, x, Middle, 8);
  f.touch(EventTouchDown, RightPage, 600, 9);
  f.touch(EventTouchUp, RightPage, 600, 9);
  f.touch(EventTouchUp, RightPage - 40, Middle, 8);
  EXPECT_EQ(f.app.reader.reading.pageIndex, 4u);
  EXPECT_EQ(f.app.reader.reading.leaves[2].motion, LeafFallingBack);
  EXPECT_EQ(f.app.input.multiTouchSeen, 0);
  EXPECT_EQ(f.app.input.touchCount, 0u);

  // Contacts never seen down change nothing.
  f.touch(EventTouchMove, 10, 10, 99);
  f.touch(EventTouchUp, 10, 10, 99);
  EXPECT_EQ(f.app.input.touchCount, 0u);
}

TEST(Touch, PinchZoomsByTheDistanceAboutTheFirstFinger) {
  AppFixture f;
  f.openAtSpread(2);
  f.touch(EventTouchDown, 600, Middle, 1);
  f.touch(EventTouchDown, 800, Middle, 2);
  const Vec2 under = bookPoint(&f.app.reader.camera, 600, Middle);
  f.touch(EventTouchMove, 900, Middle, 2);  // 200 -> 300 pixels apart
  EXPECT_FLOAT_EQ(f.app.reader.camera.zoom, 1.5f);
  const Vec2 after = bookPoint(&f.app.reader.camera, 600, Middle);
  EXPECT_NEAR(after.x, under.x, 1e-4f);
  EXPECT_NEAR(after.y, under.y, 1e-4f);
  f.touch(EventTouchUp, 900, Middle, 2);
  EXPECT_FLOAT_EQ(f.app.reader.camera.zoom, 1.5f);  // far from the fitted view: kept
  f.touch(EventTouchUp, 600, Middle, 1);
  EXPECT_EQ(f.app.reader.reading.pageIndex, 2u);

  // A pinch that ends at 1.03 snaps to exactly 1 when one finger lifts.
  f.app.reader.camera.zoom = 1.0f;
  f.settleView();
  f.touch(EventTouchDown, 600, Middle, 3);
  f.touch(EventTouchDown, 800, Middle, 4);
  f.touch(EventTouchMove, 806, Middle, 4);
  EXPECT_FLOAT_EQ(f.app.reader.camera.zoom, 1.03f);
  f.touch(EventTouchUp, 600, Middle, 3);
  EXPECT_EQ(f.app.reader.camera.zoom, 1.0f);
  f.touch(EventTouchUp, 806, Middle, 4);
  EXPECT_EQ(f.app.input.touchCount, 0u);
  EXPECT_EQ(f.app.reader.reading.pageIndex, 2u);
}

TEST(Wheel, TinyTouchpadDeltasPanOnlyOnceTheyLockVertical) {
  AppFixture f;
  f.openAtSpread(2);
  f.app.settings.scrollToZoom = 0;
  f.app.reader.camera.zoom = 3.0f;
  f.settleView();
  Camera& c = f.app.reader.camera;
  const f32 y = c.panReq.y, x = c.panReq.x;
  // Each 0.05 notch is 0.006 of the view: nothing moves until the sum passes 0.02.
  f.wheel(0.05f, 0, true);
  for (int i = 0; i < 2; ++i) f.wheel(0.05f, 0, false);
  EXPECT_EQ(c.panReq.y, y);
  EXPECT_EQ(f.app.input.wheel.lock, 0);
  f.wheel(0.05f, 0, false);
  EXPECT_EQ(f.app.input.wheel.lock, 2);
  EXPECT_NEAR(c.panReq.y, y + 0.006f * c.viewH, 1e-5f);
  EXPECT_EQ(c.panShown.y, c.panTarget.y);  // the wheel pans without an ease
  EXPECT_EQ(c.panReq.x, x);
  // A horizontal message after vertical ones changes axis and decides afresh.
  f.wheel(0, 1.0f, true);
  EXPECT_EQ(f.app.input.wheel.lock, 1);
  EXPECT_NEAR(c.panReq.x, x - 0.12f * c.viewW, 1e-5f);
}

TEST(Wheel, ZoomsAboutTheCursor) {
  struct Case {
    const char* what;
    bool ctrl;
    f32 amount, wantZoom;
  } cases[] = {
      {"Ctrl + wheel: one notch is 1.5", true, 0.5f, 1.5f},
      {"Ctrl + wheel back", true, -0.5f, 1.0f / 1.5f},
      {"scroll to zoom: one notch is 1.2", false, 1.0f, 1.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppFixture f;
    f.openAtSpread(2);
    f.mouseMove(RightPage, 300, false);
    const Vec2 before = f.shownPoint(RightPage, 300);
    if (c.ctrl) f.ctrlWheel(c.amount);
    else f.wheel(c.amount, 0, true);
    EXPECT_FLOAT_EQ(f.app.reader.camera.zoom, c.wantZoom);
    const Vec2 after = f.shownPoint(RightPage, 300);
    EXPECT_NEAR(after.x, before.x, 1e-4f);
    EXPECT_NEAR(after.y, before.y, 1e-4f);
  }
}

TEST(Pointer, NothingMovesWithoutABook) {
  WindowContext window{};
  App app{};
  app.window = &window;
  app.dpiScale = 1.0f;
  auto send = [&](i32 type, auto fill) {
    AppEvent e;
    memset(&e, 0, sizeof e);
    e.type = type;
    e.dt = 0.01f;
    fill(e);
    handleEvent(&e, &app);
  };
  send(EventMouseMove, [](AppEvent& e) { e.payload.mouse = {100, 100, 0}; });
  send(EventButtonDown, [](AppEvent&) {});
  send(EventMouseMove, [](AppEvent& e) { e.payload.mouse = {50, 100, 1}; });
  send(EventButtonUp, [](AppEvent&) {});
  send(EventZoom, [](AppEvent& e) { e.payload.zoom.zoomSteps = 0.5f; });
  send(EventWheel, [](AppEvent& e) { e.payload.wheel = {1, 0, 1}; });
  send(EventTouchDown, [](AppEvent& e) { e.payload.touch = {10, 10, 1}; });
  send(EventTouchMove, [](AppEvent& e) { e.payload.touch = {90, 10, 1}; });
  send(EventTouchUp, [](AppEvent& e) { e.payload.touch = {90, 10, 1}; });
  EXPECT_EQ(app.reader.camera.zoom, 0.0f);
  EXPECT_EQ(app.reader.camera.panReq.x, 0.0f);
  EXPECT_EQ(app.input.touchCount, 0u);
  EXPECT_FALSE(app.input.mouse.owned);
  motionHistoryFree(&app.input.motion);
  free(app.input.touches);
}

}  // namespace
