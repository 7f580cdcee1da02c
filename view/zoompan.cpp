// Wheel panning and pinch zoom.
#include "view/zoompan.h"

#include <cmath>

namespace {

i32 decideLock(const WheelLock* w, f32 dpiScale) {
  const f32 small = 0.01f * dpiScale, big = 0.02f * dpiScale;
  const f32 x = std::fabs(w->panX), y = std::fabs(w->panY);
  if (x > big && y < small) return 1;
  if (y > big && x < small) return 2;
  if ((x > big && y > small) || (y > big && x > small)) return 3;
  return 0;
}

f32 distance(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

void wheelPan(Camera* c, WheelLock* w, f32 vertical, f32 horizontal, bool axisChanged, f32 dpiScale) {
  // 1. Accumulate; a change of axis starts a new decision.
  f32 dx = horizontal * -0.12f, dy = vertical * 0.12f;
  if (axisChanged) *w = {};
  w->panX += dx;
  w->panY += dy;

  // 2. The lock.
  if (w->lock == 0) w->lock = decideLock(w, dpiScale);
  if (w->lock == 0) return;
  if (w->lock == 1) dy = 0.0f;
  if (w->lock == 2) dx = 0.0f;

  // 3. Pan at once; near the centre line a vertical pan stops on it.
  c->panReq.x += dx * c->viewW;
  f32 y = c->panReq.y + dy * c->viewH;
  if ((c->panReq.y < 0.0f && 0.0f < y) || (c->panReq.y > 0.0f && 0.0f > y)) y = 0.0f;
  c->panReq.y = y;
  c->panFrom = c->panShown;
  clampZoom(c);
  constrain(c);
  c->panShown = c->panTarget;
}

void pinchZoom(Camera* c, Vec2 before0, Vec2 before1, Vec2 after0, Vec2 after1) {
  const f32 d0 = distance(before0, before1);
  const Vec2 p0 = bookPoint(c, before0.x, before0.y);
  // Two contacts on one spot give no scale to zoom by; the pinch only pans then.
  if (d0 > 0.0f) c->zoom *= distance(after0, after1) / d0;
  clampZoom(c);
  constrain(c);
  const Vec2 p1 = bookPoint(c, after0.x, after0.y);
  c->panReq.x -= p1.x - p0.x;
  c->panReq.y += p1.y - p0.y;
  c->panShown = c->panReq;  // the next frame constrains it
  c->dragMode = DragPanning;
}

void pinchEnd(Camera* c) {
  if (c->zoom > 0.95f && c->zoom < 1.05f) c->zoom = 1.0f;
}
