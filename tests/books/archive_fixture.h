// Small archives made in the tests: images from the formats' own encoders
// (shared with the writer tool's tests) put into zip files of our choosing.
#pragma once

#include "tests/own_folder.h"
#include "tests/tools/image_files.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

// A file in a folder of this test process's own, removed when it ends.
inline std::string archiveTempPath(const std::string& name) {
  static const OwnFolder folder("vd-archive-");
  return folder.path + name;
}

inline void writeBytes(const std::string& path, const std::vector<u8>& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

inline std::vector<u8> readBytes(const std::string& path) {
  std::vector<u8> bytes;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return bytes;
  u8 buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(file);
  return bytes;
}

// A PNG of size w x h in a single colour; its width tells the pages apart.
inline std::vector<u8> pagePng(u32 w, u32 h, u8 r = 40, u8 g = 80, u8 b = 120, u8 a = 255) {
  return pngBytes(solid(w, h, r, g, b, a));
}

inline u32 crc32Of(const u8* p, u64 n) {
  u32 crc = 0xFFFFFFFFu;
  for (u64 i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// A real PNG whose header claims another size (its CRC mended, so only the
// size is wrong).
inline std::vector<u8> pngClaiming(u32 w, u32 h) {
  std::vector<u8> png = pagePng(2, 2);
  auto put = [&](u64 at, u32 v) {
    for (u32 i = 0; i < 4; ++i) png[at + i] = u8(v >> (24 - 8 * i));
  };
  put(16, w), put(20, h);
  put(29, crc32Of(png.data() + 12, 17));
  return png;
}
