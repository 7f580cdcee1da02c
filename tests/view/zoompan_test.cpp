// The wheel's axis lock and the two-finger pinch.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "view/zoompan.h"

namespace {

Camera zoomedCamera(f32 zoom) {
  Camera c;
  cameraOpenBook(&c, 1, 1.5f);
  c.viewportW = 1600;
  c.viewportH = 800;
  c.zoom = zoom;
  c.panReq = {0.1f, -0.3f};
  constrain(&c);
  constrain(&c);
  c.panShown = c.panFrom = c.panTarget;
  return c;
}

// Where a screen point lies on the book as drawn (y up).
Vec2 shownPoint(const Camera& c, Vec2 p) {
  return {c.panShown.x + ((p.x - c.viewportX) / c.viewportW - 0.5f) * c.viewW,
          c.panShown.y - ((p.y - c.viewportY) / c.viewportH - 0.5f) * c.viewH};
}

TEST(Wheel, TinyTouchpadDeltasLockToTheAxisTheyAddUpAlong) {
  Camera c = zoomedCamera(3);
  WheelLock wheel = {};
  const f32 startY = c.panReq.y;
  // 0.05 notch steps move 0.006 of the view each: nothing until the sum passes 0.02.
  for (int i = 0; i < 3; ++i) {
    wheelPan(&c, &wheel, 0.05f, 0.001f, false, 1.0f);
    EXPECT_EQ(wheel.lock, 0);
    EXPECT_EQ(c.panReq.y, startY);
  }
  wheelPan(&c, &wheel, 0.05f, 0.001f, false, 1.0f);
  EXPECT_EQ(wheel.lock, 2);
  EXPECT_NEAR(c.panReq.y, startY + 0.006f * c.viewH, 1e-6f);
  const f32 x = c.panReq.x;
  wheelPan(&c, &wheel, 0.0f, 1.0f, false, 1.0f);  // horizontal movement is now dropped
  EXPECT_EQ(c.panReq.x, x);
  wheelPan(&c, &wheel, 0.0f, 1.0f, true, 1.0f);  // until the wheel changes axis
  EXPECT_EQ(wheel.lock, 1);
  EXPECT_NEAR(c.panReq.x, x - 0.12f * c.viewW, 1e-6f);
}

TEST(Wheel, DiagonalMovementUnlocksBothAxes) {
  Camera c = zoomedCamera(3);
  WheelLock wheel = {};
  wheelPan(&c, &wheel, 0.1f, -0.1f, false, 1.0f);
  wheelPan(&c, &wheel, 0.1f, -0.1f, false, 1.0f);
  EXPECT_EQ(wheel.lock, 3);
  // Larger thresholds on a high-density screen.
  WheelLock dense = {};
  wheelPan(&c, &dense, 0.2f, 0.0f, false, 2.0f);
  EXPECT_EQ(dense.lock, 0);
  wheelPan(&c, &dense, 0.2f, 0.0f, false, 2.0f);
  EXPECT_EQ(dense.lock, 2);
}

TEST(Pinch, ZoomsByTheChangeOfDistanceAboutTheFirstFinger) {
  Camera c = zoomedCamera(2);
  const Vec2 first = {600, 300};
  const Vec2 before = shownPoint(c, first);
  pinchZoom(&c, first, {800, 300}, first, {900, 300});  // 200 -> 300 pixels
  EXPECT_FLOAT_EQ(c.zoom, 3.0f);
  EXPECT_EQ(c.dragMode, DragPanning);
  const Vec2 after = shownPoint(c, first);
  EXPECT_NEAR(after.x, before.x, 1e-5f);
  EXPECT_NEAR(after.y, before.y, 1e-5f);

  struct Case { f32 zoom, after; };
  for (Case k : {Case{1.03f, 1.0f}, Case{0.96f, 1.0f}, Case{1.06f, 1.06f}, Case{0.94f, 0.94f}}) {
    Camera e = zoomedCamera(k.zoom);
    pinchEnd(&e);
    EXPECT_FLOAT_EQ(e.zoom, k.after) << k.zoom;
  }
}

TEST(Pinch, TwoContactsOnOneSpotOnlyPan) {
  Camera c = zoomedCamera(2);
  pinchZoom(&c, {500, 500}, {500, 500}, {520, 500}, {520, 500});
  EXPECT_FLOAT_EQ(c.zoom, 2.0f);
  EXPECT_TRUE(std::isfinite(c.panReq.x));
}

TEST(Wheel, TheLockDecidesWhichAxesMove) {
  // Each message moves 0.12 of the view per notch: dx = -0.12 x horizontal, dy =
  // 0.12 x vertical, summed since the last change of axis. One sum past 0.02 x
  // dpiScale decides: alone (the other under 0.01 x dpiScale) it locks to its
  // axis, with the other past 0.01 x dpiScale it unlocks both. The view here is
  // 1 x 0.5 units.
  struct Message { f32 vertical, horizontal; };
  struct Case {
    const char* what;
    f32 dpiScale;
    std::vector<Message> messages;
    i32 lock;
    f32 lastDx, lastDy;  // the last message's pan, in views
  };
  const Case cases[] = {
      {"vertical with a little sideways", 1, {{0.2f, 0.05f}}, 2, 0, 0.024f},
      {"sideways with a little vertical", 1, {{0.05f, -0.2f}}, 1, 0.024f, 0},
      {"vertical with sideways past 0.01: both", 1, {{0.2f, 0.1f}}, 3, -0.012f, 0.024f},
      {"sideways with vertical past 0.01: both", 1, {{-0.1f, -0.2f}}, 3, 0.024f, -0.012f},
      {"diagonal under 0.02 waits", 1, {{0.1f, 0.1f}}, 0, 0, 0},
      {"diagonal past 0.02 after two", 1, {{0.1f, 0.1f}, {0.1f, 0.1f}}, 3, -0.012f, 0.012f},
      {"both keeps both axes afterwards", 1, {{0.2f, 0.1f}, {0.5f, -0.5f}}, 3, 0.06f, 0.06f},
      {"vertical lock drops sideways afterwards", 1, {{0.2f, 0.05f}, {0.5f, -0.5f}}, 2, 0, 0.06f},
      {"sideways lock drops vertical afterwards", 1, {{0.05f, -0.2f}, {0.5f, -0.5f}}, 1, 0.06f, 0},
      {"twice the thresholds at dpiScale 2", 2, {{0.2f, 0.1f}}, 0, 0, 0},
      {"both at dpiScale 2", 2, {{0.2f, 0.1f}, {0.2f, 0.1f}}, 3, -0.012f, 0.024f},
      {"vertical only at dpiScale 2", 2, {{0.2f, 0.1f}, {0.2f, 0.0f}}, 2, 0, 0.024f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Camera c = zoomedCamera(3);
    ASSERT_FLOAT_EQ(c.viewW, 1.0f);
    ASSERT_FLOAT_EQ(c.viewH, 0.5f);
    WheelLock wheel = {};
    Vec2 before = c.panReq;
    for (size_t i = 0; i < k.messages.size(); ++i) {
      before = c.panReq;
      wheelPan(&c, &wheel, k.messages[i].vertical, k.messages[i].horizontal, i == 0, k.dpiScale);
    }
    EXPECT_EQ(wheel.lock, k.lock);
    EXPECT_NEAR(c.panReq.x - before.x, k.lastDx * c.viewW, 1e-6f);
    EXPECT_NEAR(c.panReq.y - before.y, k.lastDy * c.viewH, 1e-6f);
    EXPECT_EQ(c.panShown.x, c.panTarget.x);  // no ease
  }
}

}  // namespace
