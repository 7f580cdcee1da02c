// The pure halves of the wheel and the two-finger pinch: wheel panning with its
// axis lock (a touchpad's small two-axis deltas pan along one axis until the
// wheel changes axis) and the pinch that zooms about the first finger. The
// pointer, touch and wheel handlers of the event handling call these.
#pragma once

#include "base/base.h"
#include "view/camera.h"

// Accumulated wheel movement since the wheel last changed axis; zero-filled = undecided.
struct WheelLock {
  f32 panX, panY;  // fractions of the view
  i32 lock;        // 0 undecided, 1 horizontal only, 2 vertical only, 3 both
};

// vertical and horizontal in notches (120 wheel units each); one notch pans
// 0.12 of the view. Nothing moves until the lock is decided.
void wheelPan(Camera* camera, WheelLock* wheel, f32 vertical, f32 horizontal, bool axisChanged, f32 dpiScale);

// Zooms by the change of distance between two fingers, keeping the book point
// under the first finger under it. before0/1 are the contacts' positions before
// the move, after0/1 after it.
void pinchZoom(Camera* camera, Vec2 before0, Vec2 before1, Vec2 after0, Vec2 after1);
// A pinch that ends near the fitted view snaps to it.
void pinchEnd(Camera* camera);
