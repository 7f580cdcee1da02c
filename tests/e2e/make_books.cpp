// Writes the books the end-to-end tests open: "Harbour Lights.cbz" (PNG pages
// in a zip) and "Field Notes.pdf", each of four pages in the colours below,
// into the folder given as the argument.
#include "tests/books/document_fixture.h"
#include "tests/tools/image_files.h"

#include <cstdio>

static const u8 kColours[4][3] = {{220, 40, 40}, {40, 180, 60}, {40, 60, 200}, {230, 200, 30}};

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: e2e_make_books <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::vector<std::pair<std::string, std::vector<u8>>> entries;
  std::vector<ColourPage> pages;
  for (u32 i = 0; i < 4; ++i) {
    const u8* c = kColours[i];
    entries.push_back({"page" + std::to_string(i + 1) + ".png", pngBytes(solid(140, 200, c[0], c[1], c[2]))});
    pages.push_back({595, 850, c[0], c[1], c[2]});
  }
  writeZip(folder + "/Harbour Lights.cbz", entries);
  if (!writeColourPdf(folder + "/Field Notes.pdf", pages)) {
    fprintf(stderr, "e2e_make_books: the document was not written\n");
    return 1;
  }
  return 0;
}
