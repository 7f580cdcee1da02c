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

PageImage decodePageImage(JxlContext* jxl, const void* bytes, u64 size, u32 channels, const PageLimits& limits,
                          Arena* arena) {
  // 1. Decoder, runner, events and format, the whole codestream at once.
  PageImage image{};
  JxlDecoder* decoder = static_cast<JxlDecoder*>(jxl->decoder);
  if (!decoder || !bytes || (channels != 1 && channels != 4)) return image;
  JxlDecoderReset(decoder);
  jxlUseSharedRunner(decoder);
  JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE);
  JxlPixelFormat format{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  JxlDecoderSetInput(decoder, static_cast<const u8*>(bytes), size);
  JxlDecoderCloseInput(decoder);

  // 2. Until the full image; a refused size stops before the decoder works on
  //    pixels, and only a full image counts.
  u32 width = 0, height = 0;
  bool complete = false;
  for (bool going = true; going;) {
    JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
    if (status == JXL_DEC_BASIC_INFO) {
      JxlBasicInfo info{};
      going = JxlDecoderGetBasicInfo(decoder, &info) == JXL_DEC_SUCCESS &&
              pageTextureSize(info.xsize, info.ysize, channels, limits, &width, &height);
      image.width = info.xsize;
      image.height = info.ysize;
    } else if (status == JXL_DEC_COLOR_ENCODING) {
      size_t profile = 0;
      going = JxlDecoderGetICCProfileSize(decoder, &format, JXL_COLOR_PROFILE_TARGET_DATA, &profile) == JXL_DEC_SUCCESS;
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      size_t bufferSize = 0;
      going = JxlDecoderImageOutBufferSize(decoder, &format, &bufferSize) == JXL_DEC_SUCCESS &&
              bufferSize == u64(image.width) * image.height * channels && width != 0;
      if (going) {
        image.pixels = static_cast<u8*>(arenaAlloc(arena, bufferSize, 1));
        image.channels = channels;
        going = JxlDecoderSetImageOutBuffer(decoder, &format, image.pixels, bufferSize) == JXL_DEC_SUCCESS;
      }
    } else {
      complete = status == JXL_DEC_FULL_IMAGE && image.pixels;
      going = false;
    }
  }
  JxlDecoderReleaseInput(decoder);
  if (!complete) return {};

  // 3. Reduced to the texture size when it is smaller.
  if (width != image.width || height != image.height) return reduceImage(arena, image, width, height);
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
