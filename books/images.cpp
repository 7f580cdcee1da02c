// Image decoders over memory, one per format, each ending in heap RGBA.
#include "books/images.h"

#include <cstdio>
#include <cstring>
#include <gif_lib.h>
#include <jxl/decode.h>
#include <spng.h>
#include <turbojpeg.h>
#include <webp/decode.h>

// ---- Helpers ----

static bool sizeAllowed(u64 width, u64 height) {
  return width > 0 && height > 0 && width * height <= kMaxImagePixels;
}

static PageImage allocRgba(u32 width, u32 height) {
  PageImage image{};
  if (!sizeAllowed(width, height)) return image;
  image.pixels = static_cast<u8*>(calloc(u64(width) * height, 4));
  if (!image.pixels) return image;
  image.width = width;
  image.height = height;
  image.channels = 4;
  return image;
}

void freeImage(PageImage* image) {
  free(image->pixels);
  *image = {};
}

ImageFormat imageFormatOf(const u8* b, u64 n) {
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageJpeg;
  if (n >= 8 && memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return ImagePng;
  if (n >= 12 && memcmp(b, "RIFF", 4) == 0 && memcmp(b + 8, "WEBP", 4) == 0) return ImageWebp;
  if (n >= 6 && (memcmp(b, "GIF87a", 6) == 0 || memcmp(b, "GIF89a", 6) == 0)) return ImageGif;
  if (n >= 2 && b[0] == 0xFF && b[1] == 0x0A) return ImageJxl;
  if (n >= 12 && memcmp(b, "\0\0\0\x0cJXL \r\n\x87\n", 12) == 0) return ImageJxl;
  return ImageUnknown;
}

// ---- JPEG ----

static PageImage decodeJpeg(const u8* bytes, u64 size) {
  PageImage image{};
  tjhandle tj = tjInitDecompress();
  if (!tj) return image;
  int w = 0, h = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(tj, bytes, size, &w, &h, &subsampling, &colourspace) == 0) {
    image = allocRgba(u32(w), u32(h));
    if (image.pixels && tjDecompress2(tj, bytes, size, image.pixels, w, 0, h, TJPF_RGBA, 0) != 0)
      freeImage(&image);
  }
  tjDestroy(tj);
  return image;
}

// ---- PNG ----

static PageImage decodePng(const u8* bytes, u64 size) {
  PageImage image{};
  spng_ctx* ctx = spng_ctx_new(0);
  if (!ctx) return image;
  spng_set_image_limits(ctx, 1u << 20, 1u << 20);
  spng_set_chunk_limits(ctx, 64u << 20, 64u << 20);
  spng_ihdr header;
  size_t outSize = 0;
  if (spng_set_png_buffer(ctx, bytes, size) == 0 && spng_get_ihdr(ctx, &header) == 0 &&
      spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &outSize) == 0) {
    image = allocRgba(header.width, header.height);
    if (image.pixels && (outSize != u64(image.width) * image.height * 4 ||
                         spng_decode_image(ctx, image.pixels, outSize, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0))
      freeImage(&image);
  }
  spng_ctx_free(ctx);
  return image;
}

// ---- WebP ----

static PageImage decodeWebp(const u8* bytes, u64 size) {
  PageImage image{};
  int w = 0, h = 0;
  if (!WebPGetInfo(bytes, size, &w, &h)) return image;
  image = allocRgba(u32(w), u32(h));
  u64 stride = u64(image.width) * 4;
  if (image.pixels && !WebPDecodeRGBAInto(bytes, size, image.pixels, stride * image.height, int(stride)))
    freeImage(&image);
  return image;
}

// ---- GIF ----

struct GifSource {
  const u8* bytes;
  u64 size, at;
};

static int readGifBytes(GifFileType* gif, GifByteType* out, int wanted) {
  GifSource* source = static_cast<GifSource*>(gif->UserData);
  u64 left = source->size - source->at;
  u64 n = u64(wanted) < left ? u64(wanted) : left;
  memcpy(out, source->bytes + source->at, n);
  source->at += n;
  return int(n);
}

// The first frame over a transparent canvas of the screen's size.
static void paintGifFrame(PageImage* image, GifFileType* gif) {
  const SavedImage& frame = gif->SavedImages[0];
  const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
  if (!map || !frame.RasterBits) return;
  GraphicsControlBlock control{};
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  DGifSavedExtensionToGCB(gif, 0, &control);
  const GifImageDesc& d = frame.ImageDesc;
  for (i64 row = 0; row < d.Height; ++row) {
    for (i64 col = 0; col < d.Width; ++col) {
      i64 x = d.Left + col, y = d.Top + row;
      if (x < 0 || y < 0 || x >= i64(image->width) || y >= i64(image->height)) continue;
      int index = frame.RasterBits[row * d.Width + col];
      if (index == control.TransparentColor || index >= map->ColorCount) continue;
      u8* p = image->pixels + (u64(y) * image->width + u64(x)) * 4;
      p[0] = map->Colors[index].Red;
      p[1] = map->Colors[index].Green;
      p[2] = map->Colors[index].Blue;
      p[3] = 255;
    }
  }
}

static PageImage decodeGif(const u8* bytes, u64 size) {
  PageImage image{};
  GifSource source{bytes, size, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, readGifBytes, &error);
  if (!gif) return image;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
    image = allocRgba(u32(gif->SWidth), u32(gif->SHeight));
    if (image.pixels) paintGifFrame(&image, gif);
  }
  DGifCloseFile(gif, &error);
  return image;
}

// ---- JPEG XL ----

static PageImage decodeJxlRgba(const u8* bytes, u64 size) {
  PageImage image{};
  JxlDecoder* dec = JxlDecoderCreate(nullptr);
  if (!dec) return image;
  JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
  JxlDecoderSetInput(dec, bytes, size);
  JxlDecoderCloseInput(dec);
  bool done = false, failed = false;
  while (!done && !failed) {
    JxlDecoderStatus status = JxlDecoderProcessInput(dec);
    if (status == JXL_DEC_BASIC_INFO) {
      JxlBasicInfo info;
      failed = JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS;
      if (!failed) image = allocRgba(info.xsize, info.ysize);
      failed = failed || !image.pixels;
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      size_t need = 0;
      u64 have = u64(image.width) * image.height * 4;
      failed = JxlDecoderImageOutBufferSize(dec, &format, &need) != JXL_DEC_SUCCESS || need != have ||
               JxlDecoderSetImageOutBuffer(dec, &format, image.pixels, have) != JXL_DEC_SUCCESS;
    } else if (status == JXL_DEC_FULL_IMAGE) {
      done = true;
    } else {
      failed = true;
    }
  }
  JxlDecoderDestroy(dec);
  if (failed) freeImage(&image);
  return image;
}

// ---- Entry points ----

PageImage decodeImage(const u8* bytes, u64 size) {
  if (!bytes) return {};
  switch (imageFormatOf(bytes, size)) {
    case ImageJpeg: return decodeJpeg(bytes, size);
    case ImagePng: return decodePng(bytes, size);
    case ImageWebp: return decodeWebp(bytes, size);
    case ImageGif: return decodeGif(bytes, size);
    case ImageJxl: return decodeJxlRgba(bytes, size);
    case ImageUnknown: break;
  }
  return {};
}

// ---- Measuring ----

static bool measureJpeg(const u8* bytes, u64 size, int* w, int* h) {
  tjhandle tj = tjInitDecompress();
  int subsampling = 0, colourspace = 0;
  bool ok = tj && tjDecompressHeader3(tj, bytes, size, w, h, &subsampling, &colourspace) == 0;
  if (tj) tjDestroy(tj);
  return ok;
}

static bool measurePng(const u8* bytes, u64 size, int* w, int* h) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_ihdr header;
  bool ok = ctx && spng_set_png_buffer(ctx, bytes, size) == 0 && spng_get_ihdr(ctx, &header) == 0;
  if (ok) *w = int(header.width), *h = int(header.height);
  spng_ctx_free(ctx);
  return ok;
}

static bool measureGif(const u8* bytes, u64 size, int* w, int* h) {
  GifSource source{bytes, size, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, readGifBytes, &error);
  if (!gif) return false;
  *w = gif->SWidth, *h = gif->SHeight;
  DGifCloseFile(gif, &error);
  return true;
}

static bool measureJxl(const u8* bytes, u64 size, int* w, int* h) {
  JxlDecoder* dec = JxlDecoderCreate(nullptr);
  if (!dec) return false;
  JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO);
  JxlDecoderSetInput(dec, bytes, size);
  JxlDecoderCloseInput(dec);
  JxlBasicInfo info;
  bool ok = JxlDecoderProcessInput(dec) == JXL_DEC_BASIC_INFO && JxlDecoderGetBasicInfo(dec, &info) == JXL_DEC_SUCCESS;
  if (ok) *w = int(info.xsize), *h = int(info.ysize);
  JxlDecoderDestroy(dec);
  return ok;
}

bool measureImage(const u8* bytes, u64 size, u32* width, u32* height) {
  int w = 0, h = 0;
  bool ok = false;
  switch (bytes ? imageFormatOf(bytes, size) : ImageUnknown) {
    case ImageJpeg: ok = measureJpeg(bytes, size, &w, &h); break;
    case ImagePng: ok = measurePng(bytes, size, &w, &h); break;
    case ImageWebp: ok = WebPGetInfo(bytes, size, &w, &h) != 0; break;
    case ImageGif: ok = measureGif(bytes, size, &w, &h); break;
    case ImageJxl: ok = measureJxl(bytes, size, &w, &h); break;
    case ImageUnknown: break;
  }
  ok = ok && w > 0 && h > 0;
  *width = ok ? u32(w) : 0;
  *height = ok ? u32(h) : 0;
  return ok;
}

// ---- Files ----

u8* readWholeFile(const char* path, u64* size) {
  *size = 0;
  FILE* file = fopen(path, "rb");
  if (!file) return nullptr;
  u8* bytes = nullptr;
  if (fseeko(file, 0, SEEK_END) == 0) {
    off_t length = ftello(file);
    if (length >= 0 && fseeko(file, 0, SEEK_SET) == 0) {
      bytes = static_cast<u8*>(malloc(u64(length) + 1));
      if (bytes && fread(bytes, 1, u64(length), file) == u64(length)) *size = u64(length);
      else { free(bytes); bytes = nullptr; }
    }
  }
  fclose(file);
  return bytes;
}

PageImage decodeImageFile(const char* path) {
  u64 size = 0;
  u8* bytes = readWholeFile(path, &size);
  PageImage image = decodeImage(bytes, size);
  free(bytes);
  return image;
}
