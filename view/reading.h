// Where the reader is in the open book: the current position, every leaf's turn
// and motion, the reading direction, the three bookmarks and the ribbon that
// marks a bookmarked spread. Keys, taps, drags and the page slider navigate
// here; the frame update steps the leaves and the ribbon; the scene draws them.
#pragma once

#include "base/base.h"
#include "view/camera.h"

enum LeafSide : u32 {
  LeafTurned = 0,    // with the pages already read: left in a left-to-right book
  LeafUnturned = 1,
};

enum LeafMotion : i32 {
  LeafResting = 0,      // at rest, or held by a drag
  LeafCompleting = 1,   // turn moves to 1
  LeafFallingBack = 2,  // turn moves to 0, then the leaf rests on its other side
};

// Leaf j carries pages 2j (front) and 2j + 1 (back).
struct LeafState {
  f32 turn;     // 0..1 toward side: 1 rests on side, 0 rests on the other side
  u32 side;     // LeafSide
  i32 motion;   // LeafMotion
};
static_assert(sizeof(LeafState) == 12);

enum RibbonState : i32 { RibbonNone = 0, RibbonSet = 1, RibbonArriving = 2, RibbonCleared = 3 };

struct ReadingState {
  u32 leafCount;     // (pageCount + 1) / 2
  LeafState* leaves; // heap, owned here; freed by readingStateClose
  // 0: closed on the front, page 0 alone; even p: pages p - 1 and p; pageCount - 1
  // with an even pageCount: the last page alone.
  u32 pageIndex;
  u32 pageCount;
  i32 direction;     // 0 left-to-right, 1 right-to-left
  i32 bookmark[3];   // bookmarked pageIndex values, -1 for an empty slot
  i32 ribbonIndex;   // the bookmark slot the ribbon shows
  f32 ribbonTime;    // seconds since the ribbon animation started
  i32 ribbonState;   // RibbonState
  i32 ribbonPage;    // the position the ribbon belongs to
  f32 ribbonX, ribbonY;  // the badge in book units (spine at 0)
  f32 ribbonAlpha;
};

// Builds the state of a newly opened book at the stored position (clamped to
// the last page), every leaf at rest; releases the leaves of the previous book.
void readingStateOpen(ReadingState* reading, u32 pageCount, u32 pageIndex, i32 direction, const i32 bookmarks[3]);
void readingStateClose(ReadingState* reading);

bool atSinglePage(const ReadingState* reading);      // position 0, or the lone last page
bool atSingleLastPage(const ReadingState* reading);  // the last page of an even count

// The position that shows page (0-based): its spread, or the page alone at
// either end; a page past the end gives the last position.
u32 positionOfPage(u32 pageCount, u32 page);
// The pages the position shows, 0-based: first == last for a single page.
struct ShownPages {
  u32 first, last;
};
ShownPages shownPages(const ReadingState* reading);

// ---- Navigation ----
void goToPage(ReadingState* reading, u32 page);
void nextSpread(ReadingState* reading, Camera* camera, bool align);
void previousSpread(ReadingState* reading, Camera* camera, bool align);
void tapNavigate(ReadingState* reading, Camera* camera, i32 pointerMode, Vec2 point, bool followPageTurn);
void arrowLeft(ReadingState* reading, Camera* camera, bool followPageTurn);
void arrowRight(ReadingState* reading, Camera* camera, bool followPageTurn);
// Home and End: the first position and the last.
void firstSpread(ReadingState* reading);
void lastSpread(ReadingState* reading);

// ---- Per frame ----
bool stepLeaves(ReadingState* reading, f32 dt);
bool stepRibbon(ReadingState* reading, f32 dt, f32 contentH);

// The reading-state half of a bookmark button: sets or clears the slot for the
// spread shown and starts its ribbon. Returns the slot's new value (what the
// caller saves and posts); a slot outside 0..2 changes nothing and gives -1.
i32 toggleBookmarkSlot(ReadingState* reading, u32 slot);
