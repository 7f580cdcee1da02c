// How far the address space grows while a piece of code runs. It runs in a
// child process, whose peak starts at its size when forked, so a runaway
// allocation shows even when the memory is never touched (a calloc'd block
// that only its first pages are written into) and never harms the test.
#pragma once

#include "base/base.h"

#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

// One "Vm...:" line of /proc/self/status in bytes, 0 when it cannot be read.
inline u64 addressSpaceField(const char* field) {
  FILE* status = fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  u64 kib = 0;
  size_t length = strlen(field);
  while (fgets(line, sizeof line, status))
    if (strncmp(line, field, length) == 0 && line[length] == ':') kib = strtoull(line + length + 1, nullptr, 10);
  fclose(status);
  return kib * 1024;
}

// The growth in bytes of the child's peak address space over body(); ~0 when
// the child could not report.
template <typename Body>
u64 addressSpaceGrowth(Body body) {
  int channel[2];
  if (pipe(channel) != 0) return ~u64(0);
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    u64 before = addressSpaceField("VmSize");
    body();
    u64 peak = addressSpaceField("VmPeak");
    u64 growth = before && peak >= before ? peak - before : ~u64(0);
    _exit(write(channel[1], &growth, sizeof growth) == sizeof growth ? 0 : 1);
  }
  close(channel[1]);
  u64 growth = ~u64(0);
  if (read(channel[0], &growth, sizeof growth) != sizeof growth) growth = ~u64(0);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : ~u64(0);
}
