// The wheel's axis lock and the two-finger pinch.
#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
