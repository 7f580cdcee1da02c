// Decoding page images of the common formats (JPEG, PNG, WebP, GIF, JPEG XL)
// to 8-bit RGBA pixels on the heap. Used by the container writer tool and by
// the cbz reader; the format is recognised from the bytes, not the name.
#pragma once

#include "app/base.h"
#include "render/jxl.h"  // PageImage, the decoded-pixels record every decoder returns

// Larger images are refused rather than decoded (about 1 GB of RGBA).
constexpr u64 kMaxImagePixels = u64(1) << 28;

enum ImageFormat : u32 { ImageUnknown = 0, ImageJpeg, ImagePng, ImageWebp, ImageGif, ImageJxl };

ImageFormat imageFormatOf(const u8* bytes, u64 size);
// 4-channel pixels on the heap (free with freeImage); empty when anything fails.
PageImage decodeImage(const u8* bytes, u64 size);
PageImage decodeImageFile(const char* path);
// Width and height from the image's header without decoding its pixels.
bool measureImage(const u8* bytes, u64 size, u32* width, u32* height);
void freeImage(PageImage* image);

// The whole file on the heap (free()); null when it cannot be read.
u8* readWholeFile(const char* path, u64* size);
