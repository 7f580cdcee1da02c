// Packing a folder of images or a ".cbz" archive into a ".vmb" container:
// page layout, the choice of layer kind, JPEG XL encoding, the cover and the
// thumbnail atlas. vmbpack's command line and the tests call packBook.
#pragma once

#include "app/base.h"
#include "books/images.h"

#include <string>
#include <vector>

struct PackOptions {
  std::string input;      // folder of images or book.cbz
  std::string output;     // out.vmb
  std::string title;      // default: the output's file name without extension
  std::string contentsFile;  // lines "page<TAB>name"; page is the book page index from 0
  i32 direction;          // 0 left to right, 1 right to left
  f32 pageWidth, pageHeight;  // 0: height 20, width from the first image's proportion
  f32 quality;            // 0..100, JPEG XL lossy quality; 0 means 90
  bool lossless;          // every layer lossless (bilevel layers always are)
  bool plainColour;       // every page one PlainColour layer
  u32 effort;             // JPEG XL encoder effort 1..9; 0 means 7
  bool progress;          // a progress line on stderr
};

// Packs and writes the container; on failure returns false with the reason
// in *error.
bool packBook(const PackOptions& options, std::string* error);

// The layer kind an image calls for: BlackAndWhite when every pixel is opaque
// black or white, Greyscale when opaque without colour, Colour otherwise.
u32 layerKindForImage(const PageImage& image);

// A JPEG XL codestream of 1 (grey), 3 (RGB) or 4 (RGBA) channel pixels;
// distance 0 is lossless. Empty when encoding failed.
std::vector<u8> encodeJxl(const u8* pixels, u32 width, u32 height, u32 channels, f32 distance, u32 effort);
