// The loader is narrowed to the CPU driver only where no GPU can be found.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

TEST(VulkanDrivers, OnlyTheCpuDriverWithoutAGpuNode) {
  struct Case {
    const char* node;      // a device node made under the root, or none
    const char* manifest;  // a driver manifest made under the root, or none
    const char* dataDirs;  // under the root, as the XDG variable lists them
    const char* filter;
  } cases[] = {
      {nullptr, "usr/share/vulkan/icd.d/lvp_icd.x86_64.json", nullptr, "*lvp*"},
      {nullptr, "etc/vulkan/icd.d/lvp_icd.x86_64.json", nullptr, "*lvp*"},
      {nullptr, "opt/share/vulkan/icd.d/lvp_icd.x86_64.json", "/nowhere::/opt/share", "*lvp*"},
      {nullptr, "opt/share/vulkan/icd.d/lvp_icd.x86_64.json", nullptr, nullptr},  // not where the loader looks
      {nullptr, "usr/share/vulkan/icd.d/radeon_icd.x86_64.json", nullptr, nullptr},
      {"dev/dri/renderD128", "usr/share/vulkan/icd.d/lvp_icd.x86_64.json", nullptr, nullptr},
      {"dev/nvidia0", "usr/share/vulkan/icd.d/lvp_icd.x86_64.json", nullptr, nullptr},
      {"dev/dxg", "usr/share/vulkan/icd.d/lvp_icd.x86_64.json", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const fs::path root = fs::temp_directory_path() / ("vd-drivers-" + std::to_string(getpid()));
    fs::remove_all(root);
    for (const char* file : {c.node, c.manifest}) {
      if (!file) continue;
      fs::create_directories((root / file).parent_path());
      fclose(fopen((root / file).c_str(), "w"));
    }
    const char* filter = cpuOnlyVulkanDrivers(root.c_str(), c.dataDirs);
    EXPECT_STREQ(filter, c.filter) << (c.node ? c.node : "no node") << ", " << c.manifest;
    fs::remove_all(root);
  }
}
