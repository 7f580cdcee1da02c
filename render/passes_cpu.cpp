// The halving and anti-aliasing passes as plain loops, for a device that
// rasterises on the CPU: there a draw costs what the loop costs and more, and
// the loader's thread is free once the page is decoded. Every formula follows
// its program (blur_ps and the copy; the three SMAA programs) step for step,
// texture reads included, so both paths give the same levels.
#include "render/passes.h"

#include "render/jxl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// ---- Halving ----

// Linear light back to 8 bits goes through the float's bits: its exponent and
// top eight mantissa bits pick a bucket, over which 255 x v^(1/2.2) grows by
// less than half a level, so at most one level starts inside it. A bucket
// holds its first level and where the next one starts.
constexpr i32 kGammaOctaves = 21;                   // v from 2^-20 (below: level 0) to 2 (above 1: level 255)
constexpr i32 kGammaFirstBucket = (127 - 20) << 8;  // the float bits of 2^-20, shifted right by 15
constexpr i32 kGammaBuckets = kGammaOctaves << 8;

// Blur weights along one axis: the program's 5 × 5 weights are products of
// these, and their sum is the square of this row's sum.
struct HalveTables {
  f32 axis[5];
  f32 linear[256];                // 8-bit sample to linear light
  f32 level[kGammaBuckets];      // the level at the bucket's start
  f32 nextLevel[kGammaBuckets];  // where level + 1 begins inside the bucket, else beyond it
};

const HalveTables& halve_tables() {
  static const HalveTables* tables = [] {
    HalveTables* t = new HalveTables;
    const f32 sigma = 1.5f;
    f32 sum = 0;
    for (i32 k = 0; k < 5; ++k) sum += t->axis[k] = std::pow(2.718f, -f32((k - 2) * (k - 2)) / (0.32f * sigma * sigma));
    for (f32& a : t->axis) a /= sum;
    for (u32 i = 0; i < 256; ++i) t->linear[i] = std::pow(f32(i) / 255.0f, 2.2f);
    // Level k covers 255 x v^(1/2.2) in [k - 1/2, k + 1/2): it starts at ((k - 1/2) / 255)^2.2.
    auto levelStart = [](i32 k) { return std::pow((f64(k) - 0.5) / 255.0, 2.2); };
    i32 level = 0;
    for (i32 b = 0; b < kGammaBuckets; ++b) {
      const u32 bits = u32(kGammaFirstBucket + b) << 15, endBits = u32(kGammaFirstBucket + b + 1) << 15;
      f32 start, end;
      memcpy(&start, &bits, 4);
      memcpy(&end, &endBits, 4);
      while (level < 255 && levelStart(level + 1) <= f64(start)) ++level;
      t->level[b] = f32(level);
      const f64 next = level < 255 ? levelStart(level + 1) : 1e30;
      // The float comparison in gamma_level must agree with the exact one.
      f32 nextFloat = f32(next);
      if (f64(nextFloat) < next) nextFloat = std::nextafter(nextFloat, 2.0f * nextFloat);
      t->nextLevel[b] = next < f64(end) ? nextFloat : 1e30f;
    }
    return t;
  }();
  return *tables;
}

// Linear light v (0..1) back to 255 x v^(1/2.2), rounded to a whole level as
// the 8-bit intermediate texture keeps it. Integer selects only (the float
// ones keep the loop from vectorising).
inline f32 gamma_level(f32 v, const f32* __restrict level, const f32* __restrict nextLevel) {
  i32 bits;
  memcpy(&bits, &v, 4);
  i32 bucket = (bits >> 15) - kGammaFirstBucket;
  bucket = bucket < 0 ? 0 : bucket;
  bucket = bucket > kGammaBuckets - 1 ? kGammaBuckets - 1 : bucket;
  return level[bucket] + f32(i32(v >= nextLevel[bucket]));
}

// The loops of the halving, apart so that the compiler sees plain arrays
// that do not overlap and vectorises them; where the processor has wider
// vectors, a copy made for them is chosen when the program loads.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VD_WIDE_VECTORS __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VD_WIDE_VECTORS
#endif

VD_WIDE_VECTORS void to_linear(const u8* __restrict source, f32* __restrict out, u32 n, const f32* __restrict table) {
  for (u32 i = 0; i < n; ++i) out[i] = table[source[i]];
}

// The colour of n RGBA pixels, without their alpha.
VD_WIDE_VECTORS void to_linear_rgb(const u8* __restrict source, f32* __restrict out, u32 n, const f32* __restrict table) {
  for (u32 i = 0; i < n; ++i) {
    out[3 * i] = table[source[4 * i]];
    out[3 * i + 1] = table[source[4 * i + 1]];
    out[3 * i + 2] = table[source[4 * i + 2]];
  }
}

VD_WIDE_VECTORS void blur_across(const f32* __restrict padded, f32* __restrict row, u32 n, u32 c, const f32* axis) {
  const f32 a0 = axis[0], a1 = axis[1], a2 = axis[2], a3 = axis[3], a4 = axis[4];
  const f32 *p0 = padded, *p1 = padded + c, *p2 = padded + 2 * c, *p3 = padded + 3 * c, *p4 = padded + 4 * c;
  for (u32 i = 0; i < n; ++i) row[i] = a0 * p0[i] + a1 * p1[i] + a2 * p2[i] + a3 * p3[i] + a4 * p4[i];
}

VD_WIDE_VECTORS void blur_down(const f32* const* rows, f32* __restrict row, u32 n, const f32* axis,
                               const f32* __restrict level, const f32* __restrict nextLevel) {
  const f32 a0 = axis[0], a1 = axis[1], a2 = axis[2], a3 = axis[3], a4 = axis[4];
  const f32 *__restrict r0 = rows[0], *__restrict r1 = rows[1], *__restrict r2 = rows[2], *__restrict r3 = rows[3],
            *__restrict r4 = rows[4];
  for (u32 i = 0; i < n; ++i)
    row[i] = gamma_level(a0 * r0[i] + a1 * r1[i] + a2 * r2[i] + a3 * r3[i] + a4 * r4[i], level, nextLevel);
}

// Where the copy's linear read of the blurred image falls for one result
// pixel along one axis: between texels first and first + 1 (clamped), the
// second weighted by fraction.
struct Tap {
  u32 first, second;
  f32 fraction;
};

Tap halving_tap(u32 i, u32 half, u32 full) {
  f32 t = (f32(i) + 0.5f) / f32(half) * f32(full) - 0.5f;
  f32 floor = std::floor(t);
  i64 first = i64(floor);
  Tap tap;
  tap.fraction = t - floor;
  tap.first = u32(std::clamp<i64>(first, 0, full - 1));
  tap.second = u32(std::clamp<i64>(first + 1, 0, full - 1));
  return tap;
}

// Every alpha is 255; looked at in blocks, so the loop has no branch to vectorise around.
VD_WIDE_VECTORS bool opaque_rgba(const u8* __restrict pixels, u64 count) {
  for (u64 block = 0; block < count; block += 4096) {
    u8 all = 255;
    for (u64 i = block, end = std::min(count, block + 4096); i < end; ++i) all &= pixels[4 * i + 3];
    if (all != 255) return false;
  }
  return true;
}

struct HalveJob {
  const u8* source;
  u32 width, height, channels;
  u32 blurred;  // channels blurred: 3 for RGBA whose alpha is 255 throughout, which stays 255
  u8* out;
  u32 halfWidth, halfHeight;
  u32 rowsPerBand;
  const Tap* columns;  // halfWidth taps
};

// One band of result rows. The blur is separable: each source row is blurred
// across into linear light once (a ring of five), each blurred row down the
// five of them and back to 8 bits, as the intermediate texture holds it.
void halve_band(void* user, u32 band) {
  const HalveJob& job = *static_cast<const HalveJob*>(user);
  const HalveTables& t = halve_tables();
  // c: bytes of a source or result pixel; b: floats of a blurred one.
  const u32 c = job.channels, b = job.blurred, w = job.width, h = job.height;
  const u32 n = w * b;
  const u32 y0 = band * job.rowsPerBand, y1 = std::min(job.halfHeight, y0 + job.rowsPerBand);
  if (y0 >= y1) return;
  // Scratch: padded linear row, five across-blurred rows, two blurred rows
  // (levels 0..255 as floats).
  f32* padded = static_cast<f32*>(malloc(sizeof(f32) * (n + 4 * b)));
  f32* across = static_cast<f32*>(malloc(sizeof(f32) * n * 5));
  f32* blurred = static_cast<f32*>(malloc(sizeof(f32) * 2 * u64(n)));
  if (!padded || !across || !blurred) {
    free(padded), free(across), free(blurred);
    return;
  }
  i64 acrossRow[5] = {-1, -1, -1, -1, -1};
  i64 blurredRow[2] = {-1, -1};
  auto across_row = [&](u32 y) -> const f32* {
    f32* row = across + u64(y % 5) * n;
    if (acrossRow[y % 5] == i64(y)) return row;
    acrossRow[y % 5] = y;
    const u8* s = job.source + u64(y) * w * c;
    for (u32 k = 0; k < b; ++k) {
      padded[k] = padded[b + k] = t.linear[s[k]];
      padded[n + 2 * b + k] = padded[n + 3 * b + k] = t.linear[s[(w - 1) * c + k]];
    }
    if (b == c) to_linear(s, padded + 2 * b, n, t.linear);
    else to_linear_rgb(s, padded + 2 * b, w, t.linear);
    blur_across(padded, row, n, b, t.axis);
    return row;
  };
  auto blurred_row = [&](u32 y) -> const f32* {
    f32* row = blurred + u64(y % 2) * n;
    if (blurredRow[y % 2] == i64(y)) return row;
    blurredRow[y % 2] = y;
    const f32* r[5];
    for (i32 k = 0; k < 5; ++k) r[k] = across_row(u32(std::clamp<i64>(i64(y) + k - 2, 0, h - 1)));
    blur_down(r, row, n, t.axis, t.level, t.nextLevel);
    return row;
  };

  // Sides of even length read each pair at its middle: the plain mean.
  const bool evenColumns = job.width == 2 * job.halfWidth;
  for (u32 y = y0; y < y1; ++y) {
    Tap rows = halving_tap(y, job.halfHeight, h);
    const f32* top = blurred_row(rows.first);
    const f32* bottom = blurred_row(rows.second);
    u8* out = job.out + u64(y) * job.halfWidth * c;
    const f32 fy = rows.fraction;
    if (evenColumns && fy == 0.5f) {
      const u32 halfN = job.halfWidth * c;
      if (b == 3) {
        for (u32 x = 0; x < job.halfWidth; ++x) {
          for (u32 k = 0; k < 3; ++k) {
            u32 j = 6 * x + k;
            out[4 * x + k] = u8(i32((top[j] + top[j + 3] + bottom[j] + bottom[j + 3]) * 0.25f + 0.5f));
          }
          out[4 * x + 3] = 255;
        }
      } else if (c == 4) {
        for (u32 i = 0; i < halfN; ++i) {
          u32 j = (i & ~3u) * 2 + (i & 3u);
          out[i] = u8(i32((top[j] + top[j + 4] + bottom[j] + bottom[j + 4]) * 0.25f + 0.5f));
        }
      } else {
        for (u32 i = 0; i < halfN; ++i) out[i] = u8(i32((top[2 * i] + top[2 * i + 1] + bottom[2 * i] + bottom[2 * i + 1]) * 0.25f + 0.5f));
      }
      continue;
    }
    for (u32 x = 0; x < job.halfWidth; ++x) {
      const Tap& col = job.columns[x];
      const f32* tl = top + u64(col.first) * b;
      const f32* tr = top + u64(col.second) * b;
      const f32* bl = bottom + u64(col.first) * b;
      const f32* br = bottom + u64(col.second) * b;
      for (u32 k = 0; k < b; ++k) {
        f32 upper = tl[k] + col.fraction * (tr[k] - tl[k]);
        f32 lower = bl[k] + col.fraction * (br[k] - bl[k]);
        out[x * c + k] = u8(i32(upper + fy * (lower - upper) + 0.5f));
      }
      if (b != c) out[x * c + 3] = 255;
    }
  }
  free(padded), free(across), free(blurred);
}

// ---- SMAA ----

struct V2 {
  f32 x, y;
};

// A linear read as the rasteriser's sampler makes it of an 8-bit texture:
// texel coordinates in fixed point with 8 bits of fraction, and the result
// rounded to 8 bits. The rounding matters: a crossing edge read as 0.125
// comes back as 32/255, which the weights program's round(4 e) takes to 1. Each texel holds
// `stride` bytes; k picks the channel.
struct Texels8 {
  const u8* p;
  u32 stride;
  i64 width, height;
};

inline f32 lerp8(f32 a, f32 b, i32 weight) { return a + (b - a) * (f32(weight) / 256.0f); }

inline f32 linear_read(const Texels8& t, f32 x, f32 y, u32 k) {
  i64 fx = i64(std::floor(x * 256.0f + 0.5f)), fy = i64(std::floor(y * 256.0f + 0.5f));
  i64 x0 = fx >> 8, y0 = fy >> 8;
  i32 wx = i32(fx & 255), wy = i32(fy & 255);
  i64 xa = std::clamp<i64>(x0, 0, t.width - 1), xb = std::clamp<i64>(x0 + 1, 0, t.width - 1);
  i64 ya = std::clamp<i64>(y0, 0, t.height - 1), yb = std::clamp<i64>(y0 + 1, 0, t.height - 1);
  const u8* p = t.p + k;
  f32 top = lerp8(p[(ya * t.width + xa) * t.stride], p[(ya * t.width + xb) * t.stride], wx);
  f32 bottom = lerp8(p[(yb * t.width + xa) * t.stride], p[(yb * t.width + xb) * t.stride], wx);
  return std::floor(lerp8(top, bottom, wy) + 0.5f) / 255.0f;
}

// The lookup images as the programs read them (red and green of RGBA).
struct LookupImage {
  u32 width = 0, height = 0;
  u8* rgba = nullptr;
};

struct SmaaTables {
  LookupImage area, search;
  bool ok = false;
};

LookupImage lookup_decode(JxlContext* jxl, const char* name) {
  LookupImage image;
  EmbeddedAsset asset = embedded_asset(name);
  if (!asset.data) return image;
  PageImage decoded = decodeJxl(jxl, asset.data, asset.size, 4, nullptr);
  if (!decoded.pixels) return image;
  image.width = decoded.width;
  image.height = decoded.height;
  image.rgba = decoded.pixels;  // kept for the whole run
  return image;
}

// Decoded on first use and kept: together a few hundred kilobytes.
const SmaaTables& smaa_tables() {
  static SmaaTables tables;
  static std::once_flag once;
  std::call_once(once, [] {
    JxlContext jxl = jxl_context_create();
    tables.area = lookup_decode(&jxl, "area_tex");
    tables.search = lookup_decode(&jxl, "search_tex");
    jxl_context_destroy(&jxl);
    tables.ok = tables.area.width == 160 && tables.area.height == 560 && tables.search.width == 64 &&
                tables.search.height == 16;
  });
  return tables;
}

// A linear read of a lookup image at uv: its red and green.
V2 lookup_read(const LookupImage& image, V2 uv) {
  Texels8 t{image.rgba, 4, image.width, image.height};
  f32 x = uv.x * f32(image.width) - 0.5f, y = uv.y * f32(image.height) - 0.5f;
  return {linear_read(t, x, y, 0), linear_read(t, x, y, 1)};
}

struct SmaaJob {
  const u8* image;
  u32 width, height, channels;
  u8* edges;    // 2 per pixel: left (r), top (g); 0 or 255
  u8* weights;  // 4 per pixel, 8 bits as the weights texture holds them
  u8* out;
  u32 rowsPerBand;
  const SmaaTables* tables;
};

// The red channel of pixel (x, y), clamped to the image.
inline u8 red_at(const SmaaJob& job, i64 x, i64 y) {
  x = std::clamp<i64>(x, 0, job.width - 1);
  y = std::clamp<i64>(y, 0, job.height - 1);
  return job.image[(u64(y) * job.width + u64(x)) * job.channels];
}

// Edges: the left and top sides where the red values differ by at least
// 0.01, which for 8-bit values is a difference of 3 or more.
void smaa_edges_band(void* user, u32 band) {
  const SmaaJob& job = *static_cast<const SmaaJob*>(user);
  const u32 w = job.width, c = job.channels;
  const u32 y0 = band * job.rowsPerBand, y1 = std::min(job.height, y0 + job.rowsPerBand);
  for (u32 y = y0; y < y1; ++y) {
    const u8* row = job.image + u64(y) * w * c;
    const u8* above = job.image + u64(y ? y - 1 : 0) * w * c;
    u8* e = job.edges + u64(y) * w * 2;
    for (u32 x = 0; x < w; ++x) {
      i32 self = row[x * c];
      i32 left = row[(x ? x - 1 : 0) * c];
      i32 top = above[x * c];
      e[2 * x] = std::abs(self - left) >= 3 ? 255 : 0;
      e[2 * x + 1] = std::abs(self - top) >= 3 ? 255 : 0;
    }
  }
}

// The weights program for one pixel, in the program's own coordinates
// (texture coordinates; metrics 1/w, 1/h, w, h).
struct WeightsPixel {
  const SmaaJob& job;
  f32 mx, my, mz, mw;

  static constexpr i32 kMaxSearchStepsDiag = 8;
  static constexpr f32 kCornerRounding = 25.0f / 100.0f;
  static constexpr f32 kAreaMaxDistance = 16.0f;
  static constexpr f32 kAreaMaxDistanceDiag = 20.0f;
  static constexpr f32 kAreaPixelW = 1.0f / 160.0f, kAreaPixelH = 1.0f / 560.0f;

  // A linear read of the edges at uv moved by (ox, oy) texels.
  V2 edges(V2 uv, i32 ox = 0, i32 oy = 0) const {
    Texels8 t{job.edges, 2, job.width, job.height};
    f32 x = uv.x * mz - 0.5f + f32(ox), y = uv.y * mw - 0.5f + f32(oy);
    return {linear_read(t, x, y, 0), linear_read(t, x, y, 1)};
  }

  // ---- Diagonal lines ----
  V2 searchDiag1(V2 uv, V2 dir, V2* e) const {
    f32 cx = uv.x, cy = uv.y, cz = -1.0f, cw = 1.0f;
    *e = {0, 0};
    while (cz < f32(kMaxSearchStepsDiag - 1) && cw > 0.9f) {
      cx = mx * dir.x + cx, cy = my * dir.y + cy, cz = cz + 1.0f;
      *e = edges({cx, cy});
      cw = e->x * 0.5f + e->y * 0.5f;
    }
    return {cz, cw};
  }
  V2 searchDiag2(V2 uv, V2 dir, V2* e) const {
    f32 cx = uv.x, cy = uv.y, cz = -1.0f, cw = 1.0f;
    *e = {0, 0};
    while (cz < f32(kMaxSearchStepsDiag - 1) && cw > 0.9f) {
      cx = mx * dir.x + cx, cy = my * dir.y + cy, cz = cz + 1.0f;
      e->y = edges({cx, cy}).y;
      e->x = edges({cx, cy}, 1, 0).x;
      cw = e->x * 0.5f + e->y * 0.5f;
    }
    return {cz, cw};
  }
  V2 areaDiag(V2 dist, V2 e) const {
    V2 uv{kAreaMaxDistanceDiag * e.x + dist.x, kAreaMaxDistanceDiag * e.y + dist.y};
    uv = {kAreaPixelW * uv.x + 0.5f * kAreaPixelW + 0.5f, kAreaPixelH * uv.y + 0.5f * kAreaPixelH};
    return lookup_read(job.tables->area, uv);
  }
  V2 diagWeights(V2 uv, V2 e) const {
    V2 weights{0, 0};
    f32 dx, dy, dz, dw;
    V2 end;
    if (e.x > 0.0f) {
      V2 s = searchDiag1(uv, {-1.0f, 1.0f}, &end);
      dx = s.x + f32(end.y > 0.9f), dz = s.y;
    } else {
      dx = dz = 0.0f;
    }
    V2 s = searchDiag1(uv, {1.0f, -1.0f}, &end);
    dy = s.x, dw = s.y;
    if (dx + dy > 2.0f) {
      V2 a{-dx * mx + uv.x, dx * my + uv.y}, b{dy * mx + uv.x, -dy * my + uv.y};
      f32 c0 = edges(a, -1, 0).y, c1 = edges(a, 0, 0).x, c2 = edges(b, 1, 0).y, c3 = edges(b, 1, -1).x;
      V2 cc{2.0f * c0 + c1, 2.0f * c2 + c3};
      if (dz >= 0.9f) cc.x = 0.0f;
      if (dw >= 0.9f) cc.y = 0.0f;
      V2 shares = areaDiag({dx, dy}, cc);
      weights.x += shares.x, weights.y += shares.y;
    }

    s = searchDiag2(uv, {-1.0f, -1.0f}, &end);
    dx = s.x, dz = s.y;
    if (edges(uv, 1, 0).x > 0.0f) {
      s = searchDiag2(uv, {1.0f, 1.0f}, &end);
      dy = s.x + f32(end.y > 0.9f), dw = s.y;
    } else {
      dy = dw = 0.0f;
    }
    if (dx + dy > 2.0f) {
      V2 a{-dx * mx + uv.x, -dx * my + uv.y}, b{dy * mx + uv.x, dy * my + uv.y};
      f32 c0 = edges(a, -1, 0).y, c1 = edges(a, 0, -1).x;
      V2 cb = edges(b, 1, 0);
      f32 c2 = cb.y, c3 = cb.x;
      V2 cc{2.0f * c0 + c1, 2.0f * c2 + c3};
      if (dz >= 0.9f) cc.x = 0.0f;
      if (dw >= 0.9f) cc.y = 0.0f;
      V2 shares = areaDiag({dx, dy}, cc);
      weights.x += shares.y, weights.y += shares.x;
    }
    return weights;
  }

  // ---- Orthogonal lines ----
  f32 searchLength(V2 e, f32 offset) const {
    const f32 sw = 66.0f, sh = 33.0f;
    V2 scale{sw * 0.5f - 1.0f, sh * -1.0f + 1.0f}, bias{sw * offset + 0.5f, sh * 1.0f - 0.5f};
    scale = {scale.x / 64.0f, scale.y / 16.0f}, bias = {bias.x / 64.0f, bias.y / 16.0f};
    return lookup_read(job.tables->search, {scale.x * e.x + bias.x, scale.y * e.y + bias.y}).x;
  }
  f32 searchXLeft(V2 uv, f32 end) const {
    V2 e{0.0f, 1.0f};
    while (uv.x > end && e.y > 0.8281f && e.x == 0.0f) {
      e = edges(uv);
      uv.x = -2.0f * mx + uv.x;
    }
    f32 offset = -(255.0f / 127.0f) * searchLength(e, 0.0f) + 3.25f;
    return mx * offset + uv.x;
  }
  f32 searchXRight(V2 uv, f32 end) const {
    V2 e{0.0f, 1.0f};
    while (uv.x < end && e.y > 0.8281f && e.x == 0.0f) {
      e = edges(uv);
      uv.x = 2.0f * mx + uv.x;
    }
    f32 offset = -(255.0f / 127.0f) * searchLength(e, 0.5f) + 3.25f;
    return -mx * offset + uv.x;
  }
  f32 searchYUp(V2 uv, f32 end) const {
    V2 e{1.0f, 0.0f};
    while (uv.y > end && e.x > 0.8281f && e.y == 0.0f) {
      e = edges(uv);
      uv.y = -2.0f * my + uv.y;
    }
    f32 offset = -(255.0f / 127.0f) * searchLength({e.y, e.x}, 0.0f) + 3.25f;
    return my * offset + uv.y;
  }
  f32 searchYDown(V2 uv, f32 end) const {
    V2 e{1.0f, 0.0f};
    while (uv.y < end && e.x > 0.8281f && e.y == 0.0f) {
      e = edges(uv);
      uv.y = 2.0f * my + uv.y;
    }
    f32 offset = -(255.0f / 127.0f) * searchLength({e.y, e.x}, 0.5f) + 3.25f;
    return -my * offset + uv.y;
  }
  // The programs' round() goes to the even neighbour at halves.
  static f32 roundEven(f32 v) { return std::nearbyint(v); }
  V2 area(V2 sqrtDist, f32 e1, f32 e2) const {
    V2 uv{kAreaMaxDistance * roundEven(4.0f * e1) + sqrtDist.x, kAreaMaxDistance * roundEven(4.0f * e2) + sqrtDist.y};
    uv = {kAreaPixelW * uv.x + 0.5f * kAreaPixelW, kAreaPixelH * uv.y + 0.5f * kAreaPixelH};
    return lookup_read(job.tables->area, uv);
  }
  static V2 cornerShares(V2 d) {
    V2 lr{d.y >= d.x ? 1.0f : 0.0f, d.x >= d.y ? 1.0f : 0.0f};
    f32 sum = lr.x + lr.y;
    return {(1.0f - kCornerRounding) * lr.x / sum, (1.0f - kCornerRounding) * lr.y / sum};
  }
  V2 horizontalWeights(V2 uv, V2 pixel) const {
    V2 off0a{-0.25f * mx + uv.x, -0.125f * my + uv.y}, off0b{1.25f * mx + uv.x, -0.125f * my + uv.y};
    f32 off1y = -0.25f * my + uv.y;
    f32 endLeft = -2.0f * 16.0f * mx + off0a.x, endRight = 2.0f * 16.0f * mx + off0b.x;
    f32 cx = searchXLeft(off0a, endLeft), cy = off1y;
    f32 e1 = edges({cx, cy}).x;
    f32 cz = searchXRight(off0b, endRight);
    V2 d{std::fabs(roundEven(mz * cx - pixel.x)), std::fabs(roundEven(mz * cz - pixel.x))};
    f32 e2 = edges({cz, cy}, 1, 0).x;
    V2 weights = area({std::sqrt(d.x), std::sqrt(d.y)}, e1, e2);
    cy = uv.y;
    V2 r = cornerShares(d);
    f32 fx = 1.0f, fy = 1.0f;
    fx -= r.x * edges({cx, cy}, 0, 1).x;
    fx -= r.y * edges({cz, cy}, 1, 1).x;
    fy -= r.x * edges({cx, cy}, 0, -2).x;
    fy -= r.y * edges({cz, cy}, 1, -2).x;
    return {weights.x * std::clamp(fx, 0.0f, 1.0f), weights.y * std::clamp(fy, 0.0f, 1.0f)};
  }
  V2 verticalWeights(V2 uv, V2 pixel) const {
    V2 off1a{-0.125f * mx + uv.x, -0.25f * my + uv.y}, off1b{-0.125f * mx + uv.x, 1.25f * my + uv.y};
    f32 off0x = -0.25f * mx + uv.x;
    f32 endUp = -2.0f * 16.0f * my + off1a.y, endDown = 2.0f * 16.0f * my + off1b.y;
    f32 cy = searchYUp(off1a, endUp), cx = off0x;
    f32 e1 = edges({cx, cy}).y;
    f32 cz = searchYDown(off1b, endDown);
    V2 d{std::fabs(roundEven(mw * cy - pixel.y)), std::fabs(roundEven(mw * cz - pixel.y))};
    f32 e2 = edges({cx, cz}, 0, 1).y;
    V2 weights = area({std::sqrt(d.x), std::sqrt(d.y)}, e1, e2);
    cx = uv.x;
    V2 r = cornerShares(d);
    f32 fx = 1.0f, fy = 1.0f;
    fx -= r.x * edges({cx, cy}, 1, 0).y;
    fx -= r.y * edges({cx, cz}, 1, 1).y;
    fy -= r.x * edges({cx, cy}, -2, 0).y;
    fy -= r.y * edges({cx, cz}, -2, 1).y;
    return {weights.x * std::clamp(fx, 0.0f, 1.0f), weights.y * std::clamp(fy, 0.0f, 1.0f)};
  }
};

inline u8 unorm8(f32 v) { return u8(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

// Weights only where there is an edge: the rest stays zero, as the cleared
// target does under the program's zero output.
void smaa_weights_band(void* user, u32 band) {
  const SmaaJob& job = *static_cast<const SmaaJob*>(user);
  const u32 w = job.width, h = job.height;
  const u32 y0 = band * job.rowsPerBand, y1 = std::min(h, y0 + job.rowsPerBand);
  WeightsPixel p{job, 1.0f / f32(w), 1.0f / f32(h), f32(w), f32(h)};
  for (u32 y = y0; y < y1; ++y) {
    const u8* e = job.edges + u64(y) * w * 2;
    u8* out = job.weights + u64(y) * w * 4;
    memset(out, 0, u64(w) * 4);
    for (u32 x = 0; x < w; ++x) {
      if (!e[2 * x] && !e[2 * x + 1]) continue;
      V2 uv{(f32(x) + 0.5f) / f32(w), (f32(y) + 0.5f) / f32(h)};
      V2 pixel{uv.x * p.mz, uv.y * p.mw};
      f32 weights[4] = {0, 0, 0, 0};
      bool left = e[2 * x];
      if (e[2 * x + 1]) {
        V2 diag = p.diagWeights(uv, {e[2 * x] / 255.0f, e[2 * x + 1] / 255.0f});
        if (diag.x == -diag.y) {
          diag = p.horizontalWeights(uv, pixel);
        } else {
          left = false;
        }
        weights[0] = diag.x, weights[1] = diag.y;
      }
      if (left) {
        V2 vertical = p.verticalWeights(uv, pixel);
        weights[2] = vertical.x, weights[3] = vertical.y;
      }
      for (u32 k = 0; k < 4; ++k) out[4 * x + k] = unorm8(weights[k]);
    }
  }
}

// Neighbourhood blending into the R8 result, then the snap of isolated
// extremes to full black or white.
void smaa_blend_band(void* user, u32 band) {
  const SmaaJob& job = *static_cast<const SmaaJob*>(user);
  const u32 w = job.width, h = job.height;
  const u32 y0 = band * job.rowsPerBand, y1 = std::min(h, y0 + job.rowsPerBand);
  // A linear read of the red channel at pixel (x, y) moved by (dx, dy), |d| <= 1.
  Texels8 image{job.image, job.channels, job.width, job.height};
  auto read = [&](u32 x, u32 y, f32 dx, f32 dy) { return linear_read(image, f32(x) + dx, f32(y) + dy, 0); };
  for (u32 y = y0; y < y1; ++y) {
    const u8* weights = job.weights + u64(y) * w * 4;
    const u8* below = job.weights + u64(std::min(y + 1, h - 1)) * w * 4;
    u8* out = job.out + u64(y) * w;
    for (u32 x = 0; x < w; ++x) {
      u32 right = std::min(x + 1, w - 1);
      u32 codes = u32(weights[4 * right + 3]) + below[4 * x + 1] + weights[4 * x] + weights[4 * x + 2];
      if (codes == 0) {
        out[x] = red_at(job, x, y);
        continue;
      }
      f32 ax = weights[4 * right + 3] / 255.0f, ay = below[4 * x + 1] / 255.0f;
      f32 aw = weights[4 * x] / 255.0f, az = weights[4 * x + 2] / 255.0f;
      // 1. Along the stronger direction; vertical wins ties.
      bool horizontal = std::max(ax, az) > std::max(ay, aw);
      f32 w0 = horizontal ? ax : ay, w1 = horizontal ? az : aw;
      f32 sum = w0 + w1;
      w0 /= sum, w1 /= sum;
      f32 colour = horizontal ? w0 * read(x, y, ax, 0.0f) + w1 * read(x, y, -az, 0.0f)
                              : w0 * read(x, y, 0.0f, ay) + w1 * read(x, y, 0.0f, -aw);
      // 2. Isolated extremes snap.
      f32 l = red_at(job, i64(x) - 1, y) / 255.0f, r = red_at(job, i64(x) + 1, y) / 255.0f;
      f32 t = red_at(job, x, i64(y) - 1) / 255.0f, b = red_at(job, x, i64(y) + 1) / 255.0f;
      f32 lowest = std::min(std::min(l, r), std::min(t, b)), highest = std::max(std::max(l, r), std::max(t, b));
      if (colour > 0.5f && colour > highest) colour = 1.0f;
      else if (colour < 0.5f && colour < lowest) colour = 0.0f;
      out[x] = unorm8(colour);
    }
  }
}

// Bands of about 64 K pixels: enough of them to keep every thread busy,
// few enough that the rows repeated at band edges cost little.
u32 band_rows(u32 width, u32 height) { return std::clamp<u32>(65536 / std::max(width, 1u), 8, std::max(height, 8u)); }

} // namespace

void image_halve(const u8* source, u32 width, u32 height, u32 channels, u8* out) {
  if (!source || !out || width == 0 || height == 0 || (channels != 1 && channels != 4)) return;
  // Page images are opaque: a blur of constant alpha gives it back, so it is not blurred.
  const bool opaque = channels == 4 && opaque_rgba(source, u64(width) * height);
  HalveJob job{source, width, height, channels, opaque ? 3u : channels, out, halved_side(width), halved_side(height), 0,
               nullptr};
  Tap* columns = static_cast<Tap*>(malloc(sizeof(Tap) * job.halfWidth));
  if (!columns) return;
  for (u32 x = 0; x < job.halfWidth; ++x) columns[x] = halving_tap(x, job.halfWidth, width);
  job.columns = columns;
  // Each result row reads about two source rows.
  job.rowsPerBand = std::max(1u, band_rows(width, height) / 2);
  jxl_shared_pool_run((job.halfHeight + job.rowsPerBand - 1) / job.rowsPerBand, halve_band, &job);
  free(columns);
}

bool image_antialias(const u8* image, u32 width, u32 height, u32 channels, u8* out) {
  if (!image || !out || width == 0 || height == 0 || (channels != 1 && channels != 4)) return false;
  const SmaaTables& tables = smaa_tables();
  if (!tables.ok) return false;
  u64 pixels = u64(width) * height;
  u8* scratch = static_cast<u8*>(malloc(pixels * 6));
  if (!scratch) return false;
  SmaaJob job{image, width, height, channels, scratch, scratch + pixels * 2, out, band_rows(width, height), &tables};
  u32 bands = (height + job.rowsPerBand - 1) / job.rowsPerBand;
  jxl_shared_pool_run(bands, smaa_edges_band, &job);
  jxl_shared_pool_run(bands, smaa_weights_band, &job);
  jxl_shared_pool_run(bands, smaa_blend_band, &job);
  free(scratch);
  return true;
}
