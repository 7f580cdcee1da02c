// Helpers shared by the library tests: a fresh folder per test that stands in
// for the XDG data folder, small file helpers, and a child process that runs
// without the right to write where root could.
#pragma once

#include "base/base.h"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<u8>;

inline int removeOne(const char* path, const struct stat*, int, struct FTW*) {
  chmod(path, 0700);
  return remove(path);
}

// XDG_DATA_HOME points into a folder of this test's own for the life of the fixture.
struct LibraryTest : testing::Test {
  std::string root;     // the test's folder
  std::string program;  // the program's folder inside it
  void SetUp() override {
    std::string pattern = testing::TempDir() + "vd-library-XXXXXX";
    root = mkdtemp(pattern.data());
    chmod(root.c_str(), 0755);  // an unprivileged child must reach inside
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    program = root + "/data/Vadovarede";
  }
  void TearDown() override {
    for (const char* path : {program.c_str(), root.c_str()}) chmod(path, 0700);
    nftw(root.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
  }
  std::string in(const std::string& name) const { return program + "/" + name; }
};

inline void makeFolder(const std::string& path) { mkdir(path.c_str(), 0755); }

inline void writeFile(const std::string& path, const Bytes& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_TRUE(file) << path;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

inline void touchFile(const std::string& path) { writeFile(path, {}); }

inline Bytes readFile(const std::string& path) {
  Bytes bytes;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return bytes;
  int c;
  while ((c = fgetc(file)) != EOF) bytes.push_back(u8(c));
  fclose(file);
  return bytes;
}

inline bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Little-endian building blocks for files written by hand.
inline void putU32(Bytes& b, u32 v) {
  for (int i = 0; i < 4; ++i) b.push_back(u8(v >> (8 * i)));
}
inline void putU64(Bytes& b, u64 v) {
  for (int i = 0; i < 8; ++i) b.push_back(u8(v >> (8 * i)));
}
inline void putF32(Bytes& b, f32 v) {
  u32 bits;
  memcpy(&bits, &v, 4);
  putU32(b, bits);
}
inline void putText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline void putString(Bytes& b, const std::string& s) {
  putU32(b, u32(s.size()));
  putText(b, s);
}

// Runs body in a child process that may not write into folders made by the
// test (as root it becomes "nobody"); returns the child's exit status.
template <typename Body>
int runUnprivileged(Body body) {
  pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}
