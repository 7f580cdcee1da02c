// The camera's snaps, zoom stops, pan clamps and eased alignments.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "view/camera.h"

namespace {

// A settled camera: constrained twice (the clamp uses the previous view size)
// and eased to its target.
Camera settledCamera(f32 viewportW, f32 viewportH, f32 contentW, f32 contentH, f32 zoom, Vec2 pan = {0, 0}) {
  Camera c;
  cameraOpenBook(&c, contentW, contentH);
  c.viewportW = viewportW;
  c.viewportH = viewportH;
  c.viewportX = 40;
  c.viewportY = 10;
  c.zoom = zoom;
  c.panReq = pan;
  constrain(&c);
  c.panReq = pan;
  constrain(&c);
  c.panShown = c.panFrom = c.panTarget;
  return c;
}

void settle(Camera* c) {
  for (int i = 0; i < 30; ++i) stepCamera(c, 1.0f / 60.0f);
}

// Where a screen point lies on the book as drawn (y up).
Vec2 shownPoint(const Camera& c, f32 sx, f32 sy) {
  return {c.panShown.x + ((sx - c.viewportX) / c.viewportW - 0.5f) * c.viewW,
          c.panShown.y - ((sy - c.viewportY) / c.viewportH - 0.5f) * c.viewH};
}

TEST(Camera, ZoomOneFitsTheSpreadAndCentresANearlyCentredRequest) {
  // A viewport twice as wide as high shows a spread of the same shape exactly.
  struct Case { f32 requestY; f32 targetY; };
  for (Case k : {Case{0.05f, 0.0f}, Case{-0.05f, 0.0f}, Case{0.07f, 0.07f}}) {
    Camera c = settledCamera(1600, 800, 1, 1, 1, {0, k.requestY});
    EXPECT_FLOAT_EQ(c.viewW, 2.0f);
    EXPECT_FLOAT_EQ(c.viewH, 1.0f);
    EXPECT_FLOAT_EQ(c.panTarget.y, k.targetY) << k.requestY;
  }
}

TEST(Camera, ZoomNearThePageWidthSnapsToIt) {
  struct Case { f32 viewportW, viewportH, contentW, contentH, zoom, snappedW, snappedH; };
  const Case cases[] = {
      {1600, 800, 1, 1, 1.95f, 1.0f, 0.5f},    // limited by height
      {1600, 800, 1, 1, 2.05f, 1.0f, 0.5f},
      {1000, 800, 1.4f, 2, 1.9f, 1.4f, 1.12f}, // limited by width
  };
  for (const Case& k : cases) {
    Camera c = settledCamera(k.viewportW, k.viewportH, k.contentW, k.contentH, k.zoom);
    EXPECT_FLOAT_EQ(c.viewW, k.snappedW) << k.zoom;
    EXPECT_FLOAT_EQ(c.viewH, k.snappedH) << k.zoom;
  }
  Camera far = settledCamera(1600, 800, 1, 1, 1.7f);
  EXPECT_NEAR(far.viewW, 2.0f / 1.7f, 1e-5f);
}

TEST(Camera, PageWidthSnapCentresAPageThatFitsVertically) {
  // Wide pages: one page width shows the whole page height.
  Camera c = settledCamera(1000, 800, 1, 0.5f, 2, {0.3f, 0.05f});
  EXPECT_FLOAT_EQ(c.viewW, 1.0f);
  EXPECT_FLOAT_EQ(c.panTarget.y, 0.0f);
  EXPECT_FLOAT_EQ(c.panTarget.x, 0.3f);
}

TEST(Camera, ZoomStepStopsAtTheFittedSpreadAndAtThePageFit) {
  struct Case { f32 viewportW, from, step, expected; };
  const Case cases[] = {
      {1000, 1.8f, 0.25f, 2.0f},   // page fit 2, not 2.25
      {1000, 0.9f, 0.25f, 1.0f},   // not 1.125
      {1000, 0.9f, 1.8f, 2.0f},    // crosses both: the page fit wins
      {1000, 2.2f, -0.25f, 2.0f},  // on the way out too
      {1000, 1.1f, -0.25f, 1.0f},
      {1000, 1.2f, 0.25f, 1.5f},   // no stop in between
      {2500, 2.0f, 0.25f, 2.5f},   // a wide viewport: page fit = (h / w) x aspect
  };
  for (const Case& k : cases) {
    Camera c = settledCamera(k.viewportW, 800, 1.4f, 2, k.from);
    if (k.viewportW == 2500) c = settledCamera(2000, 800, 1, 1, k.from);
    zoomStep(&c, k.step);
    EXPECT_FLOAT_EQ(c.zoom, k.expected) << k.from << " by " << k.step;
  }
}

TEST(Camera, ZoomNeverLeavesItsRange) {
  const f32 inf = std::numeric_limits<f32>::infinity();
  const f32 steps[] = {0.25f, -0.25f, 50, -50, 1e30f, -1e30f, inf, -inf, std::nanf("")};
  Camera c = settledCamera(1000, 800, 1.4f, 2, 1);
  for (int round = 0; round < 40; ++round)
    for (f32 s : steps) {
      zoomStep(&c, s);
      ASSERT_GE(c.zoom, MinZoom) << s;
      ASSERT_LE(c.zoom, MaxZoom) << s;
      zoomAt(&c, 300, 200, s);
      ASSERT_GE(c.zoom, MinZoom) << s;
      ASSERT_LE(c.zoom, MaxZoom) << s;
    }
}

TEST(Camera, AFarRequestKeepsATenthOfTheViewOnTheBook) {
  for (f32 zoom : {1.0f, 3.0f, 10.0f}) {
    Camera c = settledCamera(1600, 800, 1, 1.5f, zoom);
    panDirect(&c, 1000, 1000);
    panDirect(&c, 0, 0);
    EXPECT_NEAR(c.panTarget.x - c.viewW / 2, c.contentW - 0.1f * c.viewW, 1e-5f) << zoom;
    EXPECT_NEAR(c.panTarget.y - c.viewH / 2, c.contentH / 2 - 0.1f * c.viewW, 1e-5f) << zoom;
    panDirect(&c, -5000, -5000);
    panDirect(&c, 0, 0);
    EXPECT_NEAR(c.panTarget.x + c.viewW / 2, -c.contentW + 0.1f * c.viewW, 1e-5f) << zoom;
    EXPECT_NEAR(c.panTarget.y + c.viewH / 2, -c.contentH / 2 + 0.1f * c.viewW, 1e-5f) << zoom;
  }
}

TEST(Camera, VerticalPanStopsAtTheCentreLineOnlyNearTheFittedView) {
  struct Case { f32 zoom, expected; };
  for (Case k : {Case{1.0f, 0.0f}, Case{1.2f, 2.0f}}) {
    Camera c = settledCamera(1600, 800, 10, 10, k.zoom);
    c.panReq.y = -3;
    panBy(&c, 0, 5);
    EXPECT_FLOAT_EQ(c.panReq.y, k.expected) << k.zoom;
    settle(&c);
    EXPECT_FLOAT_EQ(c.panShown.y, k.expected) << k.zoom;
  }
}

TEST(Camera, ScrollUpStopsAlignedToThePageTop) {
  // The page top 0.2 view heights above the view's top edge.
  Camera c = settledCamera(1600, 800, 1, 1, 3);
  c = settledCamera(1600, 800, 1, 1, 3, {0, 0.5f - 0.7f * c.viewH});
  scrollUp(&c);
  settle(&c);
  EXPECT_NEAR(c.panShown.y + c.viewH / 2, 0.5f + 0.02f * c.viewH, 1e-5f);

  // Far from the top the net step is a quarter of the view.
  Camera d = settledCamera(1600, 800, 1, 1, 3, {0, -0.2f});
  scrollUp(&d);
  settle(&d);
  EXPECT_NEAR(d.panShown.y, -0.2f + 0.25f * d.viewH, 1e-5f);
}

TEST(Camera, ZoomAtKeepsThePointUnderTheCursor) {
  // Away from the snaps, where the request and the target agree.
  struct Case { f32 zoom, sx, sy, step, panY; };
  const Case cases[] = {
      {2, 300, 200, 0.5f, -0.05f}, {3, 900, 700, -0.25f, -0.05f}, {1, 640, 100, 0.5f, 0.2f}, {4, 100, 500, 1.0f, 0.1f}};
  for (const Case& k : cases) {
    Camera c = settledCamera(1600, 800, 1, 1.5f, k.zoom, {0.1f, k.panY});
    const Vec2 before = shownPoint(c, k.sx, k.sy);
    zoomAt(&c, k.sx, k.sy, k.step);
    ASSERT_NE(c.zoom, k.zoom);
    const Vec2 after = shownPoint(c, k.sx, k.sy);
    EXPECT_NEAR(after.x, before.x, 1e-5f) << k.zoom;
    EXPECT_NEAR(after.y, before.y, 1e-5f) << k.zoom;
  }
}

TEST(Camera, NothingBreaksBeforeTheViewportIsKnown) {
  Camera c;
  cameraOpenBook(&c, 1.4f, 2);
  panBy(&c, 0.3f, 0.2f);
  zoomAt(&c, 10, 10, 0.5f);
  stepCamera(&c, 0.5f);
  scrollDown(&c);
  alignLeft(&c);
  stepCamera(&c, 0.5f);
  EXPECT_TRUE(std::isfinite(c.panShown.x) && std::isfinite(c.panShown.y));
  EXPECT_TRUE(std::isfinite(c.viewW) && std::isfinite(c.viewH));
}

}  // namespace
