// Camera operations. Every eased operation restarts the ease from the position
// shown now, so a key pressed during an ease continues from where the view is.
#include "view/camera.h"

#include <cmath>

namespace {

constexpr f32 EaseSeconds = 0.2f;

f32 clampTo(f32 v, f32 lo, f32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Every bound of the pan is symmetric about the spine and the page centre.
Vec2 clampPan(Vec2 p, f32 bx, f32 by) { return {clampTo(p.x, -bx, bx), clampTo(p.y, -by, by)}; }

bool viewportUsable(const Camera* c) {
  return c->viewportW > 0.0f && c->viewportH > 0.0f && c->contentW > 0.0f && c->contentH > 0.0f;
}

// The visible size for a spread limited by the viewport height.
void fitByHeight(Camera* c, f32 aspect, f32 inv) {
  c->viewH = c->contentH / c->zoom;
  c->viewW = c->viewH * aspect;
  if (std::fabs(c->zoom - 1.0f) < 0.05f && std::fabs(c->panReq.y) < 0.06f * c->viewH) {
    c->viewH = c->contentH;
    c->viewW = c->contentH * aspect;
    c->panTarget.y = 0.0f;
  } else if (std::fabs(c->viewW - c->contentW) < 0.08f * c->viewH) {
    c->viewW = c->contentW;
    c->viewH = c->contentW * inv;
  }
}

// The visible size for a spread limited by the viewport width.
void fitByWidth(Camera* c, f32 inv) {
  c->viewW = 2.0f * c->contentW / c->zoom;
  c->viewH = c->viewW * inv;
  if (std::fabs(c->zoom - 1.0f) < 0.05f && std::fabs(c->panReq.x) < 0.06f * c->viewW) {
    c->viewW = 2.0f * c->contentW;
    c->viewH = 2.0f * c->contentW * inv;
    c->panTarget.x = 0.0f;
  } else if (std::fabs(c->viewW - c->contentW) < 0.08f * c->viewW) {
    const f32 before = c->viewW;
    c->viewW = c->contentW;
    c->viewH = c->contentW * inv;
    if (wholePageHeightVisible(c) && std::fabs(c->panReq.y) < 0.06f * before) c->panTarget.y = 0.0f;
  }
}

f32 verticalAlignMargin(const Camera* c) {
  const bool fits = c->viewH >= c->contentH && c->contentH >= c->viewH - 0.02f * c->viewH;
  return fits ? (c->viewH - c->contentH) / 2.0f : 0.02f * c->viewH;
}

}  // namespace

void cameraOpenBook(Camera* camera, f32 contentW, f32 contentH) {
  *camera = {};
  camera->contentW = contentW;
  camera->contentH = contentH;
  camera->zoom = 1.0f;
  camera->easeClock = 1.0f;
}

void constrain(Camera* c) {
  // 1. Bounds from the previous visible size: a tenth of the view stays on the book.
  const f32 m = 0.1f * c->viewW;
  const f32 bx = c->contentW - m + c->viewW / 2.0f;
  const f32 by = c->contentH / 2.0f - m + c->viewH / 2.0f;

  // 2. Clamp every pan.
  c->panReq = clampPan(c->panReq, bx, by);
  c->panTarget = c->panReq;
  c->panShown = clampPan(c->panShown, bx, by);
  c->panFrom = clampPan(c->panFrom, bx, by);

  // 3. The visible size, snapped to the fitted spread or to one page width.
  // Before the first frame places the viewport there is nothing to fit.
  if (!viewportUsable(c)) return;
  const f32 aspect = c->viewportW / c->viewportH;
  const f32 inv = c->viewportH / c->viewportW;
  if (2.0f * c->contentW / c->contentH <= aspect)
    fitByHeight(c, aspect, inv);
  else
    fitByWidth(c, inv);
}

bool stepCamera(Camera* c, f32 dt) {
  clampZoom(c);
  constrain(c);
  c->easeClock = std::fmin(1.0f, c->easeClock + dt / EaseSeconds);
  const f32 e = easeOutQuartic(c->easeClock);
  c->panShown.x = e * c->panTarget.x + (1.0f - e) * c->panFrom.x;
  c->panShown.y = e * c->panTarget.y + (1.0f - e) * c->panFrom.y;
  return c->easeClock < 1.0f;
}

Vec2 bookPoint(const Camera* c, f32 sx, f32 sy) {
  if (c->viewportW <= 0.0f || c->viewportH <= 0.0f) return c->panReq;
  return {(sx - c->viewportX) / c->viewportW * c->viewW + c->panReq.x - c->viewW / 2.0f,
          (sy - c->viewportY) / c->viewportH * c->viewH + c->panReq.y - c->viewH / 2.0f};
}

void startEase(Camera* c) {
  c->panFrom = c->panShown;
  c->easeClock = 0.0f;
}

void clampZoom(Camera* c) {
  // Written so that NaN lands on the lower bound too.
  if (!(c->zoom >= MinZoom)) c->zoom = MinZoom;
  if (c->zoom > MaxZoom) c->zoom = MaxZoom;
}

void panBy(Camera* c, f32 dx, f32 dy) {
  startEase(c);
  c->panReq.x += dx;
  f32 y = c->panReq.y + dy;
  // Near the fitted view a vertical pan stops at the centre line on its way across.
  const bool crosses = (c->panReq.y < 0.0f && 0.0f < y) || (c->panReq.y > 0.0f && 0.0f > y);
  if (c->zoom <= 1.05f && crosses) y = 0.0f;
  c->panReq.y = y;
  clampZoom(c);
  constrain(c);
}

void panDirect(Camera* c, f32 dx, f32 dy) {
  c->panReq.x += dx;
  c->panReq.y += dy;
  clampZoom(c);
  constrain(c);
  c->panShown = c->panFrom = c->panTarget;
}

void zoomStep(Camera* c, f32 x) {
  // 1. The plain step.
  const f32 f = x > 0.0f ? c->zoom * (1.0f + std::fabs(x)) : c->zoom / (1.0f + std::fabs(x));

  // 2. The zoom at which exactly one page width fills the view.
  f32 pageFit = 2.0f;
  if (c->viewportH > 0.0f && c->contentW > 0.0f) {
    const f32 aspect = c->viewportW / c->viewportH;
    if (aspect > 2.0f * c->contentW / c->contentH) pageFit = (c->contentH / c->contentW) * aspect;
  }

  // 3. A step stops at the fitted spread and at the page fit, the page fit first.
  const f32 z = c->zoom;
  f32 candidate = f;
  if ((z < 1.0f && 1.0f < f) || (z > 1.0f && 1.0f > f)) candidate = 1.0f;
  if ((z < pageFit && pageFit < f) || (z > pageFit && pageFit > f)) candidate = pageFit;
  c->zoom = candidate;
  clampZoom(c);
}

void zoomAt(Camera* c, f32 sx, f32 sy, f32 x) {
  const Camera before = *c;
  zoomStep(c, x);
  clampZoom(c);
  constrain(c);
  const Vec2 oldPoint = bookPoint(&before, sx, sy);
  const Vec2 newPoint = bookPoint(c, sx, sy);
  c->panReq.x -= newPoint.x - oldPoint.x;
  c->panReq.y += newPoint.y - oldPoint.y;
  clampZoom(c);
  constrain(c);
  c->panShown = c->panFrom = c->panTarget;
}

void resetView(Camera* c) {
  c->zoom = 1.0f;
  c->panFrom = c->panShown;
  c->panReq = {0.0f, 0.0f};
  clampZoom(c);
  constrain(c);
  c->panShown = c->panTarget;
}

// ---- Edge alignment: the next stepCamera constrains ----

f32 sideAlignMargin(const Camera* c) {
  const bool fits = c->contentW <= c->viewW && c->contentW >= c->viewW - 0.02f * c->viewH;
  return fits ? (c->viewW - c->contentW) / 2.0f : 0.02f * c->viewH;
}

void alignTop(Camera* c) {
  startEase(c);
  c->panReq.y = c->contentH / 2.0f + verticalAlignMargin(c) - c->viewH / 2.0f;
}

void alignBottom(Camera* c) {
  startEase(c);
  c->panReq.y = -c->contentH / 2.0f - verticalAlignMargin(c) + c->viewH / 2.0f;
}

void alignLeft(Camera* c) {
  startEase(c);
  c->panReq.x = -c->contentW - sideAlignMargin(c) + c->viewW / 2.0f;
}

void alignRight(Camera* c) {
  startEase(c);
  c->panReq.x = c->contentW + sideAlignMargin(c) - c->viewW / 2.0f;
}

bool topEdgeBelowPageTop(const Camera* c) { return c->viewH / 2.0f + c->panTarget.y < c->contentH / 2.0f; }

bool bottomEdgeAbovePageBottom(const Camera* c) { return -c->contentH / 2.0f < c->panTarget.y - c->viewH / 2.0f; }

bool wholePageHeightVisible(const Camera* c) {
  return c->contentH / 2.0f <= c->viewH / 2.0f + c->panTarget.y && c->panTarget.y - c->viewH / 2.0f <= -c->contentH / 2.0f;
}

// ---- Up and Down keys: a quarter of the view, stopping at the page edge ----

void scrollUp(Camera* c) {
  if (!topEdgeBelowPageTop(c)) {
    panBy(c, 0.0f, 0.25f * c->viewH);
    return;
  }
  panBy(c, 0.0f, 0.3f * c->viewH);
  if (!topEdgeBelowPageTop(c))
    alignTop(c);
  else
    panBy(c, 0.0f, -0.05f * c->viewH);
}

void scrollDown(Camera* c) {
  if (!bottomEdgeAbovePageBottom(c)) {
    panBy(c, 0.0f, -0.25f * c->viewH);
    return;
  }
  panBy(c, 0.0f, -0.3f * c->viewH);
  if (!bottomEdgeAbovePageBottom(c))
    alignBottom(c);
  else
    panBy(c, 0.0f, 0.05f * c->viewH);
}

void pointerView(Camera* c, i32 mode, f32 sx, f32 sy) {
  if (c->viewportW <= 0.0f || c->viewportH <= 0.0f) return;
  const f32 fx = sx - c->viewportX - c->viewportW / 2.0f;
  const f32 fy = sy - c->viewportY - c->viewportH / 2.0f;
  const f32 s = c->viewportW > c->viewportH ? c->contentH / c->viewportH : 2.0f * c->contentW / c->viewportW;
  if (mode == PointerLook)
    c->panReq = {fx * s, -fy * s};
  else if (mode == PointerPush)
    c->panReq = {-fx * s, fy * s};
  c->panFrom = c->panShown;
  clampZoom(c);
  constrain(c);
  c->panShown = c->panTarget;
}
