// Page images within their limits: the size decision, the CPU reduction and
// the decode that refuses before allocating and fails on a cut codestream.
#include "books/decode.h"

#include <jxl/decode.h>

#include <algorithm>
#include <cmath>
#include <malloc.h>

// ---- Sizes ----

u64 levelBytes(u32 width, u32 height, u32 bytesPerPixel) {
  u64 total = 0;
  for (u32 level = 0; level < 4; ++level) total += u64(width >> level) * (height >> level) * bytesPerPixel;
  return total;
}

// Both sides scaled so that the longer becomes longSide; the shorter never
// drops below one pixel.
static void scaleToLongSide(u32 width, u32 height, u32 longSide, u32* outWidth, u32* outHeight) {
  if (width >= height) {
    *outWidth = longSide;
    *outHeight = u32(std::max<u64>(1, u64(height) * longSide / width));
  } else {
    *outHeight = longSide;
    *outWidth = u32(std::max<u64>(1, u64(width) * longSide / height));
  }
}

bool pageTextureSize(u32 width, u32 height, u32 channels, const PageLimits& limits, u32* outWidth, u32* outHeight) {
  // 1. Refused outright: nothing to decode, or more than decoding may cost.
  u64 pixels = u64(width) * height;
  if (pixels == 0 || pixels > kMaxDecodedPixels || pixels * channels > limits.maxDecodeBytes) return false;
  // 2. The longer side within the device's limit.
  u32 longSide = std::max(width, height);
  if (limits.maxSide && longSide > limits.maxSide) longSide = limits.maxSide;
  // 3. Within the layer's share of the budget: scaled by the square root of
  //    the excess, then trimmed for the rounding of the levels.
  u32 w, h;
  scaleToLongSide(width, height, longSide, &w, &h);
  u64 cost = levelBytes(w, h, channels);
  if (cost > limits.maxLayerBytes) {
    longSide = u32(f64(longSide) * std::sqrt(f64(limits.maxLayerBytes) / f64(cost)));
    for (;;) {
      if (longSide <= 1) return false;
      scaleToLongSide(width, height, longSide, &w, &h);
      if (levelBytes(w, h, channels) <= limits.maxLayerBytes) break;
      longSide -= std::max(1u, longSide / 100);
    }
  }
  *outWidth = w;
  *outHeight = h;
  return true;
}

// ---- Reduction ----

// Each target pixel averages the source pixels whose index falls in its span;
// spans tile the source exactly, so no source pixel is lost or counted twice.
PageImage reduceImage(Arena* arena, const PageImage& image, u32 width, u32 height) {
  PageImage out{nullptr, width, height, image.channels};
  const u32 c = image.channels;
  out.pixels = static_cast<u8*>(arenaAlloc(arena, u64(width) * height * c, 1));
  u32* spanX = static_cast<u32*>(arenaAlloc(arena, (u64(width) + 1) * sizeof(u32), alignof(u32)));
  for (u32 x = 0; x <= width; ++x) spanX[x] = u32(u64(x) * image.width / width);
  for (u32 y = 0; y < height; ++y) {
    u32 y0 = u32(u64(y) * image.height / height), y1 = u32(u64(y + 1) * image.height / height);
    if (y1 == y0) y1 = y0 + 1;
    for (u32 x = 0; x < width; ++x) {
      u32 x0 = spanX[x], x1 = std::max(spanX[x + 1], x0 + 1);
      u64 sum[4] = {0, 0, 0, 0};
      for (u32 sy = y0; sy < y1; ++sy) {
        const u8* row = image.pixels + (u64(sy) * image.width + x0) * c;
        for (u32 sx = x0; sx < x1; ++sx, row += c)
          for (u32 k = 0; k < c; ++k) sum[k] += row[k];
      }
      u64 count = u64(x1 - x0) * (y1 - y0);
      u8* dst = out.pixels + (u64(y) * width + x) * c;
      for (u32 k = 0; k < c; ++k) dst[k] = u8((sum[k] + count / 2) / count);
    }
  }
  return out;
}

// ---- Decoding ----

namespace {
struct PageSize {
  const PageLimits* limits;
  u32 width, height;  // the texture size the decoded image becomes
};

bool fitsPage(u32 width, u32 height, u32 channels, void* user) {
  PageSize* size = static_cast<PageSize*>(user);
  return pageTextureSize(width, height, channels, *size->limits, &size->width, &size->height);
}
}  // namespace

PageImage decodePageImage(JxlContext* jxl, const void* bytes, u64 size, u32 channels, const PageLimits& limits,
                          Arena* arena) {
  // A refused size stops before the decoder works on pixels.
  PageSize pageSize{&limits, 0, 0};
  PageImage image = decodeJxl(jxl, bytes, size, channels, arena, fitsPage, &pageSize);
  if (!image.pixels) return {};
  // Reduced to the texture size when it is smaller.
  if (pageSize.width != image.width || pageSize.height != image.height)
    return reduceImage(arena, image, pageSize.width, pageSize.height);
  return image;
}

// Resetting the decoder drops the working buffers of the last image (about
// two bytes per pixel); the runner's threads free into heaps of their own,
// which keep what was freed until they are trimmed (bench_page_memory
// measures what stays resident).
void releaseDecoderMemory(JxlContext* jxl) {
  if (jxl->decoder) JxlDecoderReset(static_cast<JxlDecoder*>(jxl->decoder));
  malloc_trim(0);
}
