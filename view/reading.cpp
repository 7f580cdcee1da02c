// Page navigation, leaf motion and the bookmark ribbon.
#include "view/reading.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr f32 CompleteSpeed = 4.0f;  // turns per second
constexpr f32 FallBackSpeed = 2.0f;
// Per-frame steps that land within this of their end count as arrived, so
// that float rounding never costs a leaf an extra frame of motion.
constexpr f32 Arrived = 1e-6f;

f32 moveToward(f32 value, f32 goal, f32 step) {
  if (value < goal) value = std::fmin(goal, value + step);
  else if (value > goal) value = std::fmax(goal, value - step);
  return std::fabs(value - goal) <= Arrived ? goal : value;
}

u32 otherSide(u32 side) { return side == LeafTurned ? LeafUnturned : LeafTurned; }

void easePanX(Camera* camera, f32 x) {
  startEase(camera);
  camera->panReq.x = x;
}

// ---- Where reading continues after a step ----

void alignAfterNext(const ReadingState* r, Camera* c) {
  if (topEdgeBelowPageTop(c)) alignTop(c);
  const f32 h = c->viewW / 2.0f;
  if (atSingleLastPage(r)) {
    if (h <= c->contentW / 2.0f + c->panTarget.x || h <= c->contentW / 2.0f - c->panTarget.x) c->panReq.x = 0.0f;
  } else if (r->direction == 0) {
    if (h < c->panTarget.x + c->contentW) alignLeft(c);
  } else if (h < c->contentW - c->panTarget.x) {
    alignRight(c);
  }
}

void alignAfterPrevious(const ReadingState* r, Camera* c) {
  if (bottomEdgeAbovePageBottom(c)) alignBottom(c);
  const f32 h = c->viewW / 2.0f;
  if (r->pageIndex == 0) {
    const bool bothInside = h > c->contentW / 2.0f + c->panTarget.x && h > c->contentW / 2.0f - c->panTarget.x;
    if (!bothInside) c->panReq.x = 0.0f;
  } else if (r->direction == 0) {
    if (h < c->contentW - c->panTarget.x) alignRight(c);
  } else if (h < c->panTarget.x + c->contentW) {
    alignLeft(c);
  }
}

// ---- Taps in Grab mode: bring a half-hidden page into view before turning ----

void tapGrabLeftToRight(ReadingState* r, Camera* c, f32 bx, bool align) {
  const f32 h = c->viewW / 2.0f;
  if (bx < 0.0f) {
    if (c->panTarget.x < 0.0f || c->panTarget.x + c->contentW <= h) return previousSpread(r, c, align);
    if (bottomEdgeAbovePageBottom(c)) alignBottom(c);
    if (c->viewW < c->contentW) easePanX(c, 0.02f * c->viewH - h);
    else alignLeft(c);
    return;
  }
  if (c->panTarget.x >= 0.0f || c->contentW - c->panTarget.x <= h) return nextSpread(r, c, align);
  if (topEdgeBelowPageTop(c)) alignTop(c);
  if (c->viewW < c->contentW) easePanX(c, h - 0.02f * c->viewH);
  else alignRight(c);
}

void tapGrabRightToLeft(ReadingState* r, Camera* c, f32 bx, bool align) {
  const f32 h = c->viewW / 2.0f;
  if (bx > 0.0f) {
    if (!(c->panTarget.x <= 0.0f && h < c->contentW - c->panTarget.x)) return previousSpread(r, c, align);
    if (bottomEdgeAbovePageBottom(c)) alignBottom(c);
    if (c->contentW <= c->viewW) alignRight(c);
    else easePanX(c, h - 0.02f * c->viewH);
    return;
  }
  if (!(c->panTarget.x > 0.0f && h < c->panTarget.x + c->contentW)) return nextSpread(r, c, align);
  if (topEdgeBelowPageTop(c)) alignTop(c);
  if (c->contentW <= c->viewW) alignLeft(c);
  else easePanX(c, 0.02f * c->viewH - h);
}

}  // namespace

// ---- The state of an open book ----

void readingStateOpen(ReadingState* r, u32 pageCount, u32 pageIndex, i32 direction, const i32 bookmarks[3]) {
  readingStateClose(r);
  r->pageCount = pageCount;
  r->leafCount = (pageCount + 1) / 2;
  r->pageIndex = pageCount == 0 ? 0 : (pageIndex < pageCount - 1 ? pageIndex : pageCount - 1);
  r->direction = direction == 1 ? 1 : 0;
  for (u32 k = 0; k < 3; ++k) r->bookmark[k] = bookmarks ? bookmarks[k] : -1;
  if (r->leafCount == 0) return;
  r->leaves = static_cast<LeafState*>(calloc(r->leafCount, sizeof(LeafState)));
  if (!r->leaves) outOfMemory();
  for (u32 j = 0; j < r->leafCount; ++j)
    r->leaves[j] = {1.0f, 2 * j < r->pageIndex ? u32(LeafTurned) : u32(LeafUnturned), LeafResting};
}

void readingStateClose(ReadingState* r) {
  free(r->leaves);
  *r = {};
}

bool atSingleLastPage(const ReadingState* r) {
  return r->pageCount != 0 && r->pageCount % 2 == 0 && r->pageIndex == r->pageCount - 1;
}

bool atSinglePage(const ReadingState* r) { return r->pageIndex == 0 || atSingleLastPage(r); }

u32 positionOfPage(u32 pageCount, u32 page) {
  if (pageCount == 0) return 0;
  // An odd page is the left one of the spread that follows it.
  const u64 position = u64(page) + (page & 1u);
  return position < pageCount - 1 ? u32(position) : pageCount - 1;
}

ShownPages shownPages(const ReadingState* r) {
  if (r->pageCount == 0) return {0, 0};
  if (atSinglePage(r)) return {r->pageIndex, r->pageIndex};
  // A position off the spread grid (an odd one) shows the spread it lies in.
  const u32 right = r->pageIndex + (r->pageIndex & 1u) < r->pageCount ? r->pageIndex + (r->pageIndex & 1u) : r->pageIndex;
  return {right - 1, right};
}

// ---- Navigation ----

void firstSpread(ReadingState* r) {
  if (r->pageCount != 0 && r->pageIndex != 0) goToPage(r, 0);
}

void lastSpread(ReadingState* r) {
  if (r->pageCount != 0 && r->pageIndex != r->pageCount - 1) goToPage(r, r->pageCount - 1);
}

void goToPage(ReadingState* r, u32 page) {
  if (r->pageCount == 0) return;
  // 1. The position.
  r->pageIndex = page < r->pageCount - 1 ? page : r->pageCount - 1;

  // 2. Re-aim every leaf; one that changes side starts from the mirrored turn.
  for (u32 j = 0; j < r->leafCount; ++j) {
    LeafState& leaf = r->leaves[j];
    const u32 wanted = 2 * j < r->pageIndex ? LeafTurned : LeafUnturned;
    if (leaf.side != wanted) {
      leaf.turn = 1.0f - leaf.turn;
      leaf.side = wanted;
    }
    leaf.motion = LeafCompleting;
  }

  // 3. The arrival ribbon of a bookmarked spread; the highest slot wins.
  for (i32 k = 0; k < 3; ++k) {
    const i64 mark = r->bookmark[k];
    if (mark == i64(r->pageIndex) || mark == i64(r->pageIndex) + 1) {
      r->ribbonIndex = k;
      r->ribbonTime = 0.0f;
      r->ribbonState = RibbonArriving;
      r->ribbonPage = r->bookmark[k];
    }
  }
}

void nextSpread(ReadingState* r, Camera* c, bool align) {
  if (r->pageCount == 0 || r->pageIndex >= r->pageCount - 1) return;
  goToPage(r, r->pageIndex + 2 < r->pageCount ? r->pageIndex + 2 : r->pageCount - 1);
  if (align) alignAfterNext(r, c);
}

void previousSpread(ReadingState* r, Camera* c, bool align) {
  if (r->pageIndex == 0) return;
  goToPage(r, r->pageIndex < 2 ? 0 : r->pageIndex - 2);
  if (align) alignAfterPrevious(r, c);
}

void tapNavigate(ReadingState* r, Camera* c, i32 pointerMode, Vec2 point, bool follow) {
  const bool align = pointerMode == PointerGrab && follow;
  // 1. A single page turns whichever half was tapped.
  if (r->pageIndex == 0) return nextSpread(r, c, align);
  if (atSingleLastPage(r)) return previousSpread(r, c, align);
  // 2. Push and Look: the half of the spread decides.
  if (pointerMode != PointerGrab) {
    const bool forward = (r->direction == 0 && point.x > 0.0f) || (r->direction == 1 && point.x < 0.0f);
    return forward ? nextSpread(r, c, align) : previousSpread(r, c, align);
  }
  // 3, 4. Grab.
  if (r->direction == 0) tapGrabLeftToRight(r, c, point.x, align);
  else tapGrabRightToLeft(r, c, point.x, align);
}

// ---- The Left and Right keys ----
// At a single page the key turns once the page's edge on that side is in view
// and pans toward it until then; at the far end of the book it only pans.

namespace {

void singlePageKey(ReadingState* r, Camera* c, bool edgeVisible, bool canTurn, bool forward, bool follow, f32 pan) {
  if (!edgeVisible) return panBy(c, pan, 0.0f);
  if (!canTurn) return;
  if (forward) nextSpread(r, c, follow);
  else previousSpread(r, c, follow);
}

}  // namespace

void arrowLeft(ReadingState* r, Camera* c, bool follow) {
  const f32 e = c->panTarget.x, h = c->viewW / 2.0f, w = c->contentW, pan = -c->viewW / 4.0f;
  const bool ltr = r->direction == 0;  // Left goes back in a left-to-right book
  const bool edgeVisible = h > w / 2.0f + e;
  if (r->pageIndex == 0) return singlePageKey(r, c, edgeVisible, !ltr, true, follow, pan);
  if (atSingleLastPage(r)) return singlePageKey(r, c, edgeVisible, ltr, false, follow, pan);
  if (h >= w + e) {  // the spread's left edge is in view
    if (ltr) previousSpread(r, c, follow);
    else nextSpread(r, c, follow);
    return;
  }
  // Otherwise, from the right page with the spine in view, move to the left page.
  const bool onRightPage = ltr ? !(e < 0.0f || h < std::fabs(e)) : (e >= 0.0f && std::fabs(e) <= h);
  if (!onRightPage) return panBy(c, pan, 0.0f);
  if (ltr && bottomEdgeAbovePageBottom(c)) alignBottom(c);
  if (!ltr && topEdgeBelowPageTop(c)) alignTop(c);
  if (c->viewW < w) easePanX(c, 0.02f * c->viewH - h);
  else alignLeft(c);
}

void arrowRight(ReadingState* r, Camera* c, bool follow) {
  const f32 e = c->panTarget.x, h = c->viewW / 2.0f, w = c->contentW, pan = c->viewW / 4.0f;
  const bool ltr = r->direction == 0;  // Right goes forward in a left-to-right book
  const bool edgeVisible = h > w / 2.0f - e;
  if (r->pageIndex == 0) return singlePageKey(r, c, edgeVisible, ltr, true, follow, pan);
  if (atSingleLastPage(r)) return singlePageKey(r, c, edgeVisible, !ltr, false, follow, pan);
  if (h >= w - e) {  // the spread's right edge is in view
    if (ltr) nextSpread(r, c, follow);
    else previousSpread(r, c, follow);
    return;
  }
  // Otherwise, from the left page with the spine in view, move to the right page.
  if (!(e <= 0.0f && std::fabs(e) <= h)) return panBy(c, pan, 0.0f);
  if (ltr) {
    if (topEdgeBelowPageTop(c)) alignTop(c);
    if (c->viewW < w) easePanX(c, h - 0.02f * c->viewH);
    else alignRight(c);
    return;
  }
  if (bottomEdgeAbovePageBottom(c)) alignBottom(c);
  if (w <= c->viewW) alignRight(c);
  else easePanX(c, h - 0.02f * c->viewH);
}

// ---- Per frame ----

bool stepLeaves(ReadingState* r, f32 dt) {
  bool moving = false;
  for (u32 j = 0; j < r->leafCount; ++j) {
    LeafState& leaf = r->leaves[j];
    if (leaf.motion == LeafCompleting) {
      leaf.turn = moveToward(leaf.turn, 1.0f, CompleteSpeed * dt);
      if (leaf.turn == 1.0f) leaf.motion = LeafResting;
    } else if (leaf.motion == LeafFallingBack) {
      leaf.turn = moveToward(leaf.turn, 0.0f, FallBackSpeed * dt);
      if (leaf.turn == 0.0f) leaf = {1.0f, otherSide(leaf.side), LeafResting};
    } else if (leaf.motion == LeafResting && leaf.turn == 0.0f) {
      // A drag let go right at its start: the leaf already lies on its other side.
      leaf = {1.0f, otherSide(leaf.side), LeafResting};
    }
    moving = moving || leaf.motion != LeafResting;
  }
  return moving;
}

bool stepRibbon(ReadingState* r, f32 dt, f32 contentH) {
  r->ribbonX = 2.5f;
  const f32 t = r->ribbonTime;
  const f32 hanging = contentH / 2.0f - 5.0f;
  bool running = false;
  // 1. The ribbon's own animation.
  if (r->ribbonState == RibbonSet) {
    const f32 u = t / 2.0f;
    const f32 v = 1.0f - 2.0f * u;
    r->ribbonY = contentH / 2.0f - 5.0f * easeOutQuartic(u);
    r->ribbonAlpha = 1.0f - v * v * v * v;
    running = t < 2.0f;
  } else if (r->ribbonState == RibbonArriving) {
    r->ribbonY = hanging;
    r->ribbonAlpha = t <= 0.5f ? 1.0f : 1.0f - 2.0f * (t - 0.5f);
    running = t <= 1.0f;
  } else if (r->ribbonState == RibbonCleared) {
    if (r->ribbonY == 0.0f) r->ribbonY = hanging;
    r->ribbonY += 16.0f * dt;
    r->ribbonAlpha = 1.0f - easeInQuartic(2.0f * t);
    running = t < 0.5f;
  }

  // 2. It fades under the leaves that move over its page.
  if (r->pageCount != 0) {
    const i64 page = r->ribbonPage;
    const u64 before = page > 0 ? u64(page - 1) / 2 : ~u64(0);
    if (page != 0 && before < r->leafCount) {
      const LeafState& leaf = r->leaves[before];
      r->ribbonAlpha -= leaf.side == LeafUnturned ? easeOutQuartic(2.0f * leaf.turn) : easeInQuartic(2.0f - 2.0f * leaf.turn);
    }
    const u64 after = page >= 0 ? u64(page) / 2 : ~u64(0);
    if (page < i64(r->pageCount) - 1 && after < r->leafCount) {
      const LeafState& leaf = r->leaves[after];
      r->ribbonAlpha -= leaf.side == LeafTurned ? easeOutQuartic(2.0f * leaf.turn) : easeInQuartic(2.0f - 2.0f * leaf.turn);
    }
  }
  // Blending with an opacity below 0 would brighten what lies under the badge.
  r->ribbonAlpha = std::fmin(1.0f, std::fmax(0.0f, r->ribbonAlpha));

  r->ribbonTime += dt;
  if (!running) r->ribbonState = RibbonNone;
  return running;
}

i32 toggleBookmarkSlot(ReadingState* r, u32 slot) {
  if (slot > 2) return -1;
  const i32 b = i32((r->pageIndex + 1) & ~1u);
  // An unset slot (-1) or one beyond the book counts as "not this spread".
  const bool here = u32(r->bookmark[slot]) <= r->pageCount && r->bookmark[slot] == b;
  if (!here) {
    r->bookmark[slot] = b;
    r->ribbonState = RibbonSet;
  } else {
    r->bookmark[slot] = -1;
    const bool showing = r->ribbonState == RibbonSet || r->ribbonState == RibbonArriving;
    if (!showing) r->ribbonY = 0.0f;
    r->ribbonState = RibbonCleared;
  }
  r->ribbonTime = 0.0f;
  r->ribbonPage = b;
  r->ribbonIndex = i32(slot);
  return r->bookmark[slot];
}
