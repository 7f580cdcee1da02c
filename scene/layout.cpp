// The side-selection rules and the book shift.
#include "scene/layout.h"

#include "books/book.h"

namespace {

constexpr f32 FlatTurn = 0.95f;  // a leaf this far over hides what lies beneath

f32 ease(f32 t) {
  if (t < 0.0f) return 0.0f;
  if (t > 1.0f) return 1.0f;
  const f32 r = t - 1.0f;
  return 1.0f - r * r * r * r;
}

}  // namespace

f32 leafMirrorSign(u32 side, i32 direction) {
  const bool rightToLeft = direction == 1;
  return (side == LeafUnturned && !rightToLeft) || (side == LeafTurned && rightToLeft) ? -1.0f : 1.0f;
}

f32 bookShift(const LeafState* leaves, u32 leafCount, f32 pageWidth, i32 direction) {
  if (leafCount == 0) return 0.0f;
  const LeafState& first = leaves[0];
  const LeafState& last = leaves[leafCount - 1];
  f32 a = 0.0f, b = 0.0f;
  if (first.side == LeafUnturned) a = 0.5f * pageWidth * ease(first.turn);
  else if (first.side == LeafTurned) a = 0.5f * pageWidth * (1.0f - ease(first.turn));
  if (last.side == LeafUnturned) b = -0.5f * pageWidth * (1.0f - ease(last.turn));
  else if (last.side == LeafTurned) b = -0.5f * pageWidth * ease(last.turn);
  const f32 shift = a + b;
  return direction == 1 ? -shift : shift;
}

SideRange drawnSides(const LeafState* leaves, u32 leafCount, u32 pageCount) {
  if (pageCount == 0 || leafCount == 0) return {0, 0, 0};
  // The back of the uppermost flat turned leaf, and the front of the uppermost
  // flat unturned one: everything beneath them is hidden.
  u32 start = 0;
  for (u32 j = 0; j < leafCount; ++j)
    if (leaves[j].turn > FlatTurn && leaves[j].side == LeafTurned) start = 2 * j + 1;
  u32 end = pageCount - 1;
  for (u32 j = leafCount; j-- > 0;)
    if (leaves[j].turn > FlatTurn && leaves[j].side == LeafUnturned) end = 2 * j;
  // An odd book closed on its back has no back side on its last leaf; a side
  // index past the pages or past the leaves is never drawn.
  if (end > pageCount - 1) end = pageCount - 1;
  if (end > 2 * leafCount - 1) end = 2 * leafCount - 1;
  if (start > end) return {start, end, 0};
  return {start, end, end - start + 1};
}

bool sideFacing(u32 side, i32 direction) {
  const bool rightToLeft = direction == 1;
  return side % 2 == 0 ? !rightToLeft : rightToLeft;
}

bool sideCoincides(const LeafState* leaves, u32 leafCount, u32 side, bool facing) {
  const u32 j = side / 2;
  if (j >= leafCount) return false;
  const f32 turn = leaves[j].turn;
  if (!(turn < 1.0f)) return false;
  if (facing) return j > 0 && leaves[j - 1].turn == turn;
  return j + 1 < leafCount && leaves[j + 1].turn == turn;
}

BookLayout bookLayout(const Book* book, const ReadingState* reading) {
  // The leaves come from the reading state, the page count from the book; a
  // mismatch between the two only ever draws fewer sides.
  u32 leafCount = reading->leafCount;
  if (leafCount > (book->pageCount + 1) / 2) leafCount = (book->pageCount + 1) / 2;
  BookLayout layout;
  layout.shift = bookShift(reading->leaves, leafCount, book->pageWidth, book->direction);
  layout.sides = drawnSides(reading->leaves, leafCount, book->pageCount);
  return layout;
}
