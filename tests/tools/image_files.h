// Small images made in memory for the decoder and packer tests: each fault
// the packer meets in real books (alpha, CMYK, EXIF orientation, animation,
// damaged archives) written by the formats' own encoders.
#pragma once

#include "base/base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <avif/avif.h>
#include <cstdio>
#include <cstring>
#include <gif_lib.h>
#include <spng.h>
#include <string>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <vector>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zip.h>

// An image as packed rows, top row first, of four bytes per pixel in the order R, G, B, A with no
// row padding; every helper below indexes pixels as (y * width + x) * 4 and expects exactly width
// * height * 4 bytes.
struct Rgba {
  u32 width, height;
  std::vector<u8> pixels;
};

// The size is computed in u64 so width * height * 4 cannot wrap in 32 bits; for example, 40 x 24
// gives 3840 bytes, all set to the one colour.
inline Rgba solid(u32 width, u32 height, u8 r, u8 g, u8 b, u8 a = 255) {
  Rgba image{width, height, std::vector<u8>(u64(width) * height * 4)};
  for (u64 i = 0; i < u64(width) * height; ++i) {
    image.pixels[4 * i] = r, image.pixels[4 * i + 1] = g, image.pixels[4 * i + 2] = b, image.pixels[4 * i + 3] = a;
  }
  return image;
}

// Paints the half-open rectangle [x0, x1) x [y0, y1). The caller must keep x1 <= width and y1 <=
// height. For example, (20, 0, 40, 24) on a 40 x 24 image paints its right half.
inline void fillRect(Rgba* image, u32 x0, u32 y0, u32 x1, u32 y1, u8 r, u8 g, u8 b, u8 a = 255) {
  for (u32 y = y0; y < y1; ++y)
    for (u32 x = x0; x < x1; ++x) {
      u8* p = &image->pixels[(u64(y) * image->width + x) * 4];
      p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    }
}

// Encodes an 8-bit, non-interlaced RGBA PNG into memory. When exif is not empty it is given to the
// encoder as the PNG's EXIF chunk. Failures are reported through EXPECT, so the test continues
// with whatever bytes came out.
inline std::vector<u8> pngBytes(const Rgba& image, const std::vector<u8>& exif = {}) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  // The three zeros are compression, filter and interlace method; interlace 0 means the rows are
  // stored in plain order.
  spng_ihdr ihdr{image.width, image.height, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
  spng_set_ihdr(ctx, &ihdr);
  if (!exif.empty()) {
    spng_exif chunk{exif.size(), reinterpret_cast<char*>(const_cast<u8*>(exif.data()))};
    EXPECT_EQ(spng_set_exif(ctx, &chunk), 0);
  }
  EXPECT_EQ(spng_encode_image(ctx, image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  size_t size = 0;
  int error = 0;
  // The encoder hands the finished buffer to the caller, so it is copied and then released with
  // free before the context is freed.
  u8* png = static_cast<u8*>(spng_get_png_buffer(ctx, &size, &error));
  std::vector<u8> bytes(png, png + size);
  free(png);
  spng_ctx_free(ctx);
  return bytes;
}

// format: TJPF_RGBA for colour, TJPF_GRAY takes the first sample of each pixel,
// TJPF_CMYK takes the four samples as they are stored.
inline std::vector<u8> jpegBytes(const Rgba& image, int format = TJPF_RGBA, int quality = 92) {
  // RGBA and CMYK pass their four bytes per pixel as stored. Grey keeps one byte per pixel, the
  // red sample, so a 4 x 2 image shrinks from 32 bytes to 8.
  std::vector<u8> samples = image.pixels;
  if (format == TJPF_GRAY) {
    samples.resize(u64(image.width) * image.height);
    for (u64 i = 0; i < samples.size(); ++i) samples[i] = image.pixels[4 * i];
  }
  tjhandle tj = tjInitCompress();
  u8* jpeg = nullptr;
  unsigned long size = 0;
  // Grey needs the grey sampling mode. CMYK keeps every sample at full resolution (4:4:4). Colour
  // uses 4:2:0, halving chroma both ways, so colours near edges blur slightly.
  int subsampling = format == TJPF_GRAY ? TJSAMP_GRAY : format == TJPF_CMYK ? TJSAMP_444 : TJSAMP_420;
  EXPECT_EQ(tjCompress2(tj, samples.data(), int(image.width), 0, int(image.height), format, &jpeg, &size, subsampling,
                        quality, 0), 0);
  std::vector<u8> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(tj);
  return bytes;
}

// Writes the low `bytes` bytes of value little-endian starting at `at`; out must already be large
// enough. For example, (28, 24, 2) writes 0x18 0x00.
inline void putLe(std::vector<u8>* out, u64 at, u32 value, u32 bytes) {
  for (u32 i = 0; i < bytes; ++i) (*out)[at + i] = u8(value >> (8 * i));
}

// A BMP as the common writers make it: bits 24 (BGR rows bottom-up), 32 (BGRA
// with masks, rows top-down) or 8 (a palette of the image's colours, at most
// 256, rows bottom-up).
inline std::vector<u8> bmpBytes(const Rgba& image, u32 bits = 24) {
  const bool masked = bits == 32;
  // The 32-bit form uses the 40-byte info header plus four 16-bit... four 32-bit channel masks (16
  // bytes), stored at offsets 54 to 69.
  const u32 header = masked ? 56 : 40;
  std::vector<u32> palette;
  std::vector<u8> indices;
  if (bits == 8) {
    for (u64 i = 0; i < u64(image.width) * image.height; ++i) {
      // The colour is packed so that writing it little-endian gives the palette's B, G, R, 0 byte
      // order.
      u32 bgr = u32(image.pixels[4 * i + 2]) | u32(image.pixels[4 * i + 1]) << 8 | u32(image.pixels[4 * i]) << 16;
      u64 k = std::find(palette.begin(), palette.end(), bgr) - palette.begin();
      if (k == palette.size()) palette.push_back(bgr);
      indices.push_back(u8(k));
    }
  }
  // Rows are padded to a multiple of 4 bytes: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12
  // bytes, 9 of them pixels. Pixel data begins after the 14-byte file header, the info header and
  // 4 bytes per palette entry.
  const u64 stride = (u64(image.width) * bits + 31) / 32 * 4, pixelsAt = 14 + header + 4 * palette.size();
  std::vector<u8> out(pixelsAt + stride * image.height);
  out[0] = 'B', out[1] = 'M';
  putLe(&out, 2, u32(out.size()), 4);
  putLe(&out, 10, u32(pixelsAt), 4);
  putLe(&out, 14, header, 4);
  putLe(&out, 18, image.width, 4);
  // A negative height marks top-down rows. Only the masked form uses it, which matches the row
  // placement in the pixel loop.
  putLe(&out, 22, masked ? u32(-i32(image.height)) : image.height, 4);
  putLe(&out, 26, 1, 2);
  putLe(&out, 28, bits, 2);
  // 3 selects the bit-field masks and 0 selects plain uncompressed rows. Offset 46 holds the
  // number of palette colours, which is 0 when there is no palette.
  putLe(&out, 30, masked ? 3 : 0, 4);
  putLe(&out, 46, u32(palette.size()), 4);
  if (masked) {
    // The red, green, blue and alpha masks match the B, G, R, A byte order of each little-endian
    // pixel word.
    putLe(&out, 54, 0x00FF0000, 4), putLe(&out, 58, 0x0000FF00, 4);
    putLe(&out, 62, 0x000000FF, 4), putLe(&out, 66, 0xFF000000, 4);
  }
  for (u64 k = 0; k < palette.size(); ++k) putLe(&out, 14 + header + 4 * k, palette[k], 4);
  for (u32 y = 0; y < image.height; ++y) {
    // Masked images are written in order; the others start from the last file row, so image row 0
    // lands at the bottom.
    u8* row = &out[pixelsAt + stride * (masked ? y : image.height - 1 - y)];
    for (u32 x = 0; x < image.width; ++x) {
      const u8* p = &image.pixels[(u64(y) * image.width + x) * 4];
      if (bits == 8) row[x] = indices[u64(y) * image.width + x];
      else if (bits == 24) row[3 * x] = p[2], row[3 * x + 1] = p[1], row[3 * x + 2] = p[0];
      else row[4 * x] = p[2], row[4 * x + 1] = p[1], row[4 * x + 2] = p[0], row[4 * x + 3] = p[3];
    }
  }
  return out;
}

// An RGBA TIFF written by libtiff (LZW, one strip), through a file of its own
// that is removed at once.
inline std::vector<u8> tiffBytes(const Rgba& image) {
  // Naming the file after the process id keeps concurrently running test processes from writing to
  // the same path.
  std::string path = testing::TempDir() + "vd-tiff-" + std::to_string(getpid()) + ".tif";
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tif, nullptr);
  if (!tif) return {};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  // The fourth sample is declared unassociated alpha, so the colour samples are not premultiplied.
  uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, image.height);
  for (u32 y = 0; y < image.height; ++y)
    TIFFWriteScanline(tif, const_cast<u8*>(&image.pixels[u64(y) * image.width * 4]), y, 0);
  // Closing first flushes the LZW strip and directory to disk; reading the file before this would
  // give an incomplete TIFF.
  TIFFClose(tif);
  std::vector<u8> bytes;
  FILE* file = fopen(path.c_str(), "rb");
  if (file) {
    u8 buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(file);
  }
  // The file is removed whether or not it could be read back; if it could not, the result is
  // empty.
  unlink(path.c_str());
  return bytes;
}

// A lossless-quality AVIF (4:4:4) made by the library's encoder.
inline std::vector<u8> avifBytes(const Rgba& image) {
  // 4:4:4 keeps the chroma at full resolution. Conversion to YUV can still round the colours
  // slightly.
  avifImage* yuv = avifImageCreate(image.width, image.height, 8, AVIF_PIXEL_FORMAT_YUV444);
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, yuv);
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.pixels = const_cast<u8*>(image.pixels.data());
  // The RGB view points straight at the caller's pixels, with packed rows of width * 4 bytes.
  rgb.rowBytes = image.width * 4;
  EXPECT_EQ(avifImageRGBToYUV(yuv, &rgb), AVIF_RESULT_OK);
  avifEncoder* encoder = avifEncoderCreate();
  // Equal minimum and maximum pin the quantizer at its best-quality value for every frame.
  encoder->minQuantizer = encoder->maxQuantizer = AVIF_QUANTIZER_BEST_QUALITY;
  encoder->speed = AVIF_SPEED_FASTEST;
  avifRWData out = AVIF_DATA_EMPTY;
  EXPECT_EQ(avifEncoderWrite(encoder, yuv, &out), AVIF_RESULT_OK);
  std::vector<u8> bytes(out.data, out.data + out.size);
  avifRWDataFree(&out);
  avifEncoderDestroy(encoder);
  avifImageDestroy(yuv);
  return bytes;
}

// A TIFF-structured EXIF block (big-endian) holding only an orientation.
inline std::vector<u8> exifWithOrientation(u16 orientation) {
  // The big-endian TIFF header ("MM", 42, first directory at 8) is followed by one entry: tag
  // 0x0112, type 3 (SHORT), count 1, value in the first two bytes of its field. A next-directory
  // offset of 0 ends it, 26 bytes in all.
  return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
          u8(orientation >> 8), u8(orientation), 0, 0, 0, 0, 0, 0};
}

// The JPEG with an EXIF segment right after its start marker.
inline std::vector<u8> withExifOrientation(const std::vector<u8>& jpeg, u16 orientation) {
  std::vector<u8> exif = exifWithOrientation(orientation);
  // The APP1 length counts its own two bytes, the six bytes "Exif\0\0" and the 26-byte block: 34.
  u64 length = 2 + 6 + exif.size();
  const u8 start[] = {0xFF, 0xD8, 0xFF, 0xE1, u8(length >> 8), u8(length), 'E', 'x', 'i', 'f', 0, 0};
  std::vector<u8> out;
  out.reserve(sizeof start + exif.size() + jpeg.size());
  for (u8 b : start) out.push_back(b);
  for (u8 b : exif) out.push_back(b);
  // Starts at 2 to drop the JPEG's own start marker, which the new header already supplies.
  for (u64 i = 2; i < jpeg.size(); ++i) out.push_back(jpeg[i]);
  return out;
}

// giflib's write callback: UserData is the vector given to EGifOpen. Returning size reports every
// byte as written.
inline int appendGifBytes(GifFileType* gif, const GifByteType* bytes, int size) {
  auto* out = static_cast<std::vector<u8>*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + size);
  return size;
}

// An animation: frame k is filled with palette colour k; a screen of its own
// size unless screenWidth/Height say otherwise.
inline std::vector<u8> gifBytes(u32 width, u32 height, const std::vector<GifColorType>& frames, u32 screenWidth = 0,
                                u32 screenHeight = 0) {
  std::vector<u8> bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, appendGifBytes, &error);
  std::vector<GifColorType> palette = frames;
  while (palette.size() < 4) palette.push_back({0, 0, 0});
  ColorMapObject* map = GifMakeMapObject(int(palette.size()), palette.data());
  // Selects the GIF89a header rather than GIF87a.
  EGifSetGifVersion(gif, true);
  // Colour resolution 2 and background index 0. The screen may be larger than the frames, which
  // lets a tiny file declare a huge canvas.
  EGifPutScreenDesc(gif, int(screenWidth ? screenWidth : width), int(screenHeight ? screenHeight : height), 2, 0, map);
  std::vector<GifPixelType> row(width);
  for (u32 k = 0; k < frames.size(); ++k) {
    // Every frame covers the top-left width x height area, is not interlaced and uses the global
    // map, so frame k painted with index k shows frames[k].
    EGifPutImageDesc(gif, 0, 0, int(width), int(height), false, nullptr);
    std::fill(row.begin(), row.end(), GifPixelType(k));
    for (u32 y = 0; y < height; ++y) EGifPutLine(gif, row.data(), int(width));
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return bytes;
}

// A lossless animation of solid frames, 100 ms each.
inline std::vector<u8> animatedWebpBytes(u32 width, u32 height, const std::vector<Rgba>& frames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(int(width), int(height), &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int time = 0;
  for (const Rgba& frame : frames) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    // Each frame must be width x height RGBA with packed rows; its stride is width * 4.
    picture.width = int(width), picture.height = int(height), picture.use_argb = 1;
    WebPPictureImportRGBA(&picture, frame.pixels.data(), int(width * 4));
    EXPECT_TRUE(WebPAnimEncoderAdd(encoder, &picture, time, &config));
    WebPPictureFree(&picture);
    time += 100;
  }
  // The final empty add marks the end time, giving the last frame its 100 ms. With two frames,
  // they start at 0 and 100 and the animation ends at 200.
  WebPAnimEncoderAdd(encoder, nullptr, time, nullptr);
  WebPData data;
  WebPDataInit(&data);
  EXPECT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
  std::vector<u8> bytes(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return bytes;
}

// An archive of (name, bytes) entries, stored uncompressed so that tests can
// patch its headers.
inline void writeZip(const std::string& path, const std::vector<std::pair<std::string, std::vector<u8>>>& entries) {
  // ASSERT failures return from this void function at once, leaving the archive unwritten.
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, bytes] : entries) {
    // The source refers to the entry's bytes without owning them (no free flag). libzip reads them
    // at zip_close, so entries must stay alive until then, which the reference parameter ensures.
    zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    i64 index = zip_file_add(zip, name.c_str(), source, 0);
    ASSERT_GE(index, 0);
    zip_set_file_compression(zip, u64(index), ZIP_CM_STORE, 0);
  }
  ASSERT_EQ(zip_close(zip), 0);
}

// Overwrites a u32 at `offset` from every local and central header of the
// entry named `name` (local headers hold the CRC at 14 and the size at 22,
// central ones at 16 and 24).
inline void patchZipEntry(std::vector<u8>* zip, const std::string& name, u32 localOffset, u32 centralOffset,
                          u32 value) {
  // Every byte offset is tried as a header start. Requiring 46 bytes ahead, the fixed size of a
  // central header, keeps the signature and name-length reads inside the buffer.
  for (u64 at = 0; at + 46 <= zip->size(); ++at) {
    u8* p = zip->data() + at;
    bool local = memcmp(p, "PK\3\4", 4) == 0, central = memcmp(p, "PK\1\2", 4) == 0;
    if (!local && !central) continue;
    // The name length is a little-endian u16 at 26 (local) or 28 (central); the name follows the
    // fixed part at 30 or 46.
    u64 nameAt = local ? 30 : 46, nameLength = u64(p[local ? 26 : 28] | p[local ? 27 : 29] << 8);
    if (at + nameAt + nameLength > zip->size() || nameLength != name.size() ||
        memcmp(p + nameAt, name.data(), nameLength) != 0)
      continue;
    u32 offset = local ? localOffset : centralOffset;
    // Both the local and central copies get the same little-endian value, so a reader comparing
    // the two finds them in agreement.
    for (u32 i = 0; i < 4; ++i) p[offset + i] = u8(value >> (8 * i));
  }
}
