// Writes "Harbour Cells.vmb" into the folder given as the argument: a cover
// page whose image never loads (its codestream is cut short), two red pages,
// and a ready-made thumbnail atlas whose cells are green (page 1) and blue
// (the others), so a screenshot tells the atlas from a page by colour.
#include "tools/pack.h"
#include "tools/vmbwrite.h"

#include <cstdio>
#include <string>
#include <vector>

static std::vector<u8> solidJxl(u32 width, u32 height, u8 r, u8 g, u8 b) {
  std::vector<u8> pixels(u64(width) * height * 3);
  for (u64 i = 0; i < u64(width) * height; ++i) pixels[3 * i] = r, pixels[3 * i + 1] = g, pixels[3 * i + 2] = b;
  return encodeJxl(pixels.data(), width, height, 3, 0, 1);
}

static PackedPage redPage(std::vector<u8> image) {
  PackedPage page{};
  for (u8& c : page.paperColour) c = 255;
  page.layerCount = 1;
  page.layers[0].kind = LayerPlainColour;
  page.layers[0].image = std::move(image);
  return page;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: e2e_make_atlas_book <folder>\n");
    return 2;
  }
  // 1. The pages: the cover's image ends before it is complete, so the cover
  // stays unloaded for good and can only ever show its cell.
  const std::vector<u8> red = solidJxl(700, 1000, 220, 40, 40);
  const std::vector<u8> cut(red.begin(), red.begin() + i64(red.size() / 2));

  // 2. The atlas: three pages give cells of 512; cell 0 green, the rest blue.
  std::vector<u8> atlas(1024 * 1024 * 3);
  for (u32 y = 0; y < 1024; ++y)
    for (u32 x = 0; x < 1024; ++x) {
      u8* p = &atlas[(u64(y) * 1024 + x) * 3];
      const bool first = x < 512 && y < 512;
      p[0] = 40, p[1] = first ? 180 : 60, p[2] = first ? 60 : 200;
    }

  BookToWrite book{};
  book.title = "Harbour Cells";
  book.pages = {redPage(cut), redPage(red), redPage(red)};
  book.atlas = encodeJxl(atlas.data(), 1024, 1024, 3, 0, 1);
  if (red.size() < 16 || book.atlas.empty() ||
      !vmbWriteBook((std::string(argv[1]) + "/Harbour Cells.vmb").c_str(), book)) {
    fprintf(stderr, "e2e_make_atlas_book: the book was not written\n");
    return 1;
  }
  return 0;
}
