// CPU references of the GPU programs' formulas, written straight from their
// definitions so that GPU readbacks can be compared with them. Texture reads
// are modelled where they matter: the 2 x 2 screen (linear, wrapping) and the
// 256-entry tables (point, clamping); page texels are passed in directly.
#pragma once

#include "base/math.h"

// The 41 registers of a page-layer draw.
struct PageConstants {
  Vec4 r[41];
};

struct PageVertexOut {
  Vec4 position; // clip space, y up
  Vec2 uv;
  Vec2 screenCoord; // halftone coordinate in page units
};

// ---- Helpers shared by the formulas ----
f32 refSmoothStep(f32 a, f32 b, f32 x); // also for a > b
f32 refSaturate(f32 x);
f32 refLerp(f32 a, f32 b, f32 f);
f32 refScreen(Vec2 coord);                       // HalftoneScreen, linear wrap
f32 refTable(const f32 table[256], f32 x);        // point clamp at (x, 0)
f32 refArcTangent2(f32 y, f32 x);                 // the ring's polynomial arc tangent

// ---- Page programs ----
PageVertexOut refPageVertex(const PageConstants& c, f32 x, f32 y, f32 z, Vec2 texcoord);
Vec4 refColorPage(const PageConstants& c, Vec4 texel, Vec2 screenCoord);
Vec4 refGreyscalePage(const PageConstants& c, f32 red, Vec2 screenCoord);
Vec4 refBlackAndWhitePage(const PageConstants& c, f32 red);
Vec4 refTransparentBlackAndWhitePage(const PageConstants& c, f32 red);
Vec4 refDownscaleColorPage(const PageConstants& c, Vec4 level, Vec4 smaller);
Vec4 refDownscaleGreyscalePage(const PageConstants& c, f32 levelRed, f32 smallerRed);
Vec4 refTransparentDownscaleGreyscalePage(const PageConstants& c, f32 levelRed, f32 smallerRed);
Vec4 refLowQualityColorPage(const PageConstants& c, Vec4 texel);
Vec4 refLowQualityGreyscalePage(const PageConstants& c, f32 red);
Vec4 refBindingShadow(const PageConstants& c, Vec2 uv); // alpha not clamped

// ---- Image builders ----
// Blur of an image of w x h texels with `channels` floats per texel (0..1),
// read with clamping at the texel whose centre is pixel (px, py).
Vec4 refBlur(const f32* image, u32 w, u32 h, u32 channels, f32 sigma, u32 px, u32 py);

// Halving: the blur at full size, kept in 8 bits as the intermediate texture
// is, then a linear read at the centre of each pixel of the (w/2) x (h/2)
// result. Returns the result's texels (0..1), `channels` floats each.
void refHalve(const f32* image, u32 w, u32 h, u32 channels, f32* out);

// ---- GUI and bookmark ----
struct GuiConstants {
  Vec4 placement; // origin x, y; signed extents
  Vec4 color;
  Vec4 texRect;
  Vec4 extra; // x depth, y progress fraction
};
Vec4 refGuiPosition(const GuiConstants& c, Vec2 position);
Vec2 refGuiTexcoord(const GuiConstants& c, Vec2 texcoord);
Vec4 refProgressRing(const GuiConstants& c, Vec2 uv); // alpha not clamped
Vec4 refBookmarkPosition(Vec4 placement, Vec2 position);
