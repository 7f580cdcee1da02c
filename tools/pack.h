// Packing a folder of images or any book the reader opens (".cbz", ".cbr",
// ".cb7", ".cbt", ".pdf", ".vmb") into a ".vmb" container: page order and
// layout, fitting images to their pages, the choice of layer kind, JPEG XL
// encoding on every core (JPEG pages recompressed losslessly), the cover and
// the thumbnail atlas, written through a temporary file that replaces the
// output only when complete. vmbpack, the book service and the tests call packBook.
#pragma once

#include "base/base.h"
#include "books/images.h"

#include <atomic>
#include <string>
#include <vector>

// Longest side of a page image unless the options say otherwise.
constexpr u32 kDefaultMaxSide = 8192;
// An archive entry declaring more bytes than this is left out unread: no page
// image comes near it, and the declared size is what would be allocated.
constexpr u64 kMaxEntryBytes = u64(256) << 20;

struct PackOptions {
  std::string input;      // folder of images or a book file of any kind the reader opens
  std::string output;     // out.vmb
  std::string title;      // default: the output's file name without extension
  std::string contentsFile;  // lines "page<TAB>name"; page is the book page index from 0
  i32 direction;          // 0 left to right, 1 right to left
  f32 pageWidth, pageHeight;  // 0: height 20, width from the first image's proportion
  f32 quality;            // 0..100, JPEG XL lossy quality; 0 means 90, and JPEG pages
                          // recompressed without loss instead
  bool lossless;          // every layer lossless (bilevel layers always are)
  bool plainColour;       // every page one PlainColour layer
  u32 effort;             // JPEG XL encoder effort 1..9; 0 means 7
  u32 maxSide;            // longest side of a page image (a spread counts whole); 0 means 8192
  bool strict;            // an entry that cannot be used fails the book instead of being left out
  bool progress;          // a progress line on stderr
  u32 threads;            // pages encoded at once; 0 means one per core
  const std::atomic<bool>* stop;  // when set to true, packing ends early and fails; may be null
};

struct PackReport {
  std::vector<std::string> leftOut;  // "name: reason" for each entry left out
  u32 pageCount;
  u32 transcodedPages;  // JPEG pages kept as their own coefficients
  u64 inputBytes;       // the book's file, or a folder's images
  u64 outputBytes;      // the container written
};

// Packs and writes the container; on failure returns false with the reason
// in *error, and the output path is as it was before.
bool packBook(const PackOptions& options, std::string* error, PackReport* report = nullptr);

// The layer kind an image calls for: BlackAndWhite when every pixel is opaque
// black or white, Greyscale when opaque without colour, Colour otherwise.
u32 layerKindForImage(const PageImage& image);

// Where an image of (width, height) lies on a canvas of the given proportion
// (width / height) that holds it whole without stretching; images within 1%
// of the proportion are their own canvas.
struct CanvasFit {
  u32 width, height;  // the canvas
  u32 x, y;           // the image's top-left corner on it
};
CanvasFit fitOnCanvas(u32 width, u32 height, f32 proportion);

// A JPEG XL codestream of 1 (grey), 3 (RGB) or 4 (RGBA) channel pixels;
// distance 0 is lossless. Empty when encoding failed.
std::vector<u8> encodeJxl(const u8* pixels, u32 width, u32 height, u32 channels, f32 distance, u32 effort);
// The same canvas with only `part` of it coded; a decoder fills the rest with
// zero (transparent black), so an image that is zero outside the part comes
// back whole, and its decoding works only on the part. Empty when the part
// is empty or leaves the canvas. decodingSpeed 0..4: from the smallest file
// to the fastest decoding (libjxl's tiers).
struct JxlPart {
  u32 x, y, width, height;
};
std::vector<u8> encodeJxlPart(const u8* pixels, u32 width, u32 height, JxlPart part, u32 channels, f32 distance,
                              u32 effort, u32 decodingSpeed);
// A JPEG recompressed without loss (its coefficients kept, and what rebuilds
// the original file); empty when the JPEG cannot be taken as it is.
std::vector<u8> encodeJpegAsJxl(const u8* jpeg, u64 size, u32 effort);
