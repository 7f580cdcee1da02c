// A folder of the test process's own under the test temporary folder, made at
// first use and removed with everything in it when the process ends, so that
// tests running side by side never share a file and a run leaves nothing
// behind. A child the test forks never removes it. A death test's child
// (started anew, and ending the way the code under test ends, often without
// running any destructor) uses its parent's folder, which the parent removes.
#pragma once

#include <gtest/gtest.h>

#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

struct OwnFolder {
  std::string path;  // ends in '/'
  pid_t owner;
  explicit OwnFolder(const std::string& prefix)
      : owner(GTEST_FLAG_GET(internal_run_death_test).empty() ? getpid() : getppid()) {
    path = testing::TempDir() + prefix + std::to_string(owner) + "/";
    mkdir(path.c_str(), 0700);
  }
  ~OwnFolder() {
    if (getpid() != owner) return;
    nftw(path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) {
      chmod(p, 0700);
      return remove(p);
    }, 16, FTW_DEPTH | FTW_PHYS);
  }
};
