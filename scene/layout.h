// Which page sides of the open book are drawn, in which order and with which
// cull set, and how far the whole book slides sideways so that a closed book sits
// centred. Pure decisions from the reading state; book_draw records the draws
// from them every frame.
#pragma once

#include "base/base.h"
#include "view/reading.h"

struct Book;

// +1: the flip clip carries the page from right of the spine (time 0) to the
// left (time 1); -1 mirrors that. direction is the book's (1 = right to left).
f32 leafMirrorSign(u32 side, i32 direction);

// Horizontal offset of the whole book: +pageWidth/2 closed on its front cover,
// -pageWidth/2 closed on its back (left-to-right), 0 open; eased in between.
f32 bookShift(const LeafState* leaves, u32 leafCount, f32 pageWidth, i32 direction);

// Sides start..end (inclusive) lie between the two flat stacks; count 0 when
// there is nothing to draw.
struct SideRange {
  u32 start, end, count;
};
SideRange drawnSides(const LeafState* leaves, u32 leafCount, u32 pageCount);

// The side is drawn with the back-culling set (the "facing" flag); the mirror
// of right-to-left books reverses the winding, hence the swap.
bool sideFacing(u32 side, i32 direction);

// A side that coincides with the touching side of a neighbour turning with it.
bool sideCoincides(const LeafState* leaves, u32 leafCount, u32 side, bool facing);

// The whole decision of one frame.
struct BookLayout {
  f32 shift;
  SideRange sides;
};
BookLayout bookLayout(const Book* book, const ReadingState* reading);
