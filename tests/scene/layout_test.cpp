// Which sides of the book are drawn, with which cull set, and the book shift.
#include <gtest/gtest.h>

#include <vector>

#include "books/book.h"
#include "scene/layout.h"

namespace {

// Both leaves are at progress 1 and resting, which the cases below treat as lying flat on a stack;
// only the turned flag differs between them.
constexpr LeafState Right = {1.0f, LeafUnturned, LeafResting};  // flat, not turned
constexpr LeafState Left = {1.0f, LeafTurned, LeafResting};     // flat, turned

// One layout case: start and end are the range drawnSides must return, shift is counted in page
// widths because the loop passes a width of 2 and doubles it, and drawn lists the sides left once
// coinciding ones are dropped.
struct Case {
  const char* what;
  u32 pageCount;
  i32 direction;
  std::vector<LeafState> leaves;
  u32 start, end;
  f32 shift;  // in page widths
  std::vector<u32> drawn;
};

// Walks the range from drawnSides and keeps each side for which sideCoincides, told whether that
// side faces in this direction, reports false.
std::vector<u32> drawnList(const std::vector<LeafState>& leaves, u32 pageCount, i32 direction) {
  const SideRange range = drawnSides(leaves.data(), u32(leaves.size()), pageCount);
  std::vector<u32> drawn;
  // The count check matters for an empty range: with start and end both 0, the bound alone would
  // still let side 0 through.
  for (u32 s = range.start; range.count && s <= range.end; ++s)
    if (!sideCoincides(leaves.data(), u32(leaves.size()), s, sideFacing(s, direction))) drawn.push_back(s);
  return drawn;
}

TEST(BookLayout, SidesBetweenTheFlatStacksAndTheShift) {
  const LeafState half = {0.5f, LeafTurned, LeafCompleting};
  // A leaf at 0.96 narrows the range to sides 3 to 4 as if it lay flat, while one at 0.95 keeps
  // sides 1 to 4 drawn.
  const LeafState almost = {0.96f, LeafTurned, LeafCompleting};
  const LeafState notQuite = {0.95f, LeafTurned, LeafCompleting};
  // A closed book shifts by half a page width, positive on the front in direction 0 and negative
  // in direction 1 or on the back; a cover halfway open shifts by only 0.5 × 0.0625, 1/32 of a
  // page width.
  const Case cases[] = {
      {"one page", 1, 0, {Right}, 0, 0, 0.5f, {0}},
      {"closed on the front", 6, 0, {Right, Right, Right}, 0, 0, 0.5f, {0}},
      {"closed on the front, right to left", 6, 1, {Right, Right, Right}, 0, 0, -0.5f, {0}},
      {"closed on the back", 6, 0, {Left, Left, Left}, 5, 5, -0.5f, {5}},
      {"open spread", 6, 0, {Left, Right, Right}, 1, 2, 0.0f, {1, 2}},
      {"0.96 counts as flat", 6, 0, {Left, almost, Right}, 3, 4, 0.0f, {3, 4}},
      {"0.95 does not", 6, 0, {Left, notQuite, Right}, 1, 4, 0.0f, {1, 2, 3, 4}},
      // Leaves 2 and 3 moving together: their fronts (4, 6) and backs (5, 7)
      // coincide, and only the upper of each pair is drawn.
      {"two leaves together", 10, 0, {Left, Left, half, half, Right}, 3, 8, 0.0f, {3, 4, 7, 8}},
      {"opening the cover", 6, 0, {half, Right, Right}, 0, 2, 0.5f * 0.0625f, {0, 1, 2}},
  };
  for (const Case& k : cases) {
    const SideRange range = drawnSides(k.leaves.data(), u32(k.leaves.size()), k.pageCount);
    EXPECT_EQ(range.start, k.start) << k.what;
    EXPECT_EQ(range.end, k.end) << k.what;
    EXPECT_NEAR(bookShift(k.leaves.data(), u32(k.leaves.size()), 2.0f, k.direction), 2.0f * k.shift, 1e-6f) << k.what;
    EXPECT_EQ(drawnList(k.leaves, k.pageCount, k.direction), k.drawn) << k.what;
  }
}

TEST(BookLayout, NothingToDrawWithoutPages) {
  EXPECT_EQ(drawnSides(nullptr, 0, 0).count, 0u);
  EXPECT_EQ(bookShift(nullptr, 0, 2.0f, 0), 0.0f);
  Book book = {};
  ReadingState reading = {};
  EXPECT_EQ(bookLayout(&book, &reading).sides.count, 0u);
}

// Direction 0 makes even sides face and direction 1 odd ones; the mirror sign is +1 only for a
// turned leaf in direction 0 or an unturned leaf in direction 1.
TEST(BookLayout, FacingAndMirrorFollowTheDirection) {
  EXPECT_TRUE(sideFacing(4, 0));
  EXPECT_FALSE(sideFacing(5, 0));
  EXPECT_FALSE(sideFacing(4, 1));
  EXPECT_TRUE(sideFacing(5, 1));
  EXPECT_EQ(leafMirrorSign(LeafTurned, 0), 1.0f);
  EXPECT_EQ(leafMirrorSign(LeafUnturned, 0), -1.0f);
  EXPECT_EQ(leafMirrorSign(LeafTurned, 1), -1.0f);
  EXPECT_EQ(leafMirrorSign(LeafUnturned, 1), 1.0f);
}

TEST(BookLayout, ReadingStateAndBookTogether) {
  ReadingState reading = {};
  readingStateOpen(&reading, 7, 4, 0, nullptr);
  Book book = {};
  book.pageCount = 7;
  book.pageWidth = 1.5f;
  book.direction = 0;
  const BookLayout layout = bookLayout(&book, &reading);
  EXPECT_EQ(layout.shift, 0.0f);
  EXPECT_EQ(layout.sides.start, 3u);
  EXPECT_EQ(layout.sides.end, 4u);
  // A reading state longer than the book never draws past the book's pages.
  book.pageCount = 3;
  EXPECT_LE(bookLayout(&book, &reading).sides.end, 2u);
  readingStateClose(&reading);
}

}  // namespace
