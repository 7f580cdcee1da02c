// Positions, leaf motion, the ribbon and the keys that move between pages.
#include <gtest/gtest.h>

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

}  // namespace
