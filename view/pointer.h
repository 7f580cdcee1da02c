// Handling the book directly with a pointer: the tracked press, the short
// velocity history behind flicks, the decision a drag makes (turn a leaf or pan),
// turning by drag, and the release with its flick or settle. The mouse and
// touch handlers of the event handling call these with their thresholds.
#pragma once

#include "base/base.h"
#include "view/camera.h"
#include "view/reading.h"

// One tracked pointer: the mouse, or one touch contact.
struct PointerState {
  i64 id;          // touch contact id; 0 for the mouse
  Vec2 cur;        // client pixels
  Vec2 prev;       // before the last move
  Vec2 start;      // where the press began
  Vec2 startBook;  // bookPoint of start
  Vec2 startPan;   // camera panReq at the press
  f32 startZoom;   // camera zoom at the press
  u8 owned;        // the press went to the book and the gesture is still live
};

struct MotionSample {
  f64 time;    // event time, seconds
  f32 vx, vy;  // pixels per second
};

// The last tenth of a second of pointer motion, shared by mouse and touch.
// Heap array grown by "double plus two"; freed by motionHistoryFree.
struct MotionHistory {
  u32 count, capacity;
  MotionSample* items;
};

void addSample(MotionHistory* history, Vec2 cur, Vec2 prev, f32 dt, f64 time);
// Keeps only samples from time - 0.1 s on, in order (every event does this first).
void dropOldSamples(MotionHistory* history, f64 time);
Vec2 averageVelocity(const MotionHistory* history);
void motionHistoryFree(MotionHistory* history);

void beginPress(PointerState* pointer, const Camera* camera, Vec2 point, i64 id);
void dragMove(PointerState* pointer, ReadingState* reading, Camera* camera, f32 dpiScale);
void releaseDrag(PointerState* pointer, ReadingState* reading, Camera* camera, const MotionHistory* history,
                 f32 threshold, bool multiTouch, i32 pointerMode, bool followPageTurn);
void settle(const PointerState* pointer, const ReadingState* reading, Camera* camera);
// Every half-turned leaf that is not moving falls back; first thing on a release.
void leavesFallBack(ReadingState* reading);
