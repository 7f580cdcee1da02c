// Decoding page images of the common formats (JPEG, PNG, WebP, GIF, JPEG XL,
// BMP, TIFF, AVIF) to upright 8-bit RGBA pixels on the heap, and the natural
// order in which a folder's or an archive's images become pages. Used by the
// container writer tool and by the archive readers; the format is recognised
// from the bytes, not the name. Every size is checked before anything is
// allocated for it.
#pragma once

#include "base/base.h"

// Larger images are refused rather than decoded (about 1 GB of RGBA).
constexpr u64 kMaxImagePixels = u64(1) << 28;
// The most memory one decode may take at its peak, the decoder's own buffers
// included. Three decodes can run at once (pages, covers, thumbnails), and
// with the program itself they stay within the page budget of 1 GB. An
// image whose decode would take more is refused before anything is allocated.
constexpr u64 kMaxDecodeBytes = u64(256) << 20;

enum ImageFormat : u32 {
  ImageUnknown = 0, ImageJpeg, ImagePng, ImageWebp, ImageGif, ImageJxl, ImageBmp, ImageTiff, ImageAvif
};

// What the header tells without decoding the pixels.
struct ImageInfo {
  ImageFormat format;
  u32 width, height;    // upright, after the orientation is applied
  u32 orientation;      // EXIF orientation 1..8; 1 when the image has none
  u32 jpegComponents;   // JPEG only: 1 grey, 3 colour, 4 CMYK or YCCK
};

ImageFormat imageFormatOf(const u8* bytes, u64 size);
// False when the header cannot be read; the size may still be over kMaxImagePixels.
bool readImageInfo(const u8* bytes, u64 size, ImageInfo* info);
// Upright width and height from the image's header.
bool measureImage(const u8* bytes, u64 size, u32* width, u32* height);

// Upright 4-channel pixels on the heap (free with freeImage); empty when
// anything fails. Animated images give their first frame; CMYK is converted.
PageImage decodeImage(const u8* bytes, u64 size);
// The same, reduced while decoding so that the longer side is at most
// maxSide (0: no limit); the proportion is kept.
PageImage decodeImageReduced(const u8* bytes, u64 size, u32 maxSide);
// What decoding the image reduced to maxSide would take at its peak, from its
// header alone; ~0 when the header cannot be read.
u64 decodePeakBytes(const u8* bytes, u64 size, u32 maxSide);
PageImage decodeImageFile(const char* path);
void freeImage(PageImage* image);

// Area average of an RGBA image to a size no larger than its own (heap).
PageImage reduceImage(const PageImage& image, u32 width, u32 height);
// Composites RGBA onto white paper in place; every pixel ends opaque.
void flattenOntoWhite(PageImage* image);

// Page order of names: runs of digits compare by value ("2" before "10"),
// everything else byte by byte; names equal that way fall back to bytes.
int compareNames(const char* a, const char* b);

// The whole file on the heap (free()); null when it cannot be read.
u8* readWholeFile(const char* path, u64* size);
