// The camera of the reading screen: zoom, the constrained pan with its short
// ease, the snaps to the fitted spread and to one page width, and the edge
// alignments. Event handling, gestures and navigation move it; the frame update
// steps it and the book drawing reads panShown, viewW, viewH and the viewport.
#pragma once

#include "base/math.h"

// How the mouse handles the book (the pointer mode setting).
enum PointerMode : i32 { PointerGrab = 0, PointerPush = 1, PointerLook = 2 };

// What the drag of an owned pointer has become.
enum DragMode : i32 {
  DragUndecided = 0,
  DragPanning = 1,
  DragTurnLeftward = 2,   // forward in a left-to-right book
  DragTurnRightward = 3,  // backward in a left-to-right book
};

// Book units: spine at x = 0, y up; a spread spans -contentW..contentW and
// -contentH/2..contentH/2. A zero-filled camera is "no book".
struct Camera {
  f32 zoom;                  // 1 = the whole spread fits; kept in 0.5..150
  f32 easeClock;             // 0..1 through the current pan ease
  f32 contentW, contentH;    // one page, from the book
  f32 viewW, viewH;          // visible region, computed by constrain
  f32 viewportW, viewportH;  // pixels of the book area, set every frame
  f32 viewportX, viewportY;  // its top-left corner in client pixels
  Vec2 panReq;               // requested centre of the visible region
  Vec2 panTarget;            // the request after constrain
  Vec2 panShown;             // centre drawn this frame
  Vec2 panFrom;              // shown centre when the ease began
  i32 dragMode;              // DragMode
};

constexpr f32 MinZoom = 0.5f;
constexpr f32 MaxZoom = 150.0f;

// A camera for a newly opened book: zoom 1, centred, no ease running.
void cameraOpenBook(Camera* camera, f32 contentW, f32 contentH);

// ---- Per frame ----
void constrain(Camera* camera);
// Returns whether the pan ease is still running.
bool stepCamera(Camera* camera, f32 dt);

// ---- Gestures and keys ----
// The book point gestures use; its y grows downward from the pan centre.
Vec2 bookPoint(const Camera* camera, f32 sx, f32 sy);
void startEase(Camera* camera);
void clampZoom(Camera* camera);
void panBy(Camera* camera, f32 dx, f32 dy);
void panDirect(Camera* camera, f32 dx, f32 dy);
void zoomStep(Camera* camera, f32 x);
void zoomAt(Camera* camera, f32 sx, f32 sy, f32 x);
void resetView(Camera* camera);
void alignTop(Camera* camera);
void alignBottom(Camera* camera);
void alignLeft(Camera* camera);
void alignRight(Camera* camera);
void scrollUp(Camera* camera);
void scrollDown(Camera* camera);
void pointerView(Camera* camera, i32 mode, f32 sx, f32 sy);

// ---- Where the view stands against the page ----
// Margin of alignLeft/alignRight: the page centred when it almost exactly fits.
f32 sideAlignMargin(const Camera* camera);
bool topEdgeBelowPageTop(const Camera* camera);      // viewH/2 + panTarget.y < contentH/2
bool bottomEdgeAbovePageBottom(const Camera* camera);  // -contentH/2 < panTarget.y - viewH/2
bool wholePageHeightVisible(const Camera* camera);
