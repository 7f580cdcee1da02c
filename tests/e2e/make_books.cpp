// Writes the books the end-to-end tests open: "Harbour Lights.cbz" (PNG pages
// in a zip) and "Field Notes.pdf", each of four pages in the colours below,
// and "Long Voyage.pdf", 30 pages in the colours of longVoyageColour with an
// outline of three entries, into the folder given as the argument.
#include "tests/books/document_fixture.h"
#include "tests/tools/image_files.h"

#include <cstdio>

static const u8 kColours[4][3] = {{220, 40, 40}, {40, 180, 60}, {40, 60, 200}, {230, 200, 30}};

// Page i (from 0) of "Long Voyage.pdf"; reading_navigation.sh computes the same.
static ColourPage longVoyageColour(u32 i) {
  return {420, 595, u8(40 + 37 * i % 200), u8(40 + 91 * i % 200), u8(40 + 53 * i % 200)};
}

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
  std::vector<ColourPage> voyage;
  for (u32 i = 0; i < 30; ++i) voyage.push_back(longVoyageColour(i));
  const std::vector<OutlineItem> outline = {{"Opening", 0, {}}, {"Middle", 14, {}}, {"Ending", 29, {}}};
  const std::vector<u8> bytes = pdfWithOutline(30, outline, false, voyage);
  FILE* file = fopen((folder + "/Long Voyage.pdf").c_str(), "wb");
  if (!file || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    fprintf(stderr, "e2e_make_books: the long document was not written\n");
    if (file) fclose(file);
    return 1;
  }
  fclose(file);
  return 0;
}
