// BMP (read here: the format is a header and rows), TIFF through libtiff and
// AVIF through libavif, each from memory to upright heap RGBA.
#include "books/image_codecs.h"

#include "books/images.h"

#include <avif/avif.h>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <tiffio.h>

// ---- Helpers ----

static PageImage allocPixels(u64 width, u64 height) {
  PageImage image{};
  if (width == 0 || height == 0 || width * height > kMaxImagePixels) return image;
  image.pixels = static_cast<u8*>(calloc(width * height, 4));
  if (!image.pixels) return image;
  image.width = u32(width), image.height = u32(height), image.channels = 4;
  return image;
}

static u32 le16(const u8* p) { return u32(p[0]) | u32(p[1]) << 8; }
static u32 le32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
static u32 be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | u32(p[3]); }

// ---- BMP ----

bool isBmp(const u8* b, u64 n) {
  if (n < 18 || b[0] != 'B' || b[1] != 'M') return false;
  u32 header = le32(b + 14);
  return header == 12 || header == 40 || header == 52 || header == 56 || header == 64 || header == 108 || header == 124;
}

namespace {

enum : u32 { kBmpRgb = 0, kBmpBitfields = 3, kBmpAlphaBitfields = 6 };

struct BmpHeader {
  u64 width, height;
  bool topDown;
  u32 bits, compression;
  u32 masks[4];         // red, green, blue, alpha (0: opaque)
  u32 paletteAt, paletteEntries, paletteEntrySize;
  u32 pixelsAt;
};

bool readBmpHeader(const u8* b, u64 n, BmpHeader* h) {
  *h = {};
  if (!isBmp(b, n)) return false;
  u32 size = le32(b + 14);
  if (n < 14 + u64(size)) return false;
  const u8* d = b + 14;
  h->pixelsAt = le32(b + 10);
  if (size == 12) {
    h->width = le16(d + 4), h->height = le16(d + 6), h->bits = le16(d + 10);
    h->paletteEntrySize = 3;
  } else {
    i32 w = i32(le32(d + 4)), ht = i32(le32(d + 8));
    if (w <= 0 || ht == 0 || ht == INT32_MIN) return false;
    h->width = u64(w);
    h->topDown = ht < 0;
    h->height = u64(ht < 0 ? -i64(ht) : i64(ht));
    h->bits = le16(d + 14), h->compression = le32(d + 16);
    h->paletteEntries = le32(d + 32);
    h->paletteEntrySize = 4;
    // Masks follow a 40-byte header, or sit inside a longer one.
    u32 maskCount = h->compression == kBmpAlphaBitfields || size >= 56 ? 4 : 3;
    if (h->compression == kBmpBitfields || h->compression == kBmpAlphaBitfields) {
      if (n < 14 + 40 + 4 * u64(maskCount)) return false;
      for (u32 i = 0; i < maskCount; ++i) h->masks[i] = le32(d + 40 + 4 * i);
    }
  }
  h->paletteAt = 14 + size + (size == 40 && h->compression == kBmpBitfields ? 12 : 0) +
                 (size == 40 && h->compression == kBmpAlphaBitfields ? 16 : 0);
  if (h->bits <= 8) {
    u32 most = 1u << h->bits;
    if (h->paletteEntries == 0 || h->paletteEntries > most) h->paletteEntries = most;
  }
  bool bitsKnown = h->bits == 1 || h->bits == 4 || h->bits == 8 || h->bits == 16 || h->bits == 24 || h->bits == 32;
  bool compressionKnown = h->compression == kBmpRgb ||
                          ((h->compression == kBmpBitfields || h->compression == kBmpAlphaBitfields) &&
                           (h->bits == 16 || h->bits == 32));
  return bitsKnown && compressionKnown && h->width > 0 && h->height > 0;
}

// A masked channel scaled to 8 bits; a mask of 0 reads as full.
u8 maskedChannel(u32 value, u32 mask) {
  if (!mask) return 255;
  u32 shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  u32 bits = 0;
  while (shift + bits < 32 && ((mask >> (shift + bits)) & 1)) ++bits;
  u64 v = (value & mask) >> shift, most = (u64(1) << bits) - 1;
  return u8((v * 255 + most / 2) / most);
}

}  // namespace

bool measureBmp(const u8* bytes, u64 size, u32* width, u32* height) {
  BmpHeader h;
  if (!readBmpHeader(bytes, size, &h) || h.width > 0xFFFFFFFFu || h.height > 0xFFFFFFFFu) return false;
  *width = u32(h.width), *height = u32(h.height);
  return true;
}

PageImage decodeBmp(const u8* b, u64 n) {
  BmpHeader h;
  if (!readBmpHeader(b, n, &h)) return {};
  // Every row must be in the file before anything is allocated for it.
  u64 stride = (h.width * h.bits + 31) / 32 * 4;
  if (h.height > kMaxImagePixels || h.pixelsAt > n || stride * h.height > n - h.pixelsAt) return {};
  if (h.bits <= 8 && u64(h.paletteAt) + u64(h.paletteEntries) * h.paletteEntrySize > n) return {};
  if ((h.bits == 16 || h.bits == 32) && h.compression == kBmpRgb) {
    // Without masks: 5-5-5 or 8-8-8, and a fourth byte writers leave at zero
    // as often as they fill it: opaque.
    h.masks[0] = h.bits == 16 ? 0x7C00 : 0xFF0000, h.masks[1] = h.bits == 16 ? 0x03E0 : 0xFF00;
    h.masks[2] = h.bits == 16 ? 0x001F : 0xFF, h.masks[3] = 0;
  }
  PageImage image = allocPixels(h.width, h.height);
  if (!image.pixels) return image;
  for (u64 y = 0; y < h.height; ++y) {
    const u8* row = b + h.pixelsAt + stride * (h.topDown ? y : h.height - 1 - y);
    u8* out = image.pixels + y * h.width * 4;
    for (u64 x = 0; x < h.width; ++x, out += 4) {
      if (h.bits <= 8) {
        // Pixels of fewer bits are packed from the high bits of each byte.
        const u64 bit = x * h.bits;
        u32 index = (row[bit / 8] >> (8 - h.bits - bit % 8)) & ((1u << h.bits) - 1);
        if (index >= h.paletteEntries) index = 0;
        const u8* entry = b + h.paletteAt + u64(index) * h.paletteEntrySize;
        out[0] = entry[2], out[1] = entry[1], out[2] = entry[0], out[3] = 255;
      } else if (h.bits == 24) {
        out[0] = row[3 * x + 2], out[1] = row[3 * x + 1], out[2] = row[3 * x], out[3] = 255;
      } else {
        u32 value = h.bits == 16 ? le16(row + 2 * x) : le32(row + 4 * x);
        for (u32 c = 0; c < 4; ++c) out[c] = maskedChannel(value, h.masks[c]);
      }
    }
  }
  return image;
}

// ---- TIFF ----

bool isTiff(const u8* b, u64 n) {
  return n >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                    (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42));
}

namespace {

struct TiffSource {
  const u8* bytes;
  u64 size, at;
};

tmsize_t tiffRead(thandle_t handle, void* out, tmsize_t wanted) {
  TiffSource* s = static_cast<TiffSource*>(handle);
  if (wanted < 0 || s->at >= s->size) return 0;
  u64 n = u64(wanted) < s->size - s->at ? u64(wanted) : s->size - s->at;
  memcpy(out, s->bytes + s->at, n);
  s->at += n;
  return tmsize_t(n);
}

tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return 0; }

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
  TiffSource* s = static_cast<TiffSource*>(handle);
  u64 base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->size : 0;
  s->at = base + offset;
  return s->at;
}

int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->size; }

// The library's own reports go to stderr unless silenced; a page that fails
// says so on the page instead.
TIFF* openTiff(TiffSource* source) {
  static std::once_flag silenced;
  std::call_once(silenced, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  return TIFFClientOpen("page", "rm", source, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, nullptr, nullptr);
}

}  // namespace

bool measureTiff(const u8* bytes, u64 size, u32* width, u32* height) {
  TiffSource source{bytes, size, 0};
  TIFF* tif = isTiff(bytes, size) ? openTiff(&source) : nullptr;
  if (!tif) return false;
  uint32_t w = 0, h = 0;
  bool ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) == 1 && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) == 1;
  TIFFClose(tif);
  *width = w, *height = h;
  return ok && w > 0 && h > 0;
}

// The first directory, through the library's RGBA reader: every photometric
// kind, bit depth and compression it knows, upright.
PageImage decodeTiff(const u8* bytes, u64 size) {
  TiffSource source{bytes, size, 0};
  TIFF* tif = isTiff(bytes, size) ? openTiff(&source) : nullptr;
  if (!tif) return {};
  uint32_t w = 0, h = 0;
  PageImage image{};
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) == 1 && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) == 1)
    image = allocPixels(w, h);
  // Pixels come as 32-bit values with red in the lowest byte: RGBA in memory
  // on this little-endian platform.
  if (image.pixels &&
      !TIFFReadRGBAImageOriented(tif, w, h, reinterpret_cast<uint32_t*>(image.pixels), ORIENTATION_TOPLEFT, 0))
    freeImage(&image);
  TIFFClose(tif);
  return image;
}

// ---- AVIF ----

// An ISO media file whose "ftyp" box names the AVIF brand, as its major
// brand or among the compatible ones.
bool isAvif(const u8* b, u64 n) {
  if (n < 16 || memcmp(b + 4, "ftyp", 4) != 0) return false;
  u64 boxSize = be32(b);
  if (boxSize < 16) return false;
  u64 end = boxSize < n ? boxSize : n;
  if (memcmp(b + 8, "avif", 4) == 0 || memcmp(b + 8, "avis", 4) == 0) return true;
  for (u64 at = 16; at + 4 <= end; at += 4)
    if (memcmp(b + at, "avif", 4) == 0 || memcmp(b + at, "avis", 4) == 0) return true;
  return false;
}

static avifDecoder* openAvif(const u8* bytes, u64 size) {
  avifDecoder* decoder = avifDecoderCreate();
  if (!decoder) return nullptr;
  decoder->imageSizeLimit = u32(kMaxImagePixels);
  decoder->maxThreads = 2;
  if (avifDecoderSetIOMemory(decoder, bytes, size) != AVIF_RESULT_OK || avifDecoderParse(decoder) != AVIF_RESULT_OK) {
    avifDecoderDestroy(decoder);
    return nullptr;
  }
  return decoder;
}

// The size in the first "ispe" property box, for a file cut short before the
// library can parse it (its image data follows the metadata).
static bool ispeSize(const u8* b, u64 n, u32* width, u32* height) {
  for (u64 at = 4; at + 16 <= n; ++at) {
    if (memcmp(b + at, "ispe", 4) != 0) continue;
    *width = be32(b + at + 8), *height = be32(b + at + 12);
    return *width > 0 && *height > 0;
  }
  return false;
}

bool measureAvif(const u8* bytes, u64 size, u32* width, u32* height) {
  if (!isAvif(bytes, size)) return false;
  avifDecoder* decoder = openAvif(bytes, size);
  if (!decoder) return ispeSize(bytes, size, width, height);
  *width = decoder->image->width, *height = decoder->image->height;
  avifDecoderDestroy(decoder);
  return *width > 0 && *height > 0;
}

// The first frame, converted to 8-bit RGBA by the library.
PageImage decodeAvif(const u8* bytes, u64 size) {
  avifDecoder* decoder = isAvif(bytes, size) ? openAvif(bytes, size) : nullptr;
  if (!decoder) return {};
  PageImage image{};
  if (avifDecoderNextImage(decoder) == AVIF_RESULT_OK)
    image = allocPixels(decoder->image->width, decoder->image->height);
  if (image.pixels) {
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, decoder->image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    rgb.pixels = image.pixels;
    rgb.rowBytes = image.width * 4;
    if (avifImageYUVToRGB(decoder->image, &rgb) != AVIF_RESULT_OK) freeImage(&image);
  }
  avifDecoderDestroy(decoder);
  return image;
}
