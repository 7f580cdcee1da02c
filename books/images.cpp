// Image decoders over memory, one per format, each ending in upright heap
// RGBA; the reduction they share; the natural name order.
#include "books/images.h"

#include "books/image_codecs.h"
#include "render/jxl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gif_lib.h>
#include <jxl/decode.h>
#include <spng.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>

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
  if (!b) return ImageUnknown;
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageJpeg;
  if (n >= 8 && memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return ImagePng;
  if (n >= 12 && memcmp(b, "RIFF", 4) == 0 && memcmp(b + 8, "WEBP", 4) == 0) return ImageWebp;
  if (n >= 6 && (memcmp(b, "GIF87a", 6) == 0 || memcmp(b, "GIF89a", 6) == 0)) return ImageGif;
  if (n >= 2 && b[0] == 0xFF && b[1] == 0x0A) return ImageJxl;
  if (n >= 12 && memcmp(b, "\0\0\0\x0cJXL \r\n\x87\n", 12) == 0) return ImageJxl;
  if (isBmp(b, n)) return ImageBmp;
  if (isTiff(b, n)) return ImageTiff;
  if (isAvif(b, n)) return ImageAvif;
  return ImageUnknown;
}

// The size an image of (width, height) is reduced to so that its longer side
// is at most maxSide; never larger than it was, never zero.
static void reducedSize(u32 width, u32 height, u32 maxSide, u32* outWidth, u32* outHeight) {
  u32 longer = width > height ? width : height;
  *outWidth = width, *outHeight = height;
  if (maxSide == 0 || longer <= maxSide) return;
  *outWidth = u32((u64(width) * maxSide + longer / 2) / longer);
  *outHeight = u32((u64(height) * maxSide + longer / 2) / longer);
  if (*outWidth == 0) *outWidth = 1;
  if (*outHeight == 0) *outHeight = 1;
}

// ---- Reduction ----

// Area average fed one source row at a time, so that a large image never
// needs to be held whole: each target pixel is the mean of the source pixels
// whose integer range maps onto it (the ranges tile the source exactly).
struct RowReducer {
  PageImage out;
  u32 fromWidth, fromHeight;
  u32* columnStart;  // out.width + 1 source column bounds
  u64* sums;         // out.width x 4 running sums of the current target row
  u32 fromRow, toRow;
};

static u32 rangeStart(u32 i, u32 from, u32 to) { return u32(u64(i) * from / to); }

static bool beginReducer(RowReducer* r, u32 fromWidth, u32 fromHeight, u32 toWidth, u32 toHeight) {
  *r = {};
  if (toWidth > fromWidth || toHeight > fromHeight) return false;
  r->out = allocRgba(toWidth, toHeight);
  r->columnStart = static_cast<u32*>(malloc((u64(toWidth) + 1) * sizeof(u32)));
  r->sums = static_cast<u64*>(calloc(u64(toWidth) * 4, sizeof(u64)));
  if (!r->out.pixels || !r->columnStart || !r->sums) return false;
  for (u32 x = 0; x <= toWidth; ++x) r->columnStart[x] = rangeStart(x, fromWidth, toWidth);
  r->fromWidth = fromWidth, r->fromHeight = fromHeight;
  return true;
}

static void reducerTakeRow(RowReducer* r, const u8* row) {
  if (r->toRow >= r->out.height) return;
  for (u32 x = 0; x < r->out.width; ++x) {
    u64* sum = r->sums + 4 * u64(x);
    for (u32 sx = r->columnStart[x]; sx < r->columnStart[x + 1]; ++sx)
      for (u32 c = 0; c < 4; ++c) sum[c] += row[4 * u64(sx) + c];
  }
  ++r->fromRow;
  if (r->fromRow < rangeStart(r->toRow + 1, r->fromHeight, r->out.height)) return;
  // The target row is complete.
  u64 rows = r->fromRow - rangeStart(r->toRow, r->fromHeight, r->out.height);
  u8* out = r->out.pixels + u64(r->toRow) * r->out.width * 4;
  for (u32 x = 0; x < r->out.width; ++x) {
    u64 n = rows * (r->columnStart[x + 1] - r->columnStart[x]);
    for (u32 c = 0; c < 4; ++c) out[4 * u64(x) + c] = u8((r->sums[4 * u64(x) + c] + n / 2) / n);
  }
  memset(r->sums, 0, u64(r->out.width) * 4 * sizeof(u64));
  ++r->toRow;
}

// The reduced image when every row arrived; empty otherwise.
static PageImage endReducer(RowReducer* r, bool complete) {
  free(r->columnStart);
  free(r->sums);
  if (!complete || r->toRow != r->out.height) freeImage(&r->out);
  return r->out;
}

PageImage reduceImage(const PageImage& image, u32 width, u32 height) {
  RowReducer r{};
  bool ok = image.pixels && image.channels == 4 && beginReducer(&r, image.width, image.height, width, height);
  if (!ok) return endReducer(&r, false);
  for (u32 y = 0; y < image.height; ++y) reducerTakeRow(&r, image.pixels + u64(y) * image.width * 4);
  return endReducer(&r, true);
}

// Takes ownership of a full decode and returns it reduced to maxSide.
static PageImage reducedTo(PageImage image, u32 maxSide) {
  u32 w, h;
  reducedSize(image.width, image.height, maxSide, &w, &h);
  if (!image.pixels || (w == image.width && h == image.height)) return image;
  PageImage reduced = reduceImage(image, w, h);
  freeImage(&image);
  return reduced;
}

void flattenOntoWhite(PageImage* image) {
  if (image->channels != 4) return;
  u64 count = u64(image->width) * image->height;
  for (u64 i = 0; i < count; ++i) {
    u8* p = image->pixels + 4 * i;
    u32 a = p[3];
    for (u32 c = 0; c < 3; ++c) p[c] = u8((p[c] * a + 255 * (255 - a) + 127) / 255);
    p[3] = 255;
  }
}

// ---- Orientation ----

// Source pixel shown at upright (x, y) for each EXIF orientation; the
// upright size is the stored one turned for orientations 5 to 8.
static PageImage orientImage(PageImage image, u32 orientation) {
  if (!image.pixels || orientation < 2 || orientation > 8) return image;
  u32 w = image.width, h = image.height;
  bool turned = orientation >= 5;
  PageImage out = allocRgba(turned ? h : w, turned ? w : h);
  if (!out.pixels) {
    freeImage(&image);
    return out;
  }
  const u32* from = reinterpret_cast<const u32*>(image.pixels);
  u32* to = reinterpret_cast<u32*>(out.pixels);
  for (u32 y = 0; y < out.height; ++y) {
    for (u32 x = 0; x < out.width; ++x) {
      u32 sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
      }
      to[u64(y) * out.width + x] = from[u64(sy) * w + sx];
    }
  }
  freeImage(&image);
  return out;
}

// Orientation tag (0x0112) of the first image directory of a TIFF-structured
// EXIF block; 1 when it is absent or the block is damaged.
static u32 exifOrientation(const u8* t, u64 n) {
  if (n < 8) return 1;
  bool little = t[0] == 'I' && t[1] == 'I';
  if (!little && !(t[0] == 'M' && t[1] == 'M')) return 1;
  auto u16At = [&](u64 at) { return little ? u32(t[at] | t[at + 1] << 8) : u32(t[at] << 8 | t[at + 1]); };
  auto u32At = [&](u64 at) {
    return little ? (u32(t[at]) | u32(t[at + 1]) << 8 | u32(t[at + 2]) << 16 | u32(t[at + 3]) << 24)
                  : (u32(t[at]) << 24 | u32(t[at + 1]) << 16 | u32(t[at + 2]) << 8 | u32(t[at + 3]));
  };
  if (u16At(2) != 42) return 1;
  u64 directory = u32At(4);
  if (directory + 2 > n) return 1;
  u64 count = u16At(directory);
  for (u64 i = 0; i < count; ++i) {
    u64 entry = directory + 2 + 12 * i;
    if (entry + 12 > n) break;
    if (u16At(entry) != 0x0112 || u16At(entry + 2) != 3) continue;
    u32 value = u16At(entry + 8);
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

// ---- JPEG ----

// What the segments before the scan say beyond the frame header.
struct JpegMarkers {
  u32 orientation;
  bool adobe;        // an Adobe segment: CMYK samples are stored inverted, as a rule
  bool progressive;  // the decoder holds every coefficient of the image at once
};

static JpegMarkers scanJpegMarkers(const u8* b, u64 n) {
  JpegMarkers markers{1, false, false};
  bool exifSeen = false;
  u64 at = 2;
  while (at + 4 <= n && b[at] == 0xFF) {
    u8 marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // the scan or the end: no more header segments
    u64 length = u64(b[at + 2]) << 8 | b[at + 3];
    if (length < 2 || at + 2 + length > n) break;
    const u8* data = b + at + 4;
    u64 dataSize = length - 2;
    if (marker == 0xE1 && !exifSeen && dataSize >= 6 && memcmp(data, "Exif\0\0", 6) == 0) {
      markers.orientation = exifOrientation(data + 6, dataSize - 6);
      exifSeen = true;
    }
    if (marker == 0xEE && dataSize >= 5 && memcmp(data, "Adobe", 5) == 0) markers.adobe = true;
    if (marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE) markers.progressive = true;
    at += 2 + length;
  }
  return markers;
}

static bool jpegHeader(const u8* bytes, u64 size, int* w, int* h, int* colourspace) {
  tjhandle tj = tjInitDecompress();
  int subsampling = 0;
  bool ok = tj && size <= 0xFFFFFFFFu && tjDecompressHeader3(tj, bytes, u32(size), w, h, &subsampling, colourspace) == 0;
  if (tj) tjDestroy(tj);
  return ok && *w > 0 && *h > 0;
}

// Whether CMYK samples under an Adobe segment are plain inks after all. A
// JPEG cut out of a PDF keeps the PDF's way of storing inks but still carries
// the segment its writer put there; read as inverted, its paper comes out as
// all four inks at full strength, more than any press lays down (they stop
// near 300-340% in all). When a quarter of the picture would be that, the
// samples are the inks themselves.
static bool adobeInksLookPlain(const PageImage& image) {
  // Four inks over 340% read inverted: the four samples add up to under 4 x 255 - 867.
  constexpr u32 kFullInkSampleSum = 4 * 255 - 867;
  const u64 count = u64(image.width) * image.height;
  u64 overInked = 0;
  for (u64 i = 0; i < count; ++i) {
    const u8* p = image.pixels + 4 * i;
    overInked += u32(p[0]) + p[1] + p[2] + p[3] < kFullInkSampleSum;
  }
  return overInked * 4 > count;
}

// CMYK (4 bytes a pixel) to RGBA in place. Adobe files store every ink
// inverted, so there a sample is already the amount of light the ink lets through.
static void rgbaFromCmyk(PageImage* image, bool inverted) {
  u64 count = u64(image->width) * image->height;
  for (u64 i = 0; i < count; ++i) {
    u8* p = image->pixels + 4 * i;
    u32 k = inverted ? p[3] : 255 - p[3];
    for (u32 c = 0; c < 3; ++c) {
      u32 light = inverted ? p[c] : 255 - p[c];
      p[c] = u8((light * k + 127) / 255);
    }
    p[3] = 255;
  }
}

// The smallest scaling the library offers that still keeps the longer side
// at least `wanted`, so that large photographs are never decoded whole.
static tjscalingfactor jpegScaling(int w, int h, u32 wanted) {
  tjscalingfactor best{1, 1};
  int count = 0;
  tjscalingfactor* factors = tjGetScalingFactors(&count);
  int longer = w > h ? w : h;
  for (int i = 0; factors && i < count; ++i) {
    tjscalingfactor f = factors[i];
    if (f.num > f.denom) continue;
    if (u64(TJSCALED(longer, f)) >= wanted && f.num * best.denom < best.num * f.denom) best = f;
  }
  return best;
}

static PageImage decodeJpeg(const u8* bytes, u64 size, u32 maxSide) {
  int w = 0, h = 0, colourspace = 0;
  if (!jpegHeader(bytes, size, &w, &h, &colourspace) || !sizeAllowed(u32(w), u32(h))) return {};
  JpegMarkers markers = scanJpegMarkers(bytes, size);
  u32 rw, rh;
  reducedSize(u32(w), u32(h), maxSide, &rw, &rh);
  tjscalingfactor scaling = jpegScaling(w, h, rw > rh ? rw : rh);
  bool cmyk = colourspace == TJCS_CMYK || colourspace == TJCS_YCCK;
  tjhandle tj = tjInitDecompress();
  PageImage image = tj ? allocRgba(u32(TJSCALED(w, scaling)), u32(TJSCALED(h, scaling))) : PageImage{};
  // A damaged stream (a warning included) makes the whole image fail: a
  // half-grey page is not what the book had.
  if (image.pixels && tjDecompress2(tj, bytes, u32(size), image.pixels, int(image.width), 0, int(image.height),
                                    cmyk ? TJPF_CMYK : TJPF_RGBA, 0) != 0)
    freeImage(&image);
  if (tj) tjDestroy(tj);
  if (image.pixels && cmyk) rgbaFromCmyk(&image, markers.adobe && !adobeInksLookPlain(image));
  if (image.pixels && (image.width != rw || image.height != rh)) {
    PageImage reduced = reduceImage(image, rw, rh);
    freeImage(&image);
    image = reduced;
  }
  return orientImage(image, markers.orientation);
}

// ---- PNG ----

static spng_ctx* openPng(const u8* bytes, u64 size, spng_ihdr* header) {
  spng_ctx* ctx = spng_ctx_new(0);
  if (!ctx) return nullptr;
  spng_set_image_limits(ctx, 1u << 20, 1u << 20);
  spng_set_chunk_limits(ctx, 64u << 20, 64u << 20);
  if (spng_set_png_buffer(ctx, bytes, size) != 0 || spng_get_ihdr(ctx, header) != 0) {
    spng_ctx_free(ctx);
    return nullptr;
  }
  return ctx;
}

static u32 pngOrientation(spng_ctx* ctx) {
  spng_exif exif{};
  if (spng_get_exif(ctx, &exif) != 0 || !exif.data) return 1;
  return exifOrientation(reinterpret_cast<const u8*>(exif.data), exif.length);
}

// Rows are decoded one at a time straight into the reduction, so a large
// picture never exists at full size; interlaced pictures are decoded whole.
static PageImage decodePngRows(spng_ctx* ctx, const spng_ihdr& header, u32 maxSide) {
  u32 rw, rh;
  reducedSize(header.width, header.height, maxSide, &rw, &rh);
  RowReducer r{};
  u8* row = static_cast<u8*>(malloc(u64(header.width) * 4));
  bool ok = row && beginReducer(&r, header.width, header.height, rw, rh) &&
            spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) == 0;
  int status = 0;
  while (ok && status == 0) {
    status = spng_decode_row(ctx, row, u64(header.width) * 4);
    ok = status == 0 || status == SPNG_EOI;
    if (ok) reducerTakeRow(&r, row);
  }
  free(row);
  return endReducer(&r, ok);
}

static PageImage decodePng(const u8* bytes, u64 size, u32 maxSide) {
  spng_ihdr header;
  spng_ctx* ctx = openPng(bytes, size, &header);
  if (!ctx) return {};
  PageImage image{};
  size_t outSize = 0;
  if (sizeAllowed(header.width, header.height) && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &outSize) == 0 &&
      outSize == u64(header.width) * header.height * 4) {
    if (header.interlace_method == SPNG_INTERLACE_NONE) {
      image = decodePngRows(ctx, header, maxSide);
    } else {
      image = allocRgba(header.width, header.height);
      if (image.pixels && spng_decode_image(ctx, image.pixels, outSize, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
        freeImage(&image);
      image = reducedTo(image, maxSide);
    }
  }
  u32 orientation = image.pixels ? pngOrientation(ctx) : 1;
  spng_ctx_free(ctx);
  return orientImage(image, orientation);
}

// ---- WebP ----

// The first frame of an animation over a transparent canvas; a still image
// is its own first frame.
static PageImage decodeWebp(const u8* bytes, u64 size) {
  WebPData data{bytes, size};
  WebPDemuxer* demux = WebPDemux(&data);
  if (!demux) return {};
  PageImage image = allocRgba(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT));
  WebPIterator frame;
  bool ok = image.pixels && WebPDemuxGetFrame(demux, 1, &frame);
  if (ok) {
    int fw = frame.width, fh = frame.height;
    ok = frame.x_offset >= 0 && frame.y_offset >= 0 && u64(frame.x_offset) + u64(fw) <= image.width &&
         u64(frame.y_offset) + u64(fh) <= image.height;
    u64 stride = u64(image.width) * 4;
    u8* at = image.pixels + u64(frame.y_offset) * stride + u64(frame.x_offset) * 4;
    u64 room = stride * (image.height - u32(frame.y_offset)) - u64(frame.x_offset) * 4;
    ok = ok && WebPDecodeRGBAInto(frame.fragment.bytes, frame.fragment.size, at, room, int(stride)) != nullptr;
    WebPDemuxReleaseIterator(&frame);
  }
  WebPDemuxDelete(demux);
  if (!ok) freeImage(&image);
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
  u64 n = wanted < 0 ? 0 : u64(wanted) < left ? u64(wanted) : left;
  memcpy(out, source->bytes + source->at, n);
  source->at += n;
  return int(n);
}

// Rows of the first frame, in the order the file stores them (interlaced
// frames store every 8th row first), painted over the transparent canvas.
static bool paintGifFrame(PageImage* image, GifFileType* gif, int transparent) {
  const GifImageDesc& d = gif->Image;
  const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
  if (!map || !sizeAllowed(u64(d.Width > 0 ? d.Width : 0), u64(d.Height > 0 ? d.Height : 0))) return false;
  GifPixelType* row = static_cast<GifPixelType*>(malloc(u64(d.Width)));
  if (!row) return false;
  static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  bool ok = true;
  for (int pass = 0; pass < (d.Interlace ? 4 : 1) && ok; ++pass) {
    for (int r = d.Interlace ? kStart[pass] : 0; r < d.Height && ok; r += d.Interlace ? kStep[pass] : 1) {
      ok = DGifGetLine(gif, row, d.Width) == GIF_OK;
      i64 y = i64(d.Top) + r;
      for (int col = 0; ok && col < d.Width && y < i64(image->height); ++col) {
        i64 x = i64(d.Left) + col;
        int index = row[col];
        if (x >= i64(image->width) || index == transparent || index >= map->ColorCount) continue;
        u8* p = image->pixels + (u64(y) * image->width + u64(x)) * 4;
        p[0] = map->Colors[index].Red, p[1] = map->Colors[index].Green, p[2] = map->Colors[index].Blue, p[3] = 255;
      }
    }
  }
  free(row);
  return ok;
}

// Reads records up to the first frame and stops there: the frames after it
// are never decoded, however many the file declares.
static PageImage decodeGif(const u8* bytes, u64 size) {
  GifSource source{bytes, size, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, readGifBytes, &error);
  if (!gif) return {};
  PageImage image{};
  int transparent = NO_TRANSPARENT_COLOR;
  GifRecordType type = UNDEFINED_RECORD_TYPE;
  bool failed = false;
  while (!failed && !image.pixels && DGifGetRecordType(gif, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      failed = DGifGetExtension(gif, &code, &block) != GIF_OK;
      GraphicsControlBlock control{};
      if (!failed && block && code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4 &&
          DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
        transparent = control.TransparentColor;
      while (!failed && block) failed = DGifGetExtensionNext(gif, &block) != GIF_OK;
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) != GIF_OK) break;
      // A screen smaller than the frame (or none) is taken as the frame's own size.
      u32 w = u32(gif->SWidth > 0 ? gif->SWidth : gif->Image.Width);
      u32 h = u32(gif->SHeight > 0 ? gif->SHeight : gif->Image.Height);
      if (u64(w) * h * 4 > kMaxDecodeBytes) break;
      image = allocRgba(w, h);
      if (!image.pixels) break;
      failed = !paintGifFrame(&image, gif, transparent);
    } else {
      break;
    }
  }
  DGifCloseFile(gif, &error);
  if (failed) freeImage(&image);
  return image;
}

// ---- JPEG XL ----

static bool imageSizeAllowed(u32 width, u32 height, u32, void*) { return sizeAllowed(width, height); }

static PageImage decodeJxlRgba(const u8* bytes, u64 size) {
  // A decoder of its own for this image; its parallel work goes to the shared pool.
  JxlContext jxl = jxl_context_create();
  PageImage image = decodeJxl(&jxl, bytes, size, 4, nullptr, imageSizeAllowed, nullptr);
  jxl_context_destroy(&jxl);
  return image;
}

// ---- Entry points ----

// Peak bytes a pixel of the source costs in each decoder beyond the output:
// a progressive JPEG's coefficients (two bytes a sample), an interlaced PNG
// or a GIF or WebP canvas decoded whole (four), JPEG XL's planes of floats
// with their group buffers (measured: about 20), and the whole pictures of
// the BMP, TIFF and AVIF decoders.
constexpr u64 kJxlBytesPerPixel = 20;

static u64 decodePeakOf(const ImageInfo& info, const u8* bytes, u64 size, u32 maxSide) {
  const u64 pixels = u64(info.width) * info.height;
  u32 rw, rh;
  reducedSize(info.width, info.height, maxSide, &rw, &rh);
  // The reduced picture, and an upright copy of it.
  const u64 out = 2 * u64(rw) * rh * 4;
  switch (info.format) {
    case ImageJpeg: {
      const tjscalingfactor f = jpegScaling(int(info.width), int(info.height), rw > rh ? rw : rh);
      const u64 scaled = u64(TJSCALED(int(info.width), f)) * u64(TJSCALED(int(info.height), f)) * 4;
      const bool progressive = scanJpegMarkers(bytes, size).progressive;
      return out + scaled + (progressive ? pixels * info.jpegComponents * 2 : 0);
    }
    case ImagePng: return out + (size > 28 && bytes[28] != 0 ? pixels * 4 : u64(info.width) * 8);
    case ImageWebp: return out + pixels * 8;
    case ImageGif: {
      // The canvas is the declared screen, whatever the frame's size.
      const u64 screen = size >= 10 ? u64(bytes[6] | bytes[7] << 8) * u64(bytes[8] | bytes[9] << 8) : 0;
      return out + (screen > pixels ? screen : pixels) * 4;
    }
    case ImageJxl: return out + pixels * kJxlBytesPerPixel;
    // Decoded whole to RGBA before the reduction: BMP into that picture
    // alone; libtiff beside a strip or tile of its own; libavif beside its
    // planes (up to 16 bits a sample, three of them).
    case ImageBmp: return out + pixels * 4;
    case ImageTiff: return out + pixels * 8;
    case ImageAvif: return out + pixels * 10;
    case ImageUnknown: break;
  }
  return ~u64(0);
}

u64 decodePeakBytes(const u8* bytes, u64 size, u32 maxSide) {
  ImageInfo info;
  // A GIF without a screen size takes its first frame's, checked when it is read.
  if (!readImageInfo(bytes, size, &info) && info.format != ImageGif) return ~u64(0);
  return decodePeakOf(info, bytes, size, maxSide);
}

PageImage decodeImageReduced(const u8* bytes, u64 size, u32 maxSide) {
  // What a decoder would take is decided from the header, before it allocates.
  if (decodePeakBytes(bytes, size, maxSide) > kMaxDecodeBytes) return {};
  switch (imageFormatOf(bytes, size)) {
    case ImageJpeg: return decodeJpeg(bytes, size, maxSide);
    case ImagePng: return decodePng(bytes, size, maxSide);
    case ImageWebp: return reducedTo(decodeWebp(bytes, size), maxSide);
    case ImageGif: return reducedTo(decodeGif(bytes, size), maxSide);
    case ImageJxl: return reducedTo(decodeJxlRgba(bytes, size), maxSide);
    case ImageBmp: return reducedTo(decodeBmp(bytes, size), maxSide);
    case ImageTiff: return reducedTo(decodeTiff(bytes, size), maxSide);
    case ImageAvif: return reducedTo(decodeAvif(bytes, size), maxSide);
    case ImageUnknown: break;
  }
  return {};
}

PageImage decodeImage(const u8* bytes, u64 size) { return decodeImageReduced(bytes, size, 0); }

// ---- Measuring ----

static bool measureGif(const u8* bytes, u64 size, u32* w, u32* h) {
  GifSource source{bytes, size, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, readGifBytes, &error);
  if (!gif) return false;
  *w = u32(gif->SWidth), *h = u32(gif->SHeight);
  DGifCloseFile(gif, &error);
  return true;
}

// The canvas size is in the first chunks, so the start of a file is enough:
// archives are measured from the first few KB of each entry.
static bool measureWebp(const u8* bytes, u64 size, u32* w, u32* h) {
  WebPData data{bytes, size};
  WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
  WebPDemuxer* demux = WebPDemuxPartial(&data, &state);
  if (demux && state < WEBP_DEMUX_PARSED_HEADER) WebPDemuxDelete(demux), demux = nullptr;
  if (!demux) return false;
  *w = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), *h = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  WebPDemuxDelete(demux);
  return true;
}

static bool measureJxl(const u8* bytes, u64 size, u32* w, u32* h) {
  JxlDecoder* dec = JxlDecoderCreate(nullptr);
  if (!dec) return false;
  JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO);
  JxlDecoderSetInput(dec, bytes, size);
  JxlDecoderCloseInput(dec);
  JxlBasicInfo info;
  bool ok = JxlDecoderProcessInput(dec) == JXL_DEC_BASIC_INFO && JxlDecoderGetBasicInfo(dec, &info) == JXL_DEC_SUCCESS;
  bool turned = ok && info.orientation >= JXL_ORIENT_TRANSPOSE;
  if (ok) *w = turned ? info.ysize : info.xsize, *h = turned ? info.xsize : info.ysize;
  JxlDecoderDestroy(dec);
  return ok;
}

bool readImageInfo(const u8* bytes, u64 size, ImageInfo* info) {
  *info = {};
  info->format = imageFormatOf(bytes, size);
  info->orientation = 1;
  u32 w = 0, h = 0;
  bool ok = false;
  switch (info->format) {
    case ImageJpeg: {
      int jw = 0, jh = 0, colourspace = 0;
      ok = jpegHeader(bytes, size, &jw, &jh, &colourspace);
      w = u32(jw), h = u32(jh);
      info->orientation = scanJpegMarkers(bytes, size).orientation;
      info->jpegComponents = colourspace == TJCS_GRAY ? 1 : colourspace == TJCS_CMYK || colourspace == TJCS_YCCK ? 4 : 3;
      break;
    }
    case ImagePng: {
      spng_ihdr header;
      spng_ctx* ctx = openPng(bytes, size, &header);
      ok = ctx != nullptr;
      if (ok) w = header.width, h = header.height, info->orientation = pngOrientation(ctx);
      spng_ctx_free(ctx);
      break;
    }
    case ImageWebp: ok = measureWebp(bytes, size, &w, &h); break;
    case ImageGif: ok = measureGif(bytes, size, &w, &h); break;
    case ImageJxl: ok = measureJxl(bytes, size, &w, &h); break;
    case ImageBmp: ok = measureBmp(bytes, size, &w, &h); break;
    case ImageTiff: ok = measureTiff(bytes, size, &w, &h); break;
    case ImageAvif: ok = measureAvif(bytes, size, &w, &h); break;
    case ImageUnknown: break;
  }
  ok = ok && w > 0 && h > 0;
  bool turned = info->orientation >= 5;
  info->width = ok ? (turned ? h : w) : 0;
  info->height = ok ? (turned ? w : h) : 0;
  return ok;
}

bool measureImage(const u8* bytes, u64 size, u32* width, u32* height) {
  ImageInfo info;
  bool ok = readImageInfo(bytes, size, &info);
  *width = info.width, *height = info.height;
  return ok;
}

// ---- Name order ----

static bool isDigit(char c) { return c >= '0' && c <= '9'; }

int compareNames(const char* a, const char* b) {
  const char *p = a, *q = b;
  while (*p && *q) {
    if (isDigit(*p) && isDigit(*q)) {
      // Compare the runs by value: without leading zeros, the longer run is
      // the larger number, and runs of one length compare digit by digit.
      while (*p == '0') ++p;
      while (*q == '0') ++q;
      const char *pe = p, *qe = q;
      while (isDigit(*pe)) ++pe;
      while (isDigit(*qe)) ++qe;
      if (pe - p != qe - q) return pe - p < qe - q ? -1 : 1;
      int digits = memcmp(p, q, u64(pe - p));
      if (digits) return digits < 0 ? -1 : 1;
      p = pe, q = qe;
      continue;
    }
    if (*p != *q) return u8(*p) < u8(*q) ? -1 : 1;
    ++p, ++q;
  }
  if (*p || *q) return *p ? 1 : -1;
  int bytes = strcmp(a, b);  // "01" and "1": equal in value, ordered by bytes
  return bytes < 0 ? -1 : bytes > 0 ? 1 : 0;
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
