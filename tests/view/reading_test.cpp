// Positions, leaf motion, the ribbon and the keys that move between pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "view/reading.h"

namespace {

struct Reading {
  ReadingState state = {};
  Camera camera = {};
  Reading(u32 pageCount, u32 pageIndex, i32 direction = 0, std::vector<i32> marks = {-1, -1, -1}) {
    readingStateOpen(&state, pageCount, pageIndex, direction, marks.data());
    // A spread of square pages in a viewport of the same shape, zoom 1.
    cameraOpenBook(&camera, 1, 1);
    camera.viewportW = 1600;
    camera.viewportH = 800;
    constrain(&camera);
    constrain(&camera);
  }
  ~Reading() { readingStateClose(&state); }
  // The view settled at a zoom and pan, no ease running.
  void view(f32 zoom, f32 x, f32 y) {
    camera.zoom = zoom;
    camera.panReq = {x, y};
    constrain(&camera);
    camera.panReq = {x, y};
    constrain(&camera);
    camera.panShown = camera.panFrom = camera.panTarget;
    camera.easeClock = 1;
  }
  void settle() {
    for (int i = 0; i < 60; ++i) {
      stepLeaves(&state, 1.0f / 60.0f);
      stepCamera(&camera, 1.0f / 60.0f);
    }
  }
};

TEST(Reading, PositionsRunTwoAtATimeAndEndOnTheLastPage) {
  struct Case { u32 pageCount; std::vector<u32> forward; };
  const Case cases[] = {{5, {0, 2, 4, 4}}, {6, {0, 2, 4, 5, 5}}, {1, {0, 0}}, {2, {0, 1, 1}}};
  for (const Case& k : cases) {
    Reading r(k.pageCount, 0);
    EXPECT_EQ(r.state.leafCount, (k.pageCount + 1) / 2);
    for (u32 expected : k.forward) {
      EXPECT_EQ(r.state.pageIndex, expected) << k.pageCount;
      nextSpread(&r.state, &r.camera, true);
    }
  }
  Reading six(6, 5);
  EXPECT_TRUE(atSingleLastPage(&six.state));
  previousSpread(&six.state, &six.camera, false);
  EXPECT_EQ(six.state.pageIndex, 3u);
}

TEST(Reading, APageIsShownByItsSpreadAndTheSpreadNamesItsPages) {
  struct Case {
    u32 pageCount, page, wantPosition, wantFirst, wantLast;
  } cases[] = {
      {30, 0, 0, 0, 0},     {30, 1, 2, 1, 2},     {30, 2, 2, 1, 2},    {30, 27, 28, 27, 28},
      {30, 29, 29, 29, 29}, {30, 500, 29, 29, 29}, {31, 30, 30, 29, 30}, {31, 29, 30, 29, 30},
      {1, 0, 0, 0, 0},      {2, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(positionOfPage(c.pageCount, c.page), c.wantPosition) << c.pageCount << " " << c.page;
    Reading r(c.pageCount, positionOfPage(c.pageCount, c.page));
    const ShownPages shown = shownPages(&r.state);
    EXPECT_EQ(shown.first, c.wantFirst) << c.pageCount << " " << c.page;
    EXPECT_EQ(shown.last, c.wantLast) << c.pageCount << " " << c.page;
  }
  EXPECT_EQ(positionOfPage(0, 5), 0u);
}

TEST(Reading, HomeAndEndGoToTheEnds) {
  Reading r(7, 4);
  lastSpread(&r.state);
  EXPECT_EQ(r.state.pageIndex, 6u);
  firstSpread(&r.state);
  EXPECT_EQ(r.state.pageIndex, 0u);
}

TEST(Reading, GoingBeyondTheEndLandsOnTheLastPage) {
  Reading r(10, 4);
  r.state.leaves[3] = {0.4f, LeafUnturned, LeafResting};  // a leaf half-way when the jump comes
  goToPage(&r.state, 100);
  EXPECT_EQ(r.state.pageIndex, 9u);
  for (u32 j = 0; j < r.state.leafCount; ++j) {
    EXPECT_EQ(r.state.leaves[j].side, u32(LeafTurned)) << j;
    EXPECT_EQ(r.state.leaves[j].motion, LeafCompleting) << j;
  }
  EXPECT_FLOAT_EQ(r.state.leaves[0].turn, 1.0f);  // already turned: completes in place
  EXPECT_FLOAT_EQ(r.state.leaves[2].turn, 0.0f);  // turns over from the other side
  EXPECT_FLOAT_EQ(r.state.leaves[3].turn, 0.6f);
}

TEST(Reading, ArrivingAtABookmarkedSpreadShowsTheHighestSlot) {
  Reading r(10, 0, 0, {4, 8, 4});
  goToPage(&r.state, 4);
  EXPECT_EQ(r.state.ribbonState, RibbonArriving);
  EXPECT_EQ(r.state.ribbonIndex, 2);
  EXPECT_EQ(r.state.ribbonPage, 4);
  Reading none(10, 0, 0, {6, -1, -1});
  goToPage(&none.state, 2);
  EXPECT_EQ(none.state.ribbonState, RibbonNone);
}

TEST(Reading, LeavesFallBackAndCompleteAtTheirSpeeds) {
  Reading r(6, 2);
  // Released at 0.2, falling back: reaches 0 after 0.1 s and rests where it started.
  r.state.leaves[1] = {0.2f, LeafTurned, LeafFallingBack};
  // Completing from 0.35: reaches 1 after 0.1625 s.
  r.state.leaves[2] = {0.35f, LeafUnturned, LeafCompleting};
  EXPECT_TRUE(stepLeaves(&r.state, 0.09f));
  EXPECT_EQ(r.state.leaves[1].motion, LeafFallingBack);
  EXPECT_TRUE(stepLeaves(&r.state, 0.01f));
  EXPECT_EQ(r.state.leaves[1].side, u32(LeafUnturned));
  EXPECT_FLOAT_EQ(r.state.leaves[1].turn, 1.0f);
  EXPECT_EQ(r.state.leaves[1].motion, LeafResting);
  EXPECT_EQ(r.state.leaves[2].motion, LeafCompleting);

  Reading c(6, 2);
  c.state.leaves[2] = {0.35f, LeafUnturned, LeafCompleting};
  EXPECT_TRUE(stepLeaves(&c.state, 0.16f));
  EXPECT_FALSE(stepLeaves(&c.state, 0.0025f));
  EXPECT_FLOAT_EQ(c.state.leaves[2].turn, 1.0f);
  EXPECT_EQ(c.state.leaves[2].side, u32(LeafUnturned));
}

TEST(Reading, ALeafLetGoAtItsStartRestsOnTheOtherSide) {
  Reading r(6, 2);
  r.state.leaves[1] = {0.0f, LeafTurned, LeafResting};
  r.state.leaves[2] = {0.5f, LeafUnturned, LeafResting};  // held by a drag
  EXPECT_FALSE(stepLeaves(&r.state, 0.1f));
  EXPECT_EQ(r.state.leaves[1].side, u32(LeafUnturned));
  EXPECT_FLOAT_EQ(r.state.leaves[1].turn, 1.0f);
  EXPECT_FLOAT_EQ(r.state.leaves[2].turn, 0.5f);
}

TEST(Reading, RibbonStatesAnimateAndEnd) {
  const f32 contentH = 20;
  struct Sample { f32 time, y, alpha; bool running; };
  struct Case { i32 state; std::vector<Sample> samples; };
  const Case cases[] = {
      // Set: slides down 5 units while fading in and out over 2 s.
      {RibbonSet, {{0.0f, 10.0f, 0.0f, true}, {1.0f, 10.0f - 5.0f * (1 - 0.0625f), 1.0f, true},
                   {2.0f, 5.0f, 0.0f, false}}},
      // Arriving: hangs 5 units down, fully shown for 0.5 s, gone after 1 s.
      {RibbonArriving, {{0.25f, 5.0f, 1.0f, true}, {0.75f, 5.0f, 0.5f, true}, {1.0f, 5.0f, 0.0f, true},
                        {1.25f, 5.0f, 0.0f, false}}},
  };
  for (const Case& k : cases)
    for (const Sample& s : k.samples) {
      Reading r(10, 4);
      r.state.ribbonState = k.state;
      r.state.ribbonPage = 4;
      r.state.ribbonTime = s.time;
      EXPECT_EQ(stepRibbon(&r.state, 0.0f, contentH), s.running) << k.state << " at " << s.time;
      EXPECT_NEAR(r.state.ribbonY, s.y, 1e-5f) << k.state << " at " << s.time;
      EXPECT_NEAR(r.state.ribbonAlpha, s.alpha, 1e-5f) << k.state << " at " << s.time;
      EXPECT_FLOAT_EQ(r.state.ribbonX, 2.5f);
      EXPECT_EQ(r.state.ribbonState, s.running ? k.state : RibbonNone);
    }

  // Cleared: rises 16 units a second from the hanging position, gone after 0.5 s.
  Reading r(10, 4);
  r.state.ribbonState = RibbonCleared;
  r.state.ribbonPage = 4;
  EXPECT_TRUE(stepRibbon(&r.state, 0.25f, contentH));
  EXPECT_NEAR(r.state.ribbonY, 5.0f + 4.0f, 1e-5f);
  EXPECT_NEAR(r.state.ribbonAlpha, 1.0f, 1e-5f);
  EXPECT_TRUE(stepRibbon(&r.state, 0.125f, contentH));
  EXPECT_NEAR(r.state.ribbonAlpha, 1.0f - 0.0625f, 1e-5f);
  EXPECT_TRUE(stepRibbon(&r.state, 0.125f, contentH));
  EXPECT_FALSE(stepRibbon(&r.state, 0.125f, contentH));
  EXPECT_EQ(r.state.ribbonState, RibbonNone);
}

TEST(Reading, RibbonFadesUnderALeafTurningOverItsPage) {
  Reading r(10, 4);
  r.state.ribbonState = RibbonArriving;
  r.state.ribbonPage = 4;
  r.state.leaves[2] = {0.25f, LeafTurned, LeafCompleting};  // leaf of page 4 half-way up
  stepRibbon(&r.state, 0.0f, 20);
  EXPECT_NEAR(r.state.ribbonAlpha, 1.0f - (1.0f - 0.0625f), 1e-5f);
  r.state.leaves[2] = {1.0f, LeafTurned, LeafResting};  // lying over it: never below 0
  stepRibbon(&r.state, 0.0f, 20);
  EXPECT_EQ(r.state.ribbonAlpha, 0.0f);
}

TEST(Reading, BookmarkToggleMarksTheSpreadAndStartsItsRibbon) {
  Reading r(6, 2);
  EXPECT_EQ(toggleBookmarkSlot(&r.state, 1), 2);
  EXPECT_EQ(r.state.ribbonState, RibbonSet);
  EXPECT_EQ(r.state.ribbonIndex, 1);
  stepRibbon(&r.state, 0.5f, 20);
  const f32 y = r.state.ribbonY;
  // Cleared while still showing: rises from where it is.
  EXPECT_EQ(toggleBookmarkSlot(&r.state, 1), -1);
  EXPECT_EQ(r.state.ribbonState, RibbonCleared);
  EXPECT_EQ(r.state.ribbonY, y);
  EXPECT_EQ(r.state.ribbonTime, 0.0f);

  // The lone last page is marked by pageCount; a slot beyond the book is replaced.
  Reading last(6, 5, 0, {100, -1, -1});
  EXPECT_EQ(toggleBookmarkSlot(&last.state, 0), 6);
  EXPECT_EQ(last.state.ribbonPage, 6);
  stepRibbon(&last.state, 0.1f, 20);  // the leaf index of page 6 stays inside the book
  EXPECT_EQ(toggleBookmarkSlot(&last.state, 3), -1);
}

TEST(Reading, RightKeyOnTheLeftPageMovesToTheTopOfTheRightPage) {
  // Zoomed in to one page width on the left page, spine in view, top not shown.
  Reading r(10, 4);
  r.camera.zoom = 2.5f;
  r.camera.panReq = {-0.1f, -0.2f};
  constrain(&r.camera);
  r.settle();
  ASSERT_LT(r.camera.viewW, 1.0f);
  arrowRight(&r.state, &r.camera, true);
  r.settle();
  EXPECT_EQ(r.state.pageIndex, 4u);
  EXPECT_NEAR(r.camera.panShown.x, r.camera.viewW / 2 - 0.02f * r.camera.viewH, 1e-5f);
  EXPECT_NEAR(r.camera.panShown.y + r.camera.viewH / 2, 0.5f + 0.02f * r.camera.viewH, 1e-5f);
  // With the whole spread in view it turns the page.
  Reading fit(10, 4);
  arrowRight(&fit.state, &fit.camera, true);
  EXPECT_EQ(fit.state.pageIndex, 6u);
  arrowLeft(&fit.state, &fit.camera, true);
  EXPECT_EQ(fit.state.pageIndex, 4u);
}

TEST(Reading, ArrowKeysFollowTheReadingDirection) {
  Reading r(10, 4, 1);
  arrowLeft(&r.state, &r.camera, true);
  EXPECT_EQ(r.state.pageIndex, 6u);
  arrowRight(&r.state, &r.camera, true);
  EXPECT_EQ(r.state.pageIndex, 4u);
}

TEST(Reading, TapsTurnByTheHalfThatWasTapped) {
  struct Case { i32 mode, direction; f32 x; u32 start, expected; };
  const Case cases[] = {
      {PointerPush, 0, 0.3f, 4, 6}, {PointerPush, 0, -0.3f, 4, 2}, {PointerLook, 1, -0.3f, 4, 6},
      {PointerGrab, 0, 0.3f, 4, 6}, {PointerGrab, 0, -0.3f, 4, 2}, {PointerGrab, 1, 0.3f, 4, 2},
      {PointerGrab, 1, -0.3f, 4, 6}, {PointerGrab, 0, -0.3f, 0, 2}, {PointerPush, 0, 0.3f, 9, 7},
      {PointerGrab, 0, 0.3f, 9, 7},
  };
  for (const Case& k : cases) {
    // A single page, first or last, turns whichever half was tapped.
    Reading r(10, k.start, k.direction);
    tapNavigate(&r.state, &r.camera, k.mode, {k.x, 0}, true);
    EXPECT_EQ(r.state.pageIndex, k.expected) << k.mode << " " << k.direction << " " << k.x << " from " << k.start;
  }
}

// ---- Where the view lands: square pages 1 x 1 in a 1600 x 800 viewport ----
// Zoom 1: the spread, view 2 x 1. Zoom 1.5: view 4/3 x 2/3, a page fits across
// but not in height. Zoom 3: view 2/3 x 1/3, the page is wider than the view.
// Edge margins are 0.02 x viewH (nothing fits closely enough to be centred).
constexpr f32 Z15Side = 1.0f + 0.02f * (2 / 3.0f) - 2 / 3.0f;         // alignRight: contentW + margin - viewW/2
constexpr f32 Z15Top = 0.5f + 0.02f * (2 / 3.0f) - 1 / 3.0f;          // alignTop: contentH/2 + margin - viewH/2
constexpr f32 Z15Quarter = (4 / 3.0f) / 4;                             // panBy viewW/4
constexpr f32 Z3Spine = 1 / 3.0f - 0.02f * (1 / 3.0f);                 // viewW/2 - 0.02 viewH: just past the spine
constexpr f32 Z3Side = 1.0f + 0.02f * (1 / 3.0f) - 1 / 3.0f;           // alignRight
constexpr f32 Z3Top = 0.5f + 0.02f * (1 / 3.0f) - 1 / 6.0f;            // alignTop
constexpr f32 Z3Quarter = (2 / 3.0f) / 4;
constexpr i32 Ltr = 0, Rtl = 1;

// A key, tap or step starting from a settled view (at zoom 1 the pan is centred;
// elsewhere the view sits 0.1 below the page centre, away from every edge).
struct ViewCase {
  const char* what;
  i32 direction;
  u32 page;
  f32 zoom, x;
  u32 wantPage;
  f32 wantX, wantY;
};

void expectView(Reading& r, const ViewCase& k) {
  EXPECT_EQ(r.state.pageIndex, k.wantPage);
  EXPECT_NEAR(r.camera.panReq.x, k.wantX, 1e-5f);
  EXPECT_NEAR(r.camera.panReq.y, k.wantY, 1e-5f);
}

void startView(Reading& r, const ViewCase& k) {
  const f32 y = k.zoom == 1 ? 0.0f : -0.1f;
  r.view(k.zoom, k.x, y);
  ASSERT_EQ(r.camera.panTarget.x, k.x);
  ASSERT_EQ(r.camera.panTarget.y, y);
}

TEST(Reading, LeftKeyGoesBackInALeftToRightBookAndForwardInARightToLeftOne) {
  const ViewCase cases[] = {
      {"spread's left edge in view: turns", Ltr, 4, 1, 0, 2, 0, 0},
      {"spread's left edge in view: turns", Rtl, 4, 1, 0, 6, 0, 0},
      // Turning with follow: back lands at the bottom right, forward (right to left) at the top right.
      {"left edge just in view: turns and follows", Ltr, 4, 1.5f, -0.34f, 2, Z15Side, -Z15Top},
      {"left edge just in view: turns and follows", Rtl, 4, 1.5f, -0.34f, 6, Z15Side, Z15Top},
      // On the right page with the spine in view: to the left page, the end of it
      // when going back, its top when going forward.
      {"right page, page fits across: align left", Ltr, 4, 1.5f, 0.3f, 4, -Z15Side, -Z15Top},
      {"right page, page fits across: align left", Rtl, 4, 1.5f, 0.3f, 4, -Z15Side, Z15Top},
      {"right page, wider than the view: just past the spine", Ltr, 4, 3, 0.2f, 4, -Z3Spine, -Z3Top},
      {"right page, wider than the view: just past the spine", Rtl, 4, 3, 0.2f, 4, -Z3Spine, Z3Top},
      {"centred on the spine counts as the right page", Ltr, 4, 3, 0, 4, -Z3Spine, -Z3Top},
      {"centred on the spine counts as the right page", Rtl, 4, 3, 0, 4, -Z3Spine, Z3Top},
      {"on the left page: pans a quarter", Ltr, 4, 3, -0.2f, 4, -0.2f - Z3Quarter, -0.1f},
      {"on the left page: pans a quarter", Rtl, 4, 3, -0.2f, 4, -0.2f - Z3Quarter, -0.1f},
      {"spine out of view: pans a quarter", Ltr, 4, 3, 0.5f, 4, 0.5f - Z3Quarter, -0.1f},
      {"spine out of view: pans a quarter", Rtl, 4, 3, 0.5f, 4, 0.5f - Z3Quarter, -0.1f},
      // Single pages: the key turns once the page's left edge is in view, if there is somewhere to go.
      {"first page, edge in view: nothing before it", Ltr, 0, 1, 0, 0, 0, 0},
      {"first page, edge in view: turns forward", Rtl, 0, 1, 0, 2, 0, 0},
      {"first page, edge out of view: pans", Ltr, 0, 1.5f, 0.2f, 0, 0.2f - Z15Quarter, -0.1f},
      {"first page, edge out of view: pans", Rtl, 0, 1.5f, 0.2f, 0, 0.2f - Z15Quarter, -0.1f},
      {"first page zoomed in: pans", Rtl, 0, 3, 0, 0, -Z3Quarter, -0.1f},
      {"lone last page, edge in view: turns back", Ltr, 9, 1, 0, 7, 0, 0},
      {"lone last page, edge in view: nothing after it", Rtl, 9, 1, 0, 9, 0, 0},
      {"lone last page zoomed in: pans", Ltr, 9, 3, 0, 9, -Z3Quarter, -0.1f},
      {"lone last page zoomed in: pans", Rtl, 9, 3, 0, 9, -Z3Quarter, -0.1f},
  };
  for (const ViewCase& k : cases) {
    SCOPED_TRACE(std::string(k.what) + (k.direction == Rtl ? ", right to left" : ", left to right"));
    Reading r(10, k.page, k.direction);
    startView(r, k);
    arrowLeft(&r.state, &r.camera, true);
    expectView(r, k);
  }
}

TEST(Reading, RightKeyGoesForwardInALeftToRightBookAndBackInARightToLeftOne) {
  const ViewCase cases[] = {
      {"spread's right edge in view: turns", Ltr, 4, 1, 0, 6, 0, 0},
      {"spread's right edge in view: turns", Rtl, 4, 1, 0, 2, 0, 0},
      // Turning with follow: forward lands at the top left, back (right to left) at the bottom left.
      {"right edge just in view: turns and follows", Ltr, 4, 1.5f, 0.34f, 6, -Z15Side, Z15Top},
      {"right edge just in view: turns and follows", Rtl, 4, 1.5f, 0.34f, 2, -Z15Side, -Z15Top},
      // On the left page with the spine in view: to the right page, its top when
      // going forward, its end when going back.
      {"left page, page fits across: align right", Ltr, 4, 1.5f, -0.3f, 4, Z15Side, Z15Top},
      {"left page, page fits across: align right", Rtl, 4, 1.5f, -0.3f, 4, Z15Side, -Z15Top},
      {"left page, wider than the view: just past the spine", Ltr, 4, 3, -0.2f, 4, Z3Spine, Z3Top},
      {"left page, wider than the view: just past the spine", Rtl, 4, 3, -0.2f, 4, Z3Spine, -Z3Top},
      {"centred on the spine counts as the left page", Ltr, 4, 3, 0, 4, Z3Spine, Z3Top},
      {"centred on the spine counts as the left page", Rtl, 4, 3, 0, 4, Z3Spine, -Z3Top},
      {"on the right page: pans a quarter", Ltr, 4, 3, 0.2f, 4, 0.2f + Z3Quarter, -0.1f},
      {"on the right page: pans a quarter", Rtl, 4, 3, 0.2f, 4, 0.2f + Z3Quarter, -0.1f},
      {"spine out of view: pans a quarter", Ltr, 4, 3, -0.5f, 4, -0.5f + Z3Quarter, -0.1f},
      {"spine out of view: pans a quarter", Rtl, 4, 3, -0.5f, 4, -0.5f + Z3Quarter, -0.1f},
      {"first page, edge in view: turns forward", Ltr, 0, 1, 0, 2, 0, 0},
      {"first page, edge in view: nothing before it", Rtl, 0, 1, 0, 0, 0, 0},
      {"first page zoomed in: pans", Ltr, 0, 3, 0, 0, Z3Quarter, -0.1f},
      {"lone last page, edge in view: nothing after it", Ltr, 9, 1, 0, 9, 0, 0},
      {"lone last page, edge in view: turns back", Rtl, 9, 1, 0, 7, 0, 0},
      {"lone last page, edge out of view: pans", Ltr, 9, 1.5f, -0.2f, 9, -0.2f + Z15Quarter, -0.1f},
      {"lone last page, edge out of view: pans", Rtl, 9, 1.5f, -0.2f, 9, -0.2f + Z15Quarter, -0.1f},
  };
  for (const ViewCase& k : cases) {
    SCOPED_TRACE(std::string(k.what) + (k.direction == Rtl ? ", right to left" : ", left to right"));
    Reading r(10, k.page, k.direction);
    startView(r, k);
    arrowRight(&r.state, &r.camera, true);
    expectView(r, k);
  }
}

TEST(Reading, AGrabTapBringsAHalfHiddenPageIntoViewBeforeTurning) {
  // Tapped on the left half (bx < 0) or the right half (bx >= 0 left to right,
  // bx > 0 right to left) of a spread at page 4.
  struct Case { ViewCase view; f32 bx; };
  const Case cases[] = {
      // Left to right: the left page is read first, so it comes in at its end.
      {{"left half, view on the right page", Ltr, 4, 3, 0.2f, 4, -Z3Spine, -Z3Top}, -0.3f},
      {{"left half, view on the spine", Ltr, 4, 3, 0, 4, -Z3Spine, -Z3Top}, -0.3f},
      {{"left half, page fits across", Ltr, 4, 1.5f, 0.2f, 4, -Z15Side, -Z15Top}, -0.3f},
      {{"right half, view on the left page", Ltr, 4, 3, -0.2f, 4, Z3Spine, Z3Top}, 0.3f},
      {{"right half, page fits across", Ltr, 4, 1.5f, -0.2f, 4, Z15Side, Z15Top}, 0.3f},
      {{"left half, view on the left page: back, to the end of the right page", Ltr, 4, 3, -0.2f, 2, Z3Side, -Z3Top},
       -0.3f},
      {{"right half, view on the right page: forward, to the top of the left page", Ltr, 4, 3, 0.2f, 6, -Z3Side, Z3Top},
       0.3f},
      {{"on the spine line, view on the right page: forward", Ltr, 4, 3, 0.2f, 6, -Z3Side, Z3Top}, 0},
      {{"right half, view on the spine: forward", Ltr, 4, 3, 0, 6, -Z3Side, Z3Top}, 0.3f},
      // Right to left, mirrored: the right page is read first.
      {{"right half, view on the left page", Rtl, 4, 3, -0.2f, 4, Z3Spine, -Z3Top}, 0.3f},
      {{"right half, view on the spine", Rtl, 4, 3, 0, 4, Z3Spine, -Z3Top}, 0.3f},
      {{"right half, page fits across", Rtl, 4, 1.5f, -0.2f, 4, Z15Side, -Z15Top}, 0.3f},
      {{"left half, view on the right page", Rtl, 4, 3, 0.2f, 4, -Z3Spine, Z3Top}, -0.3f},
      {{"left half, page fits across", Rtl, 4, 1.5f, 0.2f, 4, -Z15Side, Z15Top}, -0.3f},
      {{"right half, view on the right page: back, to the end of the left page", Rtl, 4, 3, 0.2f, 2, -Z3Side, -Z3Top},
       0.3f},
      {{"left half, view on the left page: forward, to the top of the right page", Rtl, 4, 3, -0.2f, 6, Z3Side, Z3Top},
       -0.3f},
      {{"on the spine line, view on the left page: forward", Rtl, 4, 3, -0.2f, 6, Z3Side, Z3Top}, 0},
      {{"left half, view on the spine: forward", Rtl, 4, 3, 0, 6, Z3Side, Z3Top}, -0.3f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.view.what) + (k.view.direction == Rtl ? ", right to left" : ", left to right"));
    Reading r(10, k.view.page, k.view.direction);
    startView(r, k.view);
    tapNavigate(&r.state, &r.camera, PointerGrab, {k.bx, 0.1f}, true);
    expectView(r, k.view);
    // A tap that only brings a page in eases there.
    if (r.state.pageIndex == k.view.page) {
      EXPECT_EQ(r.camera.easeClock, 0.0f);
    }
  }
  // Without followPageTurn a turn leaves the view where it was.
  for (i32 direction : {Ltr, Rtl}) {
    const f32 side = direction == Ltr ? -1.0f : 1.0f;  // the page read second
    Reading r(10, 4, direction);
    r.view(3, 0.2f * side, -0.1f);
    tapNavigate(&r.state, &r.camera, PointerGrab, {0.3f * side, 0.1f}, false);
    expectView(r, {"", direction, 4, 3, 0, 2, 0.2f * side, -0.1f});
  }
}

TEST(Reading, BringingInTheOtherPageEasesSideways) {
  // A tall viewport (800 x 1600) at zoom 3: view 2/3 x 4/3, the page height fits,
  // so only the sideways ease runs, to viewW/2 - 0.02 viewH past the spine.
  const f32 spine = 1 / 3.0f - 0.02f * (4 / 3.0f);
  enum Input { Tap, Key };
  struct Case { const char* what; i32 direction; Input input; f32 x, towards, wantX; };
  const Case cases[] = {
      {"tap on the left half", Ltr, Tap, 0.2f, -0.3f, -spine},
      {"tap on the right half", Ltr, Tap, -0.2f, 0.3f, spine},
      {"tap on the left half", Rtl, Tap, 0.2f, -0.3f, -spine},
      {"tap on the right half", Rtl, Tap, -0.2f, 0.3f, spine},
      {"Left key", Ltr, Key, 0.2f, -1, -spine},
      {"Right key", Ltr, Key, -0.2f, 1, spine},
      {"Left key", Rtl, Key, 0.2f, -1, -spine},
      {"Right key", Rtl, Key, -0.2f, 1, spine},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.what) + (k.direction == Rtl ? ", right to left" : ", left to right"));
    Reading r(10, 4, k.direction);
    r.camera.viewportW = 800;
    r.camera.viewportH = 1600;
    r.view(3, k.x, 0);
    ASSERT_NEAR(r.camera.viewH, 4 / 3.0f, 1e-6f);
    if (k.input == Tap) tapNavigate(&r.state, &r.camera, PointerGrab, {k.towards, 0.1f}, true);
    else if (k.towards < 0) arrowLeft(&r.state, &r.camera, true);
    else arrowRight(&r.state, &r.camera, true);
    EXPECT_EQ(r.state.pageIndex, 4u);
    EXPECT_NEAR(r.camera.panReq.x, k.wantX, 1e-5f);
    EXPECT_EQ(r.camera.panReq.y, 0.0f);
    // A tenth of a second in, the quartic ease has covered 1 - 0.5^4 of the way.
    stepCamera(&r.camera, 0.1f);
    EXPECT_NEAR(r.camera.panShown.x, k.x + 0.9375f * (k.wantX - k.x), 1e-5f);
  }
}

TEST(Reading, TurningOntoASinglePageCentresItUnlessItIsAlreadyInView) {
  // Forward onto the lone last page of 10 (from 8) or back onto the first (from 2),
  // following the turn. The single page spans -0.5..0.5: the pan returns to 0
  // when either edge is outside the view, and the view goes to the page's top
  // (forward) or bottom (back).
  struct Case { f32 zoom, x; bool forward; f32 wantX; };
  const Case cases[] = {
      {1.5f, 0.1f, true, 0.1f},   // both edges inside the 4/3 wide view: kept
      {1.5f, 0.2f, true, 0},      // left edge at -0.5, view from -0.467: centred
      {1.5f, -0.2f, true, 0},     // right edge outside
      {3, 0.05f, true, 0},        // narrower than the page
      {1.5f, 0.1f, false, 0.1f},
      {1.5f, 0.2f, false, 0},
      {1.5f, -0.2f, false, 0},
      {3, 0.05f, false, 0},
  };
  for (i32 direction : {Ltr, Rtl})
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << (direction == Rtl ? "right to left" : "left to right") << ", zoom "
                                      << k.zoom << " at " << k.x << (k.forward ? " forward" : " back"));
      Reading r(10, k.forward ? 8 : 2, direction);
      r.view(k.zoom, k.x, -0.1f);
      if (k.forward) nextSpread(&r.state, &r.camera, true);
      else previousSpread(&r.state, &r.camera, true);
      EXPECT_EQ(r.state.pageIndex, k.forward ? 9u : 0u);
      EXPECT_NEAR(r.camera.panReq.x, k.wantX, 1e-5f);
      const f32 top = k.zoom == 3 ? Z3Top : Z15Top;
      EXPECT_NEAR(r.camera.panReq.y, k.forward ? top : -top, 1e-5f);
    }
}

TEST(Reading, ArrivingShowsTheRibbonOfABookmarkOnThisPositionOrTheNext) {
  // A bookmark holds pageIndex + 1 rounded down to even: the lone last page of
  // an even count is marked by pageCount, and the odd position reached by going
  // back from it by the even number after it.
  struct Case { u32 pageCount, to; std::vector<i32> marks; i32 state, index, page; };
  const Case cases[] = {
      {10, 4, {4, -1, -1}, RibbonArriving, 0, 4},
      {10, 9, {-1, 10, -1}, RibbonArriving, 1, 10},  // the lone last page
      {10, 100, {10, 4, -1}, RibbonArriving, 0, 10}, // clamped to the last page first
      {10, 7, {-1, -1, 8}, RibbonArriving, 2, 8},    // back from the last page
      {10, 4, {5, 4, -1}, RibbonArriving, 1, 4},     // both match: the highest slot
      {10, 4, {4, 5, -1}, RibbonArriving, 1, 5},
      {10, 4, {3, -1, -1}, RibbonNone, 0, 0},        // the spread before
      {10, 4, {6, -1, -1}, RibbonNone, 0, 0},        // the spread after
      {9, 8, {8, -1, 10}, RibbonArriving, 0, 8},     // odd count: the last spread is an ordinary one
  };
  for (i32 direction : {Ltr, Rtl})
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << "to " << k.to << " of " << k.pageCount << ", direction " << direction);
      Reading r(k.pageCount, 0, direction, k.marks);
      goToPage(&r.state, k.to);
      EXPECT_EQ(r.state.ribbonState, k.state);
      EXPECT_EQ(r.state.ribbonIndex, k.index);
      EXPECT_EQ(r.state.ribbonPage, k.page);
      EXPECT_EQ(r.state.ribbonTime, 0.0f);
    }

  // Every position marked with the bookmark button shows its ribbon on the way back.
  struct Book { u32 pageCount; std::vector<u32> positions; };
  for (const Book& b : {Book{9, {2, 4, 6, 8}}, Book{10, {2, 4, 6, 8, 9}}})
    for (u32 at : b.positions) {
      const u32 pageCount = b.pageCount;
      Reading r(pageCount, at, Rtl);
      const i32 mark = toggleBookmarkSlot(&r.state, 2);
      goToPage(&r.state, 0);
      r.state.ribbonState = RibbonNone;
      goToPage(&r.state, at);
      EXPECT_EQ(r.state.ribbonState, RibbonArriving) << at << " of " << pageCount;
      EXPECT_EQ(r.state.ribbonPage, mark) << at << " of " << pageCount;
    }
}

}  // namespace
