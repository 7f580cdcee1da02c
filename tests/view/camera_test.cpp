// The camera's snaps, zoom stops, pan clamps and eased alignments.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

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

TEST(Camera, PanEaseIsQuarticOverAFifthOfASecond) {
  // Shown = from + e x (target - from), e = 1 - (1 - t / 0.2)^4.
  struct Case { std::vector<f32> steps; f32 e; bool running; };
  const Case cases[] = {
      {{0.0f}, 0.0f, true},
      {{0.05f}, 1.0f - 0.31640625f, true},           // 1 - 0.75^4
      {{0.1f}, 0.9375f, true},                        // 1 - 0.5^4
      {{0.05f, 0.05f}, 0.9375f, true},                // steps add up
      {{0.15f}, 1.0f - 0.00390625f, true},            // 1 - 0.25^4
      {{0.19f}, 1.0f - 0.00000625f, true},            // 1 - 0.05^4: not over yet
      {{0.2f}, 1.0f, false},
      {{0.1f, 0.1f, 0.1f}, 1.0f, false},
  };
  const Vec2 from = {-0.2f, -0.1f}, to = {0.3f, 0.05f};
  for (const Case& k : cases) {
    Camera c = settledCamera(1600, 800, 1, 1, 3, from);
    c.panReq = to;
    startEase(&c);
    bool running = true;
    f32 total = 0;
    for (f32 dt : k.steps) {
      running = stepCamera(&c, dt);
      total += dt;
    }
    ASSERT_EQ(c.panTarget.x, to.x);
    EXPECT_NEAR(c.panShown.x, from.x + k.e * (to.x - from.x), 1e-5f) << total << " s";
    EXPECT_NEAR(c.panShown.y, from.y + k.e * (to.y - from.y), 1e-5f) << total << " s";
    EXPECT_EQ(running, k.running) << total << " s";
  }
}

TEST(Camera, AlignmentsKeepAMarginOrCentreAPageThatAlmostFits) {
  // One page 1 x 1. The margin is 0.02 x viewH, unless the page fits along the
  // axis within that much: then it is centred.
  struct Case { const char* what; bool vertical; f32 viewW, viewH, low, high; };
  const Case cases[] = {
      // alignBottom, alignTop: -+(contentH/2 + margin - viewH/2)
      {"taller than the view", true, 1.0f, 0.5f, -0.26f, 0.26f},  // 0.5 + 0.01 - 0.25
      {"just taller", true, 1.98f, 0.99f, -0.0248f, 0.0248f},     // 0.5 + 0.0198 - 0.495
      {"exactly as tall", true, 2.0f, 1.0f, 0.0f, 0.0f},
      {"almost fits: centred", true, 2.03f, 1.015f, 0.0f, 0.0f},  // 1 >= 1.015 - 0.0203
      {"well inside", true, 2.1f, 1.05f, 0.004f, -0.004f},       // 1 < 1.05 - 0.021: 0.5 + 0.021 - 0.525
      // alignLeft, alignRight: -+(contentW + margin - viewW/2)
      {"wider than the view", false, 0.6f, 0.3f, -0.706f, 0.706f},  // 1 + 0.006 - 0.3
      {"just wider", false, 0.99f, 2.0f, -0.545f, 0.545f},          // 1 + 0.04 - 0.495
      {"almost fits: centred on the page", false, 1.03f, 2.0f, -0.5f, 0.5f},  // 1 >= 1.03 - 0.04
      {"well inside", false, 1.05f, 2.0f, -0.515f, 0.515f},         // 1 < 1.01: 1 + 0.04 - 0.525
      {"the fitted spread", false, 2.0f, 1.0f, -0.02f, 0.02f},       // 1 + 0.02 - 1
  };
  for (const Case& k : cases) {
    for (int high = 0; high < 2; ++high) {
      Camera c;
      cameraOpenBook(&c, 1, 1);
      c.viewW = k.viewW;
      c.viewH = k.viewH;
      c.panReq = {0.3f, 0.4f};
      c.panShown = {0.05f, 0.07f};
      if (k.vertical) high ? alignTop(&c) : alignBottom(&c);
      else high ? alignRight(&c) : alignLeft(&c);
      const f32 moved = k.vertical ? c.panReq.y : c.panReq.x;
      const f32 kept = k.vertical ? c.panReq.x : c.panReq.y;
      EXPECT_NEAR(moved, high ? k.high : k.low, 1e-5f) << k.what << (high ? " top/right" : " bottom/left");
      EXPECT_EQ(kept, k.vertical ? 0.3f : 0.4f) << k.what;
      // An eased jump from where the view is now; constrain waits for the frame.
      EXPECT_EQ(c.easeClock, 0.0f);
      EXPECT_EQ(c.panFrom.x, 0.05f);
      EXPECT_EQ(c.panFrom.y, 0.07f);
    }
  }
}

TEST(Camera, LookFollowsTheMouseAndPushMovesTheOtherWay) {
  // The pan is the mouse's offset from the viewport centre in book units of the
  // fitted view: contentH / viewportH when wide, 2 contentW / viewportW when tall.
  // Screen y grows downward, book y upward.
  struct Case { i32 mode; f32 viewportW, viewportH, sx, sy, x, y; };
  const Case cases[] = {
      // Wide: centre (840, 410), 1/800 unit a pixel.
      {PointerLook, 1600, 800, 1000, 330, 0.2f, 0.1f},   // right of and above the centre
      {PointerPush, 1600, 800, 1000, 330, -0.2f, -0.1f},
      {PointerLook, 1600, 800, 600, 570, -0.3f, -0.2f},  // left and below
      {PointerPush, 1600, 800, 600, 570, 0.3f, 0.2f},
      // Tall: centre (440, 810), 1/400 unit a pixel.
      {PointerLook, 800, 1600, 340, 870, -0.25f, -0.15f},
      {PointerPush, 800, 1600, 340, 870, 0.25f, 0.15f},
  };
  for (const Case& k : cases) {
    Camera c = settledCamera(k.viewportW, k.viewportH, 1, 1, 3);
    pointerView(&c, k.mode, k.sx, k.sy);
    EXPECT_NEAR(c.panReq.x, k.x, 1e-5f) << k.mode << " at " << k.sx << ", " << k.sy;
    EXPECT_NEAR(c.panReq.y, k.y, 1e-5f) << k.mode << " at " << k.sx << ", " << k.sy;
    // The view is there at once.
    EXPECT_NEAR(c.panShown.x, k.x, 1e-5f);
    EXPECT_NEAR(c.panShown.y, k.y, 1e-5f);
  }
}

}  // namespace
