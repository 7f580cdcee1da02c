// What the benchmarks share: the process's own memory figures and the median
// they report, so that every benchmark measures and summarises alike.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
