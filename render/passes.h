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
