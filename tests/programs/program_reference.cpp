// CPU references of the GPU programs; see program_reference.h.
#include "tests/programs/program_reference.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "render/halftone.h"

// Clamps to 0..1, so blend factors and table reads below stay within range.
f32 refSaturate(f32 x) { return std::clamp(x, 0.0f, 1.0f); }

// Hermite step: t is x's clamped position from a to b, then 3t² - 2t³. With a > b the ramp runs
// downward. For example, a = 0.8, b = 0.2, x = 0.35 gives t = -0.45 / -0.6 = 0.75 and a result of
// 0.5625 · 1.5 = 0.84375.
f32 refSmoothStep(f32 a, f32 b, f32 x) {
  f32 t = refSaturate((x - a) / (b - a));
  return t * t * (3.0f - 2.0f * t);
}

f32 refLerp(f32 a, f32 b, f32 f) { return a + f * (b - a); }

// Samples the 2 x 2 screen as a linear, wrapping sampler would: the four texels around the point
// are blended by the fractional parts fx along x, then fy along y.
f32 refScreen(Vec2 coord) {
  // Texel centres at 0.25 and 0.75 of each period; indices wrap.
  f32 tx = coord.x * 2.0f - 0.5f;
  f32 ty = coord.y * 2.0f - 0.5f;
  f32 fx = tx - std::floor(tx);
  f32 fy = ty - std::floor(ty);
  i64 x0 = static_cast<i64>(std::floor(tx));
  i64 y0 = static_cast<i64>(std::floor(ty));
  auto texel = [](i64 x, i64 y) {
    // Because % keeps the sign of the dividend, ((v % 2) + 2) % 2 maps any index into 0..1. For
    // example, x0 = -1 gives 1, the wrapped neighbour. The texel index is then row-major, y·2 + x.
    u32 i = static_cast<u32>(((y % 2) + 2) % 2) * 2 + static_cast<u32>(((x % 2) + 2) % 2);
    return halftoneScreenTexels[i] / 255.0f;
  };
  f32 top = refLerp(texel(x0, y0), texel(x0 + 1, y0), fx);
  f32 bottom = refLerp(texel(x0, y0 + 1), texel(x0 + 1, y0 + 1), fx);
  return refLerp(top, bottom, fy);
}

// Point read with clamping: x = 0.5 reads entry 128, x = 1.0 would be entry 256 and clamps to 255,
// and negative x reads entry 0.
f32 refTable(const f32 table[256], f32 x) {
  f32 i = std::floor(x * 256.0f);
  return table[static_cast<u32>(std::clamp(i, 0.0f, 255.0f))];
}

// Folds the angle into 0..π/4 with a = min/max, evaluates an odd polynomial in a, then reflects by
// π/2 - r when |y| > |x|, by π - r when x < 0, and negates when y < 0. At (0, 0), a is forced to 0
// rather than dividing by zero. For (1, 1), a = 1 and r = 0.7854096.
f32 refArcTangent2(f32 y, f32 x) {
  f32 ax = std::fabs(x), ay = std::fabs(y);
  f32 largest = std::max(ax, ay);
  f32 a = largest > 0.0f ? std::min(ax, ay) / largest : 0.0f;
  f32 s = a * a;
  f32 r = a * (0.9998660f - 0.3302995f * s + 0.1801410f * s * s - 0.0851330f * s * s * s + 0.0208351f * s * s * s * s);
  if (ay > ax) r = 1.5707963f - r;
  if (x < 0.0f) r = 3.1415927f - r;
  if (y < 0.0f) r = -r;
  return r;
}

// ---- Page programs ----

namespace {

Vec4 mul(Vec4 a, Vec4 b) { return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
f32 dot4(Vec4 a, Vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
// Power-2.2 conversions between stored values and linear light; fabs makes a negative input behave
// like its magnitude.
f32 linear(f32 c) { return std::pow(std::fabs(c), 2.2f); }
f32 gamma(f32 c) { return std::pow(std::fabs(c), 1.0f / 2.2f); }

// Both 256-entry tables are filled by the render/halftone functions when the struct is built.
struct HalftoneTables {
  f32 threshold[256];
  f32 soft[256];
  HalftoneTables() {
    halftone_threshold_table(threshold);
    halftone_soft_table(soft);
  }
};
// A function-local static, built on the first call and then shared by every reference that reads
// the tables.
const HalftoneTables& tables() {
  static const HalftoneTables t;
  return t;
}

// One ink of the colour program after screening at the rotation (row0, row1).
f32 screenedInk(const PageConstants& c, f32 ink, Vec2 row0, Vec2 row1, Vec2 q) {
  // r[3].x scales the screen coordinate, z sets the width of the sharp edge, and w chooses among
  // passthrough, blend and screened result below.
  f32 frequency = c.r[3].x, z = c.r[3].z, w = c.r[3].w;
  // row0 and row1 are the rows of a 2 x 2 rotation applied to q before scaling, so each ink is
  // screened on a differently rotated grid.
  Vec2 coord = {(row0.x * q.x + row0.y * q.y) * frequency, (row1.x * q.x + row1.y * q.y) * frequency};
  f32 s = refScreen(coord);
  f32 a = refTable(tables().threshold, ink);
  // The edges are given high-to-low, so sharp falls as 1 - s rises, that is, it rises with s. The
  // ramp is 0.6·z wide, centred on the ink's threshold a.
  f32 sharp = refSmoothStep(a + 0.3f * z, a - 0.3f * z, 1.0f - s);
  f32 soft = refSaturate(refTable(tables().soft, ink) + s);
  // The weight of sharp is 0 for w ≤ 3 and 1 for w ≥ 12; at w = 4.5 it is 1/6.
  f32 mixed = refLerp(soft, sharp, refSaturate((w - 3.0f) / 9.0f));
  // Below w = 1 the ink is returned unscreened. From 1 to 6 it fades toward mixed; for example, w
  // = 4.5 gives 0.7 of mixed. Above 6, mixed alone is returned.
  if (w < 1.0f) return ink;
  if (w <= 6.0f) return refLerp(ink, mixed, (w - 1.0f) / 5.0f);
  return mixed;
}

} // namespace

PageVertexOut refPageVertex(const PageConstants& c, f32 x, f32 y, f32 z, Vec2 t) {
  // Under the default rounding mode nearbyint ties to even. Page x from 0 to 2 picks one of 9
  // bones spaced 0.25 apart: x = 0.125 gives 0.5 and bone 0, while x = 0.375 gives 1.5 and bone 2.
  i32 bone = std::clamp(static_cast<i32>(std::nearbyint(4.0f * x)), 0, 8); // ties to even
  Vec4 p = {x, y, z, 1.0f};
  // Each bone has four registers starting at r[5], and only the first three rows are used. Bone 8
  // reads r[37..39].
  u32 row = 5 + 4 * static_cast<u32>(bone);
  f32 sx = dot4(c.r[row], p), sy = dot4(c.r[row + 1], p), sz = dot4(c.r[row + 2], p);
  f32 wp = c.r[1].z, hp = c.r[1].w;
  // A pixel is 2/wp wide in clip space, so 1/wp moves even widths half a pixel right, and -1/hp
  // moves odd heights half a pixel down. fmod tests the parity of the float sizes.
  f32 dx = std::fmod(wp, 2.0f) == 0.0f ? 1.0f / wp : 0.0f;
  f32 dy = std::fmod(hp, 2.0f) == 0.0f ? 0.0f : -1.0f / hp;
  PageVertexOut out;
  // With r0 = {1, 1, 0.5, 0}, r1.xy = 1 and r3.y = 1, this reduces to x = sx - 1 and y = sy,
  // mapping page x 0..2 onto -1..1.
  out.position = {2.0f * (0.5f * c.r[3].y * c.r[0].x * sx - c.r[0].z) / c.r[1].x + dx,
                  2.0f * (0.5f * c.r[0].y * sy - c.r[0].w) / c.r[1].y + dy, 0.2f * sz + 0.5f, 1.0f};
  out.uv = {t.x * c.r[2].z + c.r[2].x, t.y * c.r[2].w + c.r[2].y};
  out.screenCoord = {t.x * c.r[0].x, t.y * c.r[0].y};
  return out;
}

Vec4 refColorPage(const PageConstants& c, Vec4 texel, Vec2 q) {
  f32 lr = linear(texel.x), lg = linear(texel.y), lb = linear(texel.z);
  // k is (1 - brightest linear channel)^12. Black gives k = 1, which skips the division by 1 - k
  // and leaves all three inks at 0.
  f32 k = std::pow(std::fabs(1.0f - std::max({lr, lg, lb})), 12.0f);
  f32 cyan = 0.0f, magenta = 0.0f, yellow = 0.0f;
  if (k < 1.0f) {
    cyan = (1.0f - lr - k) / (1.0f - k);
    magenta = (1.0f - lg - k) / (1.0f - k);
    yellow = (1.0f - lb - k) / (1.0f - k);
  }
  f32 kHat = screenedInk(c, k, {1.0f, 0.0f}, {0.0f, 1.0f}, q);
  f32 cHat = screenedInk(c, cyan, {0.8660254f, -0.5f}, {0.5f, 0.8660254f}, q);
  f32 mHat = screenedInk(c, magenta, {0.8660254f, 0.5f}, {-0.5f, 0.8660254f}, q);
  f32 yHat = screenedInk(c, yellow, {0.7071068f, 0.7071068f}, {-0.7071068f, 0.7071068f}, q);
  // Each channel is (1 - kHat)(1 - ink). When the inks pass unscreened (w < 1), (1 - k)(1 - cyan)
  // reduces to lr, so gamma gives back the input channel. r[4] then tints each channel.
  Vec4 out = {gamma((1.0f - kHat) * (1.0f - cHat)), gamma((1.0f - kHat) * (1.0f - mHat)),
              gamma((1.0f - kHat) * (1.0f - yHat)), 1.0f};
  return mul(out, c.r[4]);
}

Vec4 refGreyscalePage(const PageConstants& c, f32 red, Vec2 q) {
  f32 frequency = c.r[3].x, z = c.r[3].z, w = c.r[3].w;
  f32 l = linear(red);
  f32 k = 1.0f - l;
  f32 s = refScreen({q.x * frequency, q.y * frequency});
  // Unlike the colour program, the screen here is not rotated. The threshold is looked up with k =
  // 1 - l but the soft table with l itself.
  f32 a = refTable(tables().threshold, k);
  f32 sharp = refSmoothStep(a - 0.3f * z, a + 0.3f * z, s);
  f32 soft = refSaturate(refTable(tables().soft, l) + s);
  // The weight of sharp goes from 0 at w = 5 to 1 at w = 12, and v fades from l to mixed between w
  // = 2 and w = 8.
  f32 mixed = refLerp(soft, sharp, refSaturate((w - 5.0f) / 7.0f));
  f32 v = mixed;
  if (w < 2.0f) v = l;
  else if (w <= 8.0f) v = refLerp(l, mixed, (w - 2.0f) / 6.0f);
  f32 g = gamma(v);
  return mul({g, g, g, 1.0f}, c.r[4]);
}

Vec4 refBlackAndWhitePage(const PageConstants& c, f32 red) {
  f32 z = c.r[3].z;
  // The step is centred on 0.5 and is 0.6·z wide: with z = 1, v is 0 below 0.2 and 1 above 0.8.
  f32 v = refSmoothStep(0.5f - 0.3f * z, 0.5f + 0.3f * z, red);
  return mul({v, v, v, 1.0f}, c.r[4]);
}

Vec4 refTransparentBlackAndWhitePage(const PageConstants& c, f32 red) {
  f32 z = c.r[3].z;
  f32 v = refSmoothStep(0.5f - 0.3f * z, 0.5f + 0.3f * z, red);
  // Black with alpha 1 - v, so light texels become fully clear.
  return {0.0f, 0.0f, 0.0f, 1.0f - v};
}

Vec4 refDownscaleColorPage(const PageConstants& c, Vec4 t2, Vec4 t3) {
  // f stays 0 up to z = 1.4 and reaches 1 at z = 1.4 + 1/1.2 ≈ 2.233. Every channel, alpha
  // included, moves from t2 toward t3.
  f32 f = refSaturate((c.r[3].z - 1.4f) * 1.2f);
  Vec4 v = {refLerp(t2.x, t3.x, f), refLerp(t2.y, t3.y, f), refLerp(t2.z, t3.z, f), refLerp(t2.w, t3.w, f)};
  return mul(v, c.r[4]);
}

Vec4 refDownscaleGreyscalePage(const PageConstants& c, f32 t2, f32 t3) {
  // Same ramp, but full at z = 1.4 + 1/1.25 = 2.2.
  f32 g = refLerp(t2, t3, refSaturate((c.r[3].z - 1.4f) * 1.25f));
  return mul({g, g, g, 1.0f}, c.r[4]);
}

Vec4 refTransparentDownscaleGreyscalePage(const PageConstants& c, f32 t2, f32 t3) {
  // Full at z = 1.4 + 1/0.7 ≈ 2.829; the result is black with alpha 1 - g.
  f32 g = refLerp(t2, t3, refSaturate((c.r[3].z - 1.4f) * 0.7f));
  return {0.0f, 0.0f, 0.0f, 1.0f - g};
}

Vec4 refLowQualityColorPage(const PageConstants& c, Vec4 texel) { return mul(texel, c.r[4]); }

Vec4 refLowQualityGreyscalePage(const PageConstants& c, f32 red) { return mul({red, red, red, 1.0f}, c.r[4]); }

Vec4 refBindingShadow(const PageConstants& c, Vec2 uv) {
  // d is the distance from the spine in uv: the spine is at uv.x = 0 when r[2].z > 0 and at uv.x =
  // 1 otherwise.
  f32 d = c.r[2].z > 0.0f ? uv.x : 1.0f - uv.x;
  // Alpha is 0.29 at d = 0, reaches 0 at d = 0.058 (0.0006 / 0.06 = 0.01), and goes negative
  // beyond that.
  return {0.0f, 0.0f, 0.0f, 0.0006f / (d + 0.002f) - 0.01f};
}

// ---- Image builders ----

Vec4 refBlur(const f32* image, u32 w, u32 h, u32 channels, f32 sigma, u32 px, u32 py) {
  f32 sum[4] = {};
  f32 weightSum = 0.0f;
  // 5 x 5 window with weight e^(-r²/(0.32σ²)). With σ = 1.5 the divisor is 0.72, so a direct
  // neighbour weighs about 0.249 and a corner (r² = 8) about 1.5e-5.
  for (i32 j = -2; j <= 2; ++j) {
    for (i32 i = -2; i <= 2; ++i) {
      f32 weight = std::pow(2.718f, -static_cast<f32>(i * i + j * j) / (0.32f * sigma * sigma));
      // Clamping repeats edge texels, so a border window still has 25 taps and the same weightSum
      // as an interior one.
      i64 x = std::clamp<i64>(static_cast<i64>(px) + i, 0, w - 1);
      i64 y = std::clamp<i64>(static_cast<i64>(py) + j, 0, h - 1);
      const f32* texel = image + (static_cast<u64>(y) * w + static_cast<u64>(x)) * channels;
      // Accumulates in linear light; the average is converted back with gamma below.
      for (u32 k = 0; k < channels; ++k) sum[k] += weight * linear(texel[k]);
      weightSum += weight;
    }
  }
  // sum and out hold four values, so channels is at most 4. Channels beyond `channels` stay 0,
  // except alpha, which defaults to 1.
  f32 out[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  for (u32 k = 0; k < channels; ++k) out[k] = gamma(sum[k] / weightSum);
  return {out[0], out[1], out[2], out[3]};
}

void refHalve(const f32* image, u32 w, u32 h, u32 channels, f32* out) {
  // The full-size blur is kept in its own buffer before resampling.
  std::vector<f32> blurred(static_cast<u64>(w) * h * channels);
  for (u32 y = 0; y < h; ++y) {
    for (u32 x = 0; x < w; ++x) {
      Vec4 b = refBlur(image, w, h, channels, 1.5f, x, y);
      f32 v[4] = {b.x, b.y, b.z, b.w};
      // Rounds to 8 bits: 0.5 becomes round(127.5) = 128, that is, 0.50196.
      for (u32 k = 0; k < channels; ++k) blurred[(static_cast<u64>(y) * w + x) * channels + k] = std::round(v[k] * 255.0f) / 255.0f;
    }
  }
  // Integer halving drops an odd last row or column: w = 5 gives hw = 2.
  u32 hw = w / 2, hh = h / 2;
  for (u32 y = 0; y < hh; ++y) {
    for (u32 x = 0; x < hw; ++x) {
      // Maps the centre of output pixel x into source texel space. For even w, tx = 2x + 0.5,
      // midway between texels 2x and 2x + 1 with fx = 0.5. For w = 5, x = 0 gives tx = 0.75.
      f32 tx = (x + 0.5f) / hw * w - 0.5f, ty = (y + 0.5f) / hh * h - 0.5f;
      i64 x0 = static_cast<i64>(std::floor(tx)), y0 = static_cast<i64>(std::floor(ty));
      f32 fx = tx - std::floor(tx), fy = ty - std::floor(ty);
      // Clamped reads, so x0 + 1 past the edge repeats the last column.
      auto at = [&](i64 xi, i64 yi, u32 k) {
        xi = std::clamp<i64>(xi, 0, w - 1);
        yi = std::clamp<i64>(yi, 0, h - 1);
        return blurred[(static_cast<u64>(yi) * w + static_cast<u64>(xi)) * channels + k];
      };
      for (u32 k = 0; k < channels; ++k) {
        f32 top = refLerp(at(x0, y0, k), at(x0 + 1, y0, k), fx);
        f32 bottom = refLerp(at(x0, y0 + 1, k), at(x0 + 1, y0 + 1, k), fx);
        // out must hold hw · hh · channels floats.
        out[(static_cast<u64>(y) * hw + x) * channels + k] = refLerp(top, bottom, fy);
      }
    }
  }
}

// ---- GUI and bookmark ----

Vec4 refGuiPosition(const GuiConstants& c, Vec2 p) {
  // placement.xy is the origin and placement.zw scales the unit position; depth comes from
  // extra.x.
  return {p.x * c.placement.z + c.placement.x, p.y * c.placement.w + c.placement.y, c.extra.x, 1.0f};
}

Vec2 refGuiTexcoord(const GuiConstants& c, Vec2 t) { return {t.x * c.texRect.z + c.texRect.x, t.y * c.texRect.w + c.texRect.y}; }

Vec4 refProgressRing(const GuiConstants& c, Vec2 uv) {
  f32 px = uv.x - 0.5f, py = uv.y - 0.5f;
  // refArcTangent2 returns -π..π, so theta is 0..2π. A point right of the centre on the horizontal
  // (py = 0, px > 0) gives -π/2, so theta = π/2.
  f32 theta = refArcTangent2(-px, py) + 3.14159f;
  // Edge half-width in uv, inversely proportional to placement.z: 1/1500 when z = 1.
  f32 e = 1.0f / (c.placement.z * 1500.0f);
  // unfilled is 0 where theta < fraction · 2π - e and 1 where theta > fraction · 2π + e.
  f32 unfilled = 1.0f - refSmoothStep(theta - e, theta + e, c.extra.y * 6.28318f);
  f32 radius = std::sqrt(px * px + py * py);
  // The difference of the two falling steps is 1 between radii 0.2 and 0.4 and 0 outside them.
  f32 ring = (1.0f - refSmoothStep(0.4f - e, 0.4f + e, radius)) - (1.0f - refSmoothStep(0.2f - e, 0.2f + e, radius));
  // ring - unfilled goes negative outside the band; it is left unclamped.
  return {1.0f, 1.0f, 1.0f, ring - unfilled};
}

Vec4 refBookmarkPosition(Vec4 placement, Vec2 p) {
  // Same placement as the GUI quad, but at depth 0.
  return {p.x * placement.z + placement.x, p.y * placement.w + placement.y, 0.0f, 1.0f};
}
