// Decoding one page layer's JPEG XL image for the page loader, within what a
// page may cost: the declared size is checked before any pixel is allocated,
// an image that does not decode completely is a failure, and an image larger
// than the device's largest texture or the page's share of the texture budget
// is reduced on the CPU, keeping its proportion. The page loader calls these.
#pragma once

#include "base/base.h"
#include "render/jxl.h"

// The largest image decoded at all, whatever the budget: the decoder's own
// working memory grows with the pixel count.
constexpr u64 kMaxDecodedPixels = u64(1) << 27;  // 128 Mi pixels

struct PageLimits {
  u32 maxSide;         // the device's largest 2D texture side
  u64 maxLayerBytes;   // one layer's textures with their three reduced levels
  u64 maxDecodeBytes;  // the decoded image before any reduction
};

// Bytes of a texture of this size and its three halvings (each rounding down).
u64 levelBytes(u32 width, u32 height, u32 bytesPerPixel);
// The texture size for a decoded image of width x height: its own when it
// fits, else reduced keeping its proportion. False when the image is refused
// outright (too many pixels or bytes to decode).
bool pageTextureSize(u32 width, u32 height, u32 channels, const PageLimits& limits, u32* outWidth, u32* outHeight);
// Area-averaged copy of the image at the new size, in the arena.
PageImage reduceImage(Arena* arena, const PageImage& image, u32 width, u32 height);

// Pixels in the arena at a size that fits the limits; no pixels when the
// codestream is refused, fails or ends before the image is complete.
PageImage decodePageImage(JxlContext* jxl, const void* bytes, u64 size, u32 channels, const PageLimits& limits,
                          Arena* arena);
// Gives back what the decoder keeps between images, and what the allocator
// keeps of freed memory, to the system. Run at the end of each load.
void releaseDecoderMemory(JxlContext* jxl);
