// JPEG XL decoding: one decoder per decoding thread (JxlContext), all of them
// sharing one thread pool, and decodeJxl that turns a whole codestream into
// 8-bit pixels. Used for the built-in images at start-up and by the page
// loader, the thumbnail builder and the cover worker.
#pragma once

#include "base/base.h"

struct JxlContext {
  void* decoder;  // JxlDecoder*; its parallel work goes to the shared pool
};

// Decoded pixels: rows top to bottom, tightly packed, channels bytes each.
struct PageImage {
  u8* pixels;  // null when decoding failed before the output buffer was set up
  u32 width, height;
  u32 channels;  // 1 (grey) or 4 (RGBA)
};

JxlContext jxlContextCreate();
// Hands a decoder's parallel work to the process's one pool (as many threads
// as the machine has cores, at most 6), made on first use and kept until the
// process ends. Decoders on different threads take turns at the pool.
void jxlUseSharedRunner(void* decoder);
void jxlContextDestroy(JxlContext* context);
// Pixels come from the arena, or zero-filled from the heap (the caller frees
// them) when arena is null.
PageImage decodeJxl(JxlContext* context, const void* bytes, u64 size, u32 channels, Arena* arena);
