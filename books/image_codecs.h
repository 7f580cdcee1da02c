// The decoders of the less common page formats (BMP, TIFF, AVIF), kept apart
// from books/images.cpp, which chooses among all formats and is their only
// caller. Each returns upright heap RGBA (freeImage) or an empty image.
#pragma once

#include "base/base.h"

bool isBmp(const u8* bytes, u64 size);
bool isTiff(const u8* bytes, u64 size);
bool isAvif(const u8* bytes, u64 size);

PageImage decodeBmp(const u8* bytes, u64 size);
PageImage decodeTiff(const u8* bytes, u64 size);
PageImage decodeAvif(const u8* bytes, u64 size);

// The size from the first bytes of the file where they hold it. A TIFF's
// directory may lie anywhere, so a TIFF cut short may not measure.
bool measureBmp(const u8* bytes, u64 size, u32* width, u32* height);
bool measureTiff(const u8* bytes, u64 size, u32* width, u32* height);
bool measureAvif(const u8* bytes, u64 size, u32* width, u32* height);
