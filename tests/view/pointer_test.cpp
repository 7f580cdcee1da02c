// Drag decisions, turning by drag, flicks and the motion history.
#include <gtest/gtest.h>

#include <string>

#include "view/pointer.h"

namespace {

// A 10-page left-to-right book open at a spread of square pages, the whole
// spread in a 1600 x 800 viewport; the right page spans screen x 800..1600.
struct Gesture {
  ReadingState reading = {};
  Camera camera = {};
  MotionHistory history = {};
  PointerState pointer = {};
  f64 time = 10.0;

  Gesture(u32 pageIndex, f32 zoom = 1, i32 direction = 0) {
    readingStateOpen(&reading, 10, pageIndex, direction, nullptr);
    cameraOpenBook(&camera, 1, 1);
    camera.viewportW = 1600;
    camera.viewportH = 800;
    camera.zoom = zoom;
    constrain(&camera);
    constrain(&camera);
    camera.panShown = camera.panFrom = camera.panTarget;
  }
  ~Gesture() {
    readingStateClose(&reading);
    motionHistoryFree(&history);
  }

  void press(f32 x, f32 y) {
    beginPress(&pointer, &camera, {x, y}, 0);
    pointer.owned = 1;
    addSample(&history, pointer.cur, pointer.prev, 0.016f, time);
  }
  // Moves in even steps of dt seconds, as the mouse handler does.
  void moveBy(f32 dx, f32 dy, u32 steps, f32 dt) {
    for (u32 i = 0; i < steps && pointer.owned; ++i) {
      time += dt;
      dropOldSamples(&history, time);
      pointer.prev = pointer.cur;
      pointer.cur = {pointer.cur.x + dx / steps, pointer.cur.y + dy / steps};
      dragMove(&pointer, &reading, &camera, 1.0f);
      addSample(&history, pointer.cur, pointer.prev, dt, time);
    }
  }
  void release(f32 pause) {
    time += pause;
    dropOldSamples(&history, time);
    leavesFallBack(&reading);
    if (pointer.owned) {
      addSample(&history, pointer.cur, pointer.prev, pause, time);
      releaseDrag(&pointer, &reading, &camera, &history, 60.0f, false, PointerGrab, true);
    }
    pointer.owned = 0;
    camera.dragMode = DragUndecided;
  }
  void settleLeaves() {
    for (int i = 0; i < 60; ++i) stepLeaves(&reading, 1.0f / 60.0f);
  }
};

TEST(Drag, SidewaysOnAPageTurnsOtherwiseItPans) {
  struct Case { f32 zoom, pressX, dx, dy; i32 mode; };
  const Case cases[] = {
      {1, 1200, -5, 0, DragUndecided},     // not far enough yet
      {1, 1200, -7, 0, DragTurnLeftward},  // leftwards from the right page
      {1, 400, 7, 0, DragTurnRightward},   // rightwards from the left page
      {1, 400, -7, 0, DragPanning},        // leftwards from the left page
      {1, 1200, 7, 0, DragPanning},
      {1, 1200, 0, 7, DragPanning},
      {3, 1200, -7, 0, DragPanning},       // the page height does not fit: never turns
  };
  for (const Case& k : cases) {
    Gesture g(4, k.zoom);
    g.press(k.pressX, 400);
    g.moveBy(k.dx, k.dy, 1, 0.016f);
    EXPECT_EQ(g.camera.dragMode, k.mode) << k.pressX << " by " << k.dx << ", " << k.dy << " at zoom " << k.zoom;
  }
  // Nothing to turn to: the first page cannot be dragged backward, the lone last page forward.
  Gesture first(0);
  first.press(700, 400);
  first.moveBy(30, 0, 1, 0.016f);
  EXPECT_EQ(first.camera.dragMode, DragPanning);
}

TEST(Drag, TheLeafFollowsThePointerAndCompletesPastThreeTenths) {
  Gesture g(4);
  g.press(1500, 400);
  // 0.25 of a turn: 1.4 page widths is 1120 pixels here.
  g.moveBy(-280, 0, 10, 0.05f);
  const LeafState& leaf = g.reading.leaves[2];
  EXPECT_NEAR(leaf.turn, 0.25f, 1e-5f);
  EXPECT_EQ(leaf.side, u32(LeafTurned));
  EXPECT_EQ(g.reading.pageIndex, 4u);
  g.moveBy(-70, 0, 1, 0.05f);
  EXPECT_EQ(g.reading.pageIndex, 6u);
  EXPECT_EQ(g.pointer.owned, 0);
  g.release(0.05f);
  g.settleLeaves();
  EXPECT_FLOAT_EQ(g.reading.leaves[2].turn, 1.0f);
  EXPECT_EQ(g.reading.leaves[2].side, u32(LeafTurned));
}

TEST(Drag, ASlowReleaseBeforeThreeTenthsFallsBack) {
  Gesture g(4);
  g.press(1500, 400);
  g.moveBy(-280, 0, 10, 0.05f);
  g.release(0.2f);  // held still before letting go: no velocity left
  EXPECT_EQ(g.reading.pageIndex, 4u);
  g.settleLeaves();
  EXPECT_FLOAT_EQ(g.reading.leaves[2].turn, 1.0f);
  EXPECT_EQ(g.reading.leaves[2].side, u32(LeafUnturned));
  EXPECT_EQ(g.reading.leaves[2].motion, LeafResting);
}

TEST(Drag, AFlickAfterAShortDragTurns) {
  struct Case { i32 direction; f32 pressX, dx; u32 expected; };
  const Case cases[] = {{0, 1500, -80, 6}, {0, 100, 80, 2}, {1, 1500, -80, 2}, {1, 100, 80, 6}};
  for (const Case& k : cases) {
    Gesture g(4, 1, k.direction);
    g.press(k.pressX, 400);
    g.moveBy(k.dx, 0, 4, 0.01f);  // 2000 px/s
    ASSERT_NE(g.camera.dragMode, DragPanning);
    g.release(0.01f);
    EXPECT_EQ(g.reading.pageIndex, k.expected) << k.direction << " " << k.dx;
  }
}

TEST(Drag, APanAcrossTheSpineLandsAtTheStartOfTheOtherPage) {
  // Zoomed so that one page fits across but not in height, on the left page.
  Gesture g(4, 1.5f);
  g.camera.panReq = {-0.3f, 0.0f};
  panDirect(&g.camera, 0, 0);
  g.press(400, 400);
  g.moveBy(-400, 0, 10, 0.05f);
  ASSERT_EQ(g.camera.dragMode, DragPanning);
  ASSERT_GT(g.camera.panShown.x, 0.0f);
  g.release(0.2f);
  const Camera& c = g.camera;
  EXPECT_NEAR(c.panReq.x, 1.0f + 0.02f * c.viewH - c.viewW / 2, 1e-5f);  // right page, its outer edge in view
  EXPECT_NEAR(c.panReq.y, 0.5f + 0.02f * c.viewH - c.viewH / 2, 1e-5f);  // at its top
  EXPECT_EQ(g.reading.pageIndex, 4u);
}

TEST(MotionHistory, SamplesAverageTheirVelocitiesOverTheLastTenth) {
  MotionHistory h = {};
  addSample(&h, {100, 0}, {0, 0}, 0.01f, 1.0);  // first sample: no velocity
  addSample(&h, {110, 0}, {100, 0}, 0.01f, 1.01);
  addSample(&h, {500, 0}, {110, 0}, 0.01f, 1.01);  // same time: only the first counts
  addSample(&h, {130, 4}, {110, 0}, 0.01f, 1.02);
  ASSERT_EQ(h.count, 3u);
  EXPECT_FLOAT_EQ(averageVelocity(&h).x, (0 + 1000 + 2000) / 3.0f);
  EXPECT_FLOAT_EQ(averageVelocity(&h).y, 400 / 3.0f);
  dropOldSamples(&h, 1.105);
  ASSERT_EQ(h.count, 2u);
  EXPECT_EQ(h.items[0].time, 1.01);
  dropOldSamples(&h, 5.0);
  EXPECT_EQ(averageVelocity(&h).x, 0.0f);
  addSample(&h, {1, 1}, {0, 0}, 0.0f, 5.0);
  addSample(&h, {1, 1}, {0, 0}, 0.0f, 5.0001);  // no interval: no velocity, not infinity
  EXPECT_EQ(averageVelocity(&h).x, 0.0f);
  motionHistoryFree(&h);
}

TEST(Drag, AHeldTurnWhoseSpreadChangedNeverLeavesTheLeaves) {
  Gesture g(4);
  g.press(100, 400);
  g.moveBy(20, 0, 1, 0.016f);
  ASSERT_EQ(g.camera.dragMode, DragTurnRightward);
  goToPage(&g.reading, 0);  // a GUI action while the pointer is held
  g.moveBy(20, 0, 1, 0.016f);
  EXPECT_NE(g.camera.dragMode, DragTurnRightward);
  Gesture last(4);
  last.press(1500, 400);
  last.moveBy(-20, 0, 1, 0.016f);
  goToPage(&last.reading, 9);
  last.moveBy(-20, 0, 1, 0.016f);
  EXPECT_NE(last.camera.dragMode, DragTurnLeftward);
}

TEST(Drag, SettlingAfterAPanAcrossTheSpineLandsWhereTheOtherPageStarts) {
  // Square pages in a 1600 x 800 viewport. Zoom 1.5: view 4/3 x 2/3, a page fits
  // across. Zoom 3: view 2/3 x 1/3, the page is wider. Margins 0.02 x viewH.
  const f32 side15 = 1.0f + 0.02f * (2 / 3.0f) - 2 / 3.0f;  // alignRight: contentW + margin - viewW/2
  const f32 top15 = 0.5f + 0.02f * (2 / 3.0f) - 1 / 3.0f;   // alignTop: contentH/2 + margin - viewH/2
  const f32 spine3 = 1 / 3.0f - 0.02f * (1 / 3.0f);         // viewW/2 - 0.02 viewH
  const f32 top3 = 0.5f + 0.02f * (1 / 3.0f) - 1 / 6.0f;
  // The pan began at startX and the view now stands at x, 0.1 below the page centre.
  // Crossing onto the page read second goes to its start: left to right the
  // right page's top, right to left the left page's top. Crossing back onto the
  // page read first only moves sideways.
  struct Case { const char* what; i32 direction; u32 page; f32 zoom, startX, x, wantX, wantY; };
  const Case cases[] = {
      {"onto the right page", 0, 4, 1.5f, -0.3f, 0.1f, side15, top15},
      {"onto the right page", 1, 4, 1.5f, -0.3f, 0.1f, side15, -0.1f},
      {"onto the left page", 0, 4, 1.5f, 0.3f, -0.1f, -side15, -0.1f},
      {"onto the left page", 1, 4, 1.5f, 0.3f, -0.1f, -side15, top15},
      {"onto the right page, its edge already in view", 0, 4, 1.5f, -0.3f, 0.35f, 0.35f, top15},
      {"onto the right page, its edge already in view", 1, 4, 1.5f, -0.3f, 0.35f, 0.35f, -0.1f},
      {"onto the left page, its edge already in view", 0, 4, 1.5f, 0.3f, -0.35f, -0.35f, -0.1f},
      {"onto the left page, its edge already in view", 1, 4, 1.5f, 0.3f, -0.35f, -0.35f, top15},
      {"onto the wide right page, spine out of view", 0, 4, 3, -0.4f, 0.4f, spine3, top3},
      {"onto the wide right page, spine out of view", 1, 4, 3, -0.4f, 0.4f, spine3, -0.1f},
      {"onto the wide left page, spine out of view", 0, 4, 3, 0.4f, -0.4f, -spine3, -0.1f},
      {"onto the wide left page, spine out of view", 1, 4, 3, 0.4f, -0.4f, -spine3, top3},
      {"onto the wide right page, spine still in view", 0, 4, 3, -0.4f, 0.2f, 0.2f, top3},
      {"onto the wide left page, spine still in view", 1, 4, 3, 0.4f, -0.2f, -0.2f, top3},
      {"from the spine onto the right page", 0, 4, 1.5f, 0, 0.1f, side15, top15},
      {"from the spine onto the left page", 1, 4, 1.5f, 0, -0.1f, -side15, top15},
      {"within one page", 0, 4, 1.5f, -0.3f, -0.1f, -0.1f, -0.1f},
      {"within one page", 1, 4, 1.5f, 0.3f, 0.1f, 0.1f, -0.1f},
      {"at a single page", 0, 0, 1.5f, -0.3f, 0.1f, 0.1f, -0.1f},
      {"at a single page", 1, 9, 1.5f, 0.3f, -0.1f, -0.1f, -0.1f},
  };
  for (const Case& k : cases) {
    for (bool zoomed : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (k.direction ? ", right to left" : ", left to right") +
                   (zoomed ? ", zoomed during the gesture" : ""));
      Gesture g(k.page, k.zoom, k.direction);
      g.camera.panReq = {k.x, -0.1f};
      panDirect(&g.camera, 0, 0);
      ASSERT_EQ(g.camera.panShown.x, k.x);
      g.pointer.startPan = {k.startX, -0.1f};
      g.pointer.startZoom = zoomed ? 2.0f : k.zoom;
      settle(&g.pointer, &g.reading, &g.camera);
      // A gesture that zoomed stays where it was let go.
      EXPECT_NEAR(g.camera.panReq.x, zoomed ? k.x : k.wantX, 1e-5f);
      EXPECT_NEAR(g.camera.panReq.y, zoomed ? -0.1f : k.wantY, 1e-5f);
    }
  }
}

}  // namespace
