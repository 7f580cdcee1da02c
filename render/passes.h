// Image passes run on decoded images: halving (blur, then sample down to half
// size) for the reduced page levels and covers, and SMAA anti-aliasing of
// bilevel page layers. Called by the page loader, the cover worker and the
// thumbnail builder on their own contexts; intermediates go on the context's
// deferred list.
#pragma once

#include "render/resources.h"

// A texture of the same kind with half the width and height (integer halving).
// A side of 1 stays 1, so repeated halving keeps the smallest non-zero level
// instead of reaching an empty texture. Only Rgba8 and R8 are halved.
GpuTexture texture_halve(RenderResources* resources, CommandContext* context, const GpuTexture* source);
// levels[1] to levels[count - 1], each the halving of the one before: the
// reduced sizes of a page layer or a cover.
void texture_halve_levels(RenderResources* resources, CommandContext* context, GpuTexture* levels, u32 count);

// Replaces *image by an R8 texture of the same size holding the anti-aliased
// image; the old resource goes on the context's deferred list.
void texture_antialias(RenderResources* resources, CommandContext* context, GpuTexture* image);

// ---- The same passes on the CPU ----
// For a device that rasterises on the CPU (renderer_cpu_device), where these
// loops on the loader's thread (rows split over the decoders' pool) beat the
// draws. They give the levels the programs above give, within 2/255. Pixels
// are tightly packed rows of `channels` (1 or 4) bytes.

// The size of a halved side: half, rounding down, never 0.
inline u32 halved_side(u32 side) { return side > 1 ? side >> 1 : 1; }
// out receives halved_side(width) x halved_side(height) pixels of `channels`.
void image_halve(const u8* source, u32 width, u32 height, u32 channels, u8* out);
// out receives width x height R8 pixels: the anti-aliased red channel. False
// (out untouched) when the SMAA lookup images cannot be had.
bool image_antialias(const u8* image, u32 width, u32 height, u32 channels, u8* out);
