// JPEG XL decoding: one decoder per decoding thread (JxlContext), all of them
// sharing one thread pool, and decodeJxl, the one loop that turns a whole
// codestream into 8-bit pixels. Used for the built-in images at start-up, by
// the page loader and by the decoders of books' images.
#pragma once

#include "base/base.h"

// Memory of the caller's for the next images' pixels: allocate returns room
// for width x height x channels bytes, or null to use the arena or the heap
// as usual. What it returns belongs to the caller, decoded or not. The page
// loader hands out upload memory this way, so that a page is decoded where
// the copy to the device reads it.
struct JxlPixelSink {
  u8* (*allocate)(void* user, u32 width, u32 height, u32 channels);
  void* user;
};

struct JxlContext {
  void* decoder;  // JxlDecoder*; its parallel work goes to the shared pool
  JxlPixelSink sink;  // none unless set
};

JxlContext jxl_context_create();
// Hands a decoder's parallel work to the process's one pool (as many threads
// as the machine has cores, at most 6), made on first use and kept until the
// process ends. Decoders on different threads take turns at the pool.
void jxl_shared_runner_use(void* decoder);
// Runs job(user, i) for every i below count on the same pool, in turn with the
// decoders, and returns when all are done (on the calling thread alone when
// there is no pool). The image passes split their rows this way. The pool's
// threads lower their priority to the caller's when it is lower, and keep it.
void jxl_shared_pool_run(u32 count, void (*job)(void* user, u32 index), void* user);
void jxl_context_destroy(JxlContext* context);
// Decides from the upright size a codestream declares whether to decode it at
// all; nothing is allocated for a size it refuses.
using JxlSizeCheck = bool (*)(u32 width, u32 height, u32 channels, void* user);
// Upright pixels from the context's sink when it gives memory, else from the
// arena, or zero-filled from the heap (the caller frees them) when arena is null. No pixels at all (and nothing left on the
// heap) unless the whole image decoded: a cut or broken codestream, a refused
// size or channels other than 1 and 4 give an empty image. Without a check,
// sizes beyond any texture the device takes are refused.
PageImage decodeJxl(JxlContext* context, const void* bytes, u64 size, u32 channels, Arena* arena,
                    JxlSizeCheck check = nullptr, void* user = nullptr);
