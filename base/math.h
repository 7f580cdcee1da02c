// Small math every folder shares: vectors, the 4 x 4 matrix layout the page
// skeleton and the programs' constants use, and the easing curves of the
// program's animations (pans, leaf and ribbon motion, screen slides).
#pragma once

#include "base/base.h"

struct Vec2 {
  f32 x, y;
};

struct Vec3 {
  f32 x, y, z;
};

struct Vec4 {
  f32 x, y, z, w;
};

// Row-major, translation in the fourth column: m[row * 4 + column].
struct Mat4 {
  f32 m[16];
};

// ---- Easing ----

// Quartic ease-out, flat outside 0..1: fast start, gentle arrival.
inline f32 easeOutQuartic(f32 t) {
  if (t <= 0.0f) return 0.0f;
  if (t >= 1.0f) return 1.0f;
  const f32 r = t - 1.0f;
  return 1.0f - r * r * r * r;
}

// Quartic ease-in, flat outside 0..1.
inline f32 easeInQuartic(f32 t) {
  if (t <= 0.0f) return 0.0f;
  if (t >= 1.0f) return 1.0f;
  return t * t * t * t;
}
