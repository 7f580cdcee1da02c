// Pointer gestures on the book. A leaf follows the drag over 1.4 page widths for
// a whole turn and finishes by itself once 0.3 of it is reached.
#include "view/pointer.h"

#include <cmath>

namespace {

constexpr f32 TurnWidths = 1.4f;   // page widths of drag for a whole turn
constexpr f32 TurnCommits = 0.3f;  // a dragged turn past this completes at once

bool leftToRight(const ReadingState* r) { return r->direction != 1; }

bool leftEdgeVisible(const ReadingState* r, const Camera* c) {
  if (atSinglePage(r)) return c->contentW / 2.0f + c->panTarget.x < c->viewW / 2.0f;
  return c->contentW + c->panTarget.x <= c->viewW / 2.0f;
}

bool rightEdgeVisible(const ReadingState* r, const Camera* c) {
  if (atSinglePage(r)) return c->contentW / 2.0f - c->panTarget.x < c->viewW / 2.0f;
  return c->contentW - c->panTarget.x <= c->viewW / 2.0f;
}

void decideDrag(const PointerState* p, const ReadingState* r, Camera* c, f32 dpiScale) {
  const f32 t = 6.0f * dpiScale;
  const f32 dx = p->cur.x - p->start.x;
  const f32 dy = p->cur.y - p->start.y;
  const bool ltr = leftToRight(r);
  const u32 last = r->pageCount == 0 ? 0 : r->pageCount - 1;
  const bool canLeftward = ltr ? r->pageIndex != last : r->pageIndex != 0;
  const bool canRightward = ltr ? r->pageIndex != 0 : r->pageIndex != last;
  const bool wholeHeight = wholePageHeightVisible(c);
  if (dx < -t && p->startBook.x > 0.0f && rightEdgeVisible(r, c) && wholeHeight && canLeftward)
    c->dragMode = DragTurnLeftward;
  else if (dx > t && p->startBook.x < 0.0f && leftEdgeVisible(r, c) && wholeHeight && canRightward)
    c->dragMode = DragTurnRightward;
  else if (std::fabs(dx) > t || std::fabs(dy) > t)
    c->dragMode = DragPanning;
}

// Holds the dragged leaf at the turn the drag has reached; past 0.3 the turn is
// handed to the navigation and the gesture ends.
void turnByDrag(PointerState* p, ReadingState* r, Camera* c, bool leftward) {
  const f32 dx = p->cur.x - p->start.x;
  if (leftward ? dx > 0.0f : dx < 0.0f) {  // back past its start: decide afresh
    c->dragMode = DragUndecided;
    return;
  }
  const bool ltr = leftToRight(r);
  const bool forward = leftward == ltr;
  const i64 leaf = forward ? (i64(r->pageIndex) + 1) / 2 : (i64(r->pageIndex) - 1) / 2;
  // The position can change under a held pointer (a GUI action); a leaf that no
  // longer exists ends the turn and the drag decides again.
  if (leaf < 0 || leaf >= i64(r->leafCount) || (r->pageIndex == 0 && !forward) || c->viewportW <= 0.0f) {
    c->dragMode = DragUndecided;
    return;
  }
  LeafState& state = r->leaves[leaf];
  state.motion = LeafResting;
  state.turn = (std::fabs(dx) / c->viewportW * c->viewW) / (TurnWidths * c->contentW);
  state.side = forward ? LeafTurned : LeafUnturned;
  if (state.turn > TurnCommits) {
    if (forward) nextSpread(r, c, true);
    else previousSpread(r, c, true);
    p->owned = 0;
  }
}

void panByDrag(const PointerState* p, Camera* c) {
  if (c->viewportW <= 0.0f || c->viewportH <= 0.0f) return;
  const f32 ddx = -(p->cur.x - p->prev.x) / c->viewportW * c->viewW;
  f32 ddy = (p->cur.y - p->prev.y) / c->viewportH * c->viewH;
  // A page that fits vertically is not moved up and down.
  if (wholePageHeightVisible(c) && c->panTarget.y == 0.0f && c->viewW < 2.0f * c->contentW) ddy = 0.0f;
  panDirect(c, ddx, ddy);
}

// ---- Settling after a pan: land at the start of the other page ----

void rightPageRule(Camera* c) {
  const f32 h = c->viewW / 2.0f;
  if (!(h < c->contentW - c->panTarget.x)) return;
  if (!(std::fabs(c->panTarget.x) > h || c->contentW <= c->viewW)) return;
  if (c->contentW <= c->viewW) {
    alignRight(c);
  } else {
    startEase(c);
    c->panReq.x = h - 0.02f * c->viewH;
  }
}

void leftPageRule(Camera* c) {
  const f32 h = c->viewW / 2.0f;
  if (!(h < c->contentW + c->panTarget.x)) return;
  if (!(std::fabs(c->panTarget.x) > h || c->contentW <= c->viewW)) return;
  if (c->contentW <= c->viewW) {
    alignLeft(c);
  } else {
    startEase(c);
    c->panReq.x = 0.02f * c->viewH - h;
  }
}

void alignTopIfTaller(Camera* c) {
  const bool taller = c->viewH / 2.0f + c->panTarget.y < c->contentH / 2.0f &&
                      -c->contentH / 2.0f < c->panTarget.y - c->viewH / 2.0f;
  if (taller) alignTop(c);
}

}  // namespace

// ---- Motion history ----

void addSample(MotionHistory* h, Vec2 cur, Vec2 prev, f32 dt, f64 time) {
  if (h->count == 0) {
    arrayAppend(h->items, h->count, h->capacity, MotionSample{time, 0.0f, 0.0f});
    return;
  }
  if (h->items[h->count - 1].time == time) return;
  // A zero interval has no velocity to tell; it would only poison the average.
  const f32 vx = dt > 0.0f ? (cur.x - prev.x) / dt : 0.0f;
  const f32 vy = dt > 0.0f ? (cur.y - prev.y) / dt : 0.0f;
  arrayAppend(h->items, h->count, h->capacity, MotionSample{time, vx, vy});
}

void dropOldSamples(MotionHistory* h, f64 time) {
  u32 kept = 0;
  for (u32 i = 0; i < h->count; ++i)
    if (!(h->items[i].time < time - 0.1)) h->items[kept++] = h->items[i];
  h->count = kept;
}

Vec2 averageVelocity(const MotionHistory* h) {
  if (h->count == 0) return {0.0f, 0.0f};
  f64 sx = 0.0, sy = 0.0;
  for (u32 i = 0; i < h->count; ++i) {
    sx += h->items[i].vx;
    sy += h->items[i].vy;
  }
  return {f32(sx / h->count), f32(sy / h->count)};
}

void motionHistoryFree(MotionHistory* h) {
  free(h->items);
  *h = {};
}

// ---- Gestures ----

void beginPress(PointerState* p, const Camera* c, Vec2 point, i64 id) {
  p->id = id;
  p->cur = p->prev = p->start = point;
  p->startBook = bookPoint(c, point.x, point.y);
  p->startPan = c->panReq;
  p->startZoom = c->zoom;
  p->owned = 0;
}

void dragMove(PointerState* p, ReadingState* r, Camera* c, f32 dpiScale) {
  if (c->dragMode == DragUndecided) decideDrag(p, r, c, dpiScale);
  switch (c->dragMode) {
    case DragTurnLeftward: turnByDrag(p, r, c, true); break;
    case DragTurnRightward: turnByDrag(p, r, c, false); break;
    case DragPanning: panByDrag(p, c); break;
    default: break;
  }
}

void releaseDrag(PointerState* p, ReadingState* r, Camera* c, const MotionHistory* history, f32 threshold,
                 bool multiTouch, i32 pointerMode, bool follow) {
  const Vec2 v = averageVelocity(history);
  const bool ltr = leftToRight(r);
  switch (c->dragMode) {
    case DragUndecided:  // a click or a tap
      if (multiTouch) settle(p, r, c);
      else tapNavigate(r, c, pointerMode, bookPoint(c, p->cur.x, p->cur.y), follow);
      break;
    case DragTurnRightward:
      if (v.x > threshold && !multiTouch) ltr ? previousSpread(r, c, true) : nextSpread(r, c, true);
      else settle(p, r, c);
      break;
    case DragTurnLeftward:
      if (v.x < -threshold && !multiTouch) ltr ? nextSpread(r, c, true) : previousSpread(r, c, true);
      else settle(p, r, c);
      break;
    default: settle(p, r, c); break;
  }
}

void settle(const PointerState* p, const ReadingState* r, Camera* c) {
  c->panReq = c->panTarget;
  if (atSinglePage(r) || p->startZoom != c->zoom) return;
  const bool toRight = c->panShown.x > 0.0f && p->startPan.x <= 0.0f;
  const bool toLeft = c->panShown.x < 0.0f && p->startPan.x >= 0.0f;
  if (leftToRight(r)) {
    if (toRight) {
      rightPageRule(c);
      alignTopIfTaller(c);
    }
    if (toLeft) leftPageRule(c);
  } else {
    if (toLeft) {
      leftPageRule(c);
      alignTopIfTaller(c);
    }
    if (toRight) rightPageRule(c);
  }
}

void leavesFallBack(ReadingState* r) {
  for (u32 j = 0; j < r->leafCount; ++j) {
    LeafState& leaf = r->leaves[j];
    if (leaf.turn > 0.0f && leaf.turn < 1.0f && leaf.motion == LeafResting) leaf.motion = LeafFallingBack;
  }
}
