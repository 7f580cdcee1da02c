// libFuzzer target over the shared image decoders: the header, a reduced
// decode, a full decode of small images, and the name order on the input's
// two halves. Built with clang on its own (see CMakeLists.txt).
#include "books/images.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  ImageInfo info;
  if (readImageInfo(data, size, &info) && u64(info.width) * info.height <= (u64(1) << 20)) {
    PageImage full = decodeImage(data, size);
    if (full.pixels) flattenOntoWhite(&full);
    freeImage(&full);
  }
  PageImage reduced = decodeImageReduced(data, size, 64);
  if (reduced.pixels && (reduced.width > 64 || reduced.height > 64)) __builtin_trap();
  freeImage(&reduced);

  std::string a(reinterpret_cast<const char*>(data), size / 2), b(reinterpret_cast<const char*>(data) + size / 2, size - size / 2);
  int ab = compareNames(a.c_str(), b.c_str()), ba = compareNames(b.c_str(), a.c_str());
  if ((ab < 0) != (ba > 0) || (ab == 0) != (strcmp(a.c_str(), b.c_str()) == 0)) __builtin_trap();
  return 0;
}
