// The built-in meshes: full-screen triangle, unit quad, the page mesh and the
// two halves of the bookmark badge, built once into static storage.
#include "render/resources.h"
#include "base/math.h"

#include <cmath>
#include <mutex>

// ---- Fixed meshes ----

static const f32 kFullscreenVertices[] = {-1, 1, 0, 0, 0, -1, -3, 0, 0, 2, 3, 1, 0, 2, 0};
static const u16 kFullscreenIndices[] = {0, 1, 2};
static const f32 kQuadVertices[] = {-1, 1, 0, 0, 0, -1, -1, 0, 0, 1, 1, -1, 0, 1, 1, 1, 1, 0, 1, 0};
static const u16 kQuadIndices[] = {0, 1, 3, 2, 3, 1};

// ---- Page mesh ----

// Columns are emitted spine first, so the first ten triangles are the strip
// 0 <= x <= 0.25 that the binding shadow draws.
void page_mesh_build(PageMeshVertex* vertices, u16* indices) {
  for (u32 col = 0; col < PageMeshColumns; ++col)
    for (u32 row = 0; row < PageMeshRows; ++row) {
      const f32 x = 0.25f * f32(col), y = 1.0f - 0.4f * f32(row);
      vertices[col * PageMeshRows + row] = {x, y, 0.0f, x / 2.0f, (1.0f - y) / 2.0f};
    }
  u32 n = 0;
  for (u32 col = 0; col + 1 < PageMeshColumns; ++col)
    for (u32 row = 0; row + 1 < PageMeshRows; ++row) {
      const u16 topLeft = u16(col * PageMeshRows + row), bottomLeft = u16(topLeft + 1);
      const u16 topRight = u16(topLeft + PageMeshRows), bottomRight = u16(topRight + 1);
      // Counter-clockwise seen from +z (y up).
      const u16 cell[6] = {topLeft, bottomLeft, bottomRight, topLeft, bottomRight, topRight};
      for (u16 index : cell) indices[n++] = index;
    }
}

struct PageMeshData {
  PageMeshVertex vertices[PageMeshVertexCount];
  u16 indices[3 * PageMeshTriangleCount];
};

// ---- Bookmark badge ----

// The badge is a pennant: flat top, straight sides, a point at the bottom.
// The body is a thick border (five strips, mitred at the corners) and, inside
// a thin gap, a panel made of horizontal bands. The pattern, in the second
// tone, covers the panel's inside: a row of five cells each pierced by a
// diamond, then ten rows each pierced by a slanted slot, then the tip; what
// shows through the holes is the body's colour.
struct BadgeBuilder {
  f32* vertices;
  u16* indices;
  u32 vertexCount, triangleCount;
};

static u16 mesh_add_vertex(BadgeBuilder* b, Vec2 p) {
  b->vertices[b->vertexCount * 2] = p.x;
  b->vertices[b->vertexCount * 2 + 1] = p.y;
  return u16(b->vertexCount++);
}

static void mesh_add_triangle(BadgeBuilder* b, u16 i0, u16 i1, u16 i2) {
  b->indices[b->triangleCount * 3] = i0;
  b->indices[b->triangleCount * 3 + 1] = i1;
  b->indices[b->triangleCount * 3 + 2] = i2;
  ++b->triangleCount;
}

static Vec2 lerp(Vec2 a, Vec2 b, f32 t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// A pennant of half width w, top y, shoulder s (where the point begins) and
// tip t, and its half width at height y.
struct Pennant { f32 halfWidth, top, shoulder, tip; };

static f32 pennant_half_width(Pennant p, f32 y) {
  if (y >= p.shoulder) return p.halfWidth;
  return p.halfWidth * (y - p.tip) / (p.shoulder - p.tip);
}

// The pennant moved inward by d on every side (the point's edges keep their slope).
static Pennant pennant_inset(Pennant p, f32 d) {
  f32 slope = (p.shoulder - p.tip) / p.halfWidth;  // rise per unit of x along the point's edges
  f32 tipRise = d * std::sqrt(1 + slope * slope);  // vertical distance between the parallel edges
  Pennant q{p.halfWidth - d, p.top - d, 0, p.tip + tipRise};
  q.shoulder = q.tip + slope * q.halfWidth;
  return q;
}

static void pennant_corners(Pennant p, Vec2 out[5]) {
  out[0] = {-p.halfWidth, p.top};
  out[1] = {-p.halfWidth, p.shoulder};
  out[2] = {0, p.tip};
  out[3] = {p.halfWidth, p.shoulder};
  out[4] = {p.halfWidth, p.top};
}

// A strip of 2 × segments triangles between an outer and an inner edge.
static void mesh_add_strip(BadgeBuilder* b, Vec2 o0, Vec2 o1, Vec2 i0, Vec2 i1, u32 segments) {
  u16 first = u16(b->vertexCount);
  for (u32 j = 0; j <= segments; ++j) {
    mesh_add_vertex(b, lerp(o0, o1, f32(j) / f32(segments)));
    mesh_add_vertex(b, lerp(i0, i1, f32(j) / f32(segments)));
  }
  for (u32 j = 0; j < segments; ++j) {
    u16 o = u16(first + 2 * j), i = u16(o + 1);
    mesh_add_triangle(b, o, u16(o + 2), i);
    mesh_add_triangle(b, i, u16(o + 2), u16(i + 2));
  }
}

// Body: 5 border strips of 7 segments (80 vertices, 70 triangles) and a panel
// of 8 bands (32 vertices, 16 triangles).
static void badge_body_build(BadgeBuilder* b) {
  const Pennant outer{0.993f, 1.898f, -1.0f, -1.997f};
  Pennant inner = pennant_inset(outer, 0.1f);
  Pennant panel = pennant_inset(outer, 0.13f);
  Vec2 o[5], in[5];
  pennant_corners(outer, o);
  pennant_corners(inner, in);
  for (u32 side = 0; side < 5; ++side) mesh_add_strip(b, o[side], o[(side + 1) % 5], in[side], in[(side + 1) % 5], 7);
  // Five bands down to the shoulder, two below it, then the tip.
  f32 cuts[9];
  for (u32 i = 0; i <= 5; ++i) cuts[i] = panel.top + (panel.shoulder - panel.top) * f32(i) / 5;
  for (u32 i = 1; i <= 3; ++i) cuts[5 + i] = panel.shoulder + (panel.tip - panel.shoulder) * f32(i) / 3;
  for (u32 band = 0; band < 7; ++band) {
    f32 hi = cuts[band], lo = cuts[band + 1];
    f32 wh = pennant_half_width(panel, hi), wl = pennant_half_width(panel, lo);
    u16 a = mesh_add_vertex(b, {-wh, hi}), c = mesh_add_vertex(b, {-wl, lo}), d = mesh_add_vertex(b, {wl, lo}), e = mesh_add_vertex(b, {wh, hi});
    mesh_add_triangle(b, a, c, d);
    mesh_add_triangle(b, a, d, e);
  }
  // The tip keeps the badge symmetric: its top edge is split at x = 0.
  f32 hi = cuts[7], wh = pennant_half_width(panel, hi);
  u16 l = mesh_add_vertex(b, {-wh, hi}), mid = mesh_add_vertex(b, {0, hi}), r = mesh_add_vertex(b, {wh, hi}), t = mesh_add_vertex(b, {0, panel.tip});
  mesh_add_triangle(b, l, t, mid);
  mesh_add_triangle(b, mid, t, r);
}

// A convex cell (corners counter-clockwise from top-left: top-left,
// bottom-left, bottom-right, top-right) with a convex hole (same order): the
// ring between them in 8 triangles.
static void mesh_add_pierced_cell(BadgeBuilder* b, const u16 cell[4], const Vec2 hole[4]) {
  u16 h[4];
  for (u32 i = 0; i < 4; ++i) h[i] = mesh_add_vertex(b, hole[i]);
  for (u32 i = 0; i < 4; ++i) {
    u32 next = (i + 1) % 4;
    mesh_add_triangle(b, cell[i], cell[next], h[i]);
    mesh_add_triangle(b, h[i], cell[next], h[next]);
  }
}

// Pattern: 5 diamond cells (12 + 20 vertices, 40 triangles), 10 slot rows
// (22 + 40 vertices, 80 triangles) and the tip (1 vertex, 1 triangle).
static void badge_pattern_build(BadgeBuilder* b) {
  const Pennant area{0.859f, 1.755f, -1.766f + 0.859f * (0.997f / 0.993f), -1.766f};
  // 1. The diamond row: five square cells sharing their sides.
  f32 cell = 2 * area.halfWidth / 5, rowTop = area.top, rowBottom = area.top - cell;
  u16 top[6], bottom[6];
  for (u32 i = 0; i <= 5; ++i) {
    f32 x = -area.halfWidth + cell * f32(i);
    top[i] = mesh_add_vertex(b, {x, rowTop});
    bottom[i] = mesh_add_vertex(b, {x, rowBottom});
  }
  for (u32 i = 0; i < 5; ++i) {
    f32 cx = -area.halfWidth + cell * (f32(i) + 0.5f), cy = (rowTop + rowBottom) / 2, r = cell * 0.3f;
    const u16 corners[4] = {top[i], bottom[i], bottom[i + 1], top[i + 1]};
    const Vec2 diamond[4] = {{cx, cy + r}, {cx - r, cy}, {cx, cy - r}, {cx + r, cy}};
    mesh_add_pierced_cell(b, corners, diamond);
  }
  // 2. Ten rows below a thin gap: seven down to the shoulder, three below.
  f32 cuts[12];
  f32 first = rowBottom - 0.03f, quarter = (area.shoulder - area.tip) / 4;
  for (u32 i = 0; i <= 7; ++i) cuts[i] = first + (area.shoulder - first) * f32(i) / 7;
  for (u32 i = 1; i <= 4; ++i) cuts[7 + i] = area.shoulder - quarter * f32(i);
  u16 left[11], right[11];
  for (u32 i = 0; i <= 10; ++i) {
    f32 w = pennant_half_width(area, cuts[i]);
    left[i] = mesh_add_vertex(b, {-w, cuts[i]});
    right[i] = mesh_add_vertex(b, {w, cuts[i]});
  }
  for (u32 row = 0; row < 10; ++row) {
    f32 hi = cuts[row], lo = cuts[row + 1], h = hi - lo;
    f32 w = pennant_half_width(area, lo);
    f32 yt = hi - h * 0.3f, yb = lo + h * 0.3f, shear = (yt - yb) * 0.5f, half = w * 0.55f;
    const u16 corners[4] = {left[row], left[row + 1], right[row + 1], right[row]};
    const Vec2 slot[4] = {{-half + shear, yt}, {-half - shear, yb}, {half - shear, yb}, {half + shear, yt}};
    mesh_add_pierced_cell(b, corners, slot);
  }
  // 3. The tip.
  u16 tip = mesh_add_vertex(b, {0, area.tip});
  mesh_add_triangle(b, left[10], tip, right[10]);
}

// ---- Table ----

struct BuiltinStore {
  PageMeshData page;
  f32 bodyVertices[112 * 2];
  u16 bodyIndices[86 * 3];
  f32 patternVertices[95 * 2];
  u16 patternIndices[121 * 3];
  u32 bodyVertexCount, bodyTriangles, patternVertexCount, patternTriangles;
};

static BuiltinStore* builtin_store() {
  static BuiltinStore store;
  static std::once_flag built;
  std::call_once(built, [] {
    page_mesh_build(store.page.vertices, store.page.indices);
    BadgeBuilder body{store.bodyVertices, store.bodyIndices, 0, 0};
    badge_body_build(&body);
    BadgeBuilder pattern{store.patternVertices, store.patternIndices, 0, 0};
    badge_pattern_build(&pattern);
    store.bodyVertexCount = body.vertexCount;
    store.bodyTriangles = body.triangleCount;
    store.patternVertexCount = pattern.vertexCount;
    store.patternTriangles = pattern.triangleCount;
  });
  return &store;
}

MeshData builtin_mesh_data(BuiltinMesh which) {
  BuiltinStore* s = builtin_store();
  switch (which) {
    case MeshFullscreenTriangle: return {kFullscreenVertices, sizeof kFullscreenVertices, kFullscreenIndices, 1};
    case MeshUnitQuad: return {kQuadVertices, sizeof kQuadVertices, kQuadIndices, 2};
    case MeshPage:
      return {reinterpret_cast<const f32*>(s->page.vertices), sizeof s->page.vertices, s->page.indices,
              PageMeshTriangleCount};
    case MeshBookmarkBody: return {s->bodyVertices, s->bodyVertexCount * 8, s->bodyIndices, s->bodyTriangles};
    case MeshBookmarkPattern: return {s->patternVertices, s->patternVertexCount * 8, s->patternIndices, s->patternTriangles};
    default: return {nullptr, 0, nullptr, 0};
  }
}
