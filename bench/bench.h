// What the benchmarks share: the process's own memory figures, the median
// they report, and the JPEG encoding of their made-up pictures.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <turbojpeg.h>
#include <vector>

#include "base/base.h"

// A field of /proc/self/status in kilobytes ("VmRSS:", "VmHWM:"); 0 when it cannot be read.
inline u64 statusKb(const char* field) {
  FILE* file = fopen("/proc/self/status", "r");
  if (!file) return 0;
  char line[256];
  u64 kb = 0;
  const size_t length = strlen(field);
  while (fgets(line, sizeof line, file))
    if (strncmp(line, field, length) == 0) kb = strtoull(line + length, nullptr, 10);
  fclose(file);
  return kb;
}

// The middle value (the upper of the two middle ones for an even count); 0 for none.
inline f64 median(std::vector<f64> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Packed RGB pixels as a 4:2:0 JPEG of that quality.
inline std::vector<u8> jpegFromRgb(const std::vector<u8>& rgb, u32 width, u32 height, int quality) {
  tjhandle encoder = tjInitCompress();
  u8* jpeg = nullptr;
  unsigned long size = 0;
  tjCompress2(encoder, rgb.data(), int(width), 0, int(height), TJPF_RGB, &jpeg, &size, TJSAMP_420, quality, 0);
  std::vector<u8> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(encoder);
  return bytes;
}
