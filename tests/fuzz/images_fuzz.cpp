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
  // A header may claim up to the decoders' limit (a 12 x 8 GIF frame on a
  // 12000 x 16000 screen): such an image decodes correctly but slowly under
  // the fuzzer's instrumentation, so only headers up to 16 Mi pixels are decoded.
  const bool known = readImageInfo(data, size, &info);
  if (!known || u64(info.width) * info.height <= (u64(1) << 24)) {
    PageImage reduced = decodeImageReduced(data, size, 64);
    if (reduced.pixels && (reduced.width > 64 || reduced.height > 64)) __builtin_trap();
    freeImage(&reduced);
  }

  std::string a(reinterpret_cast<const char*>(data), size / 2), b(reinterpret_cast<const char*>(data) + size / 2, size - size / 2);
  int ab = compareNames(a.c_str(), b.c_str()), ba = compareNames(b.c_str(), a.c_str());
  if ((ab < 0) != (ba > 0) || (ab == 0) != (strcmp(a.c_str(), b.c_str()) == 0)) __builtin_trap();
  return 0;
}
