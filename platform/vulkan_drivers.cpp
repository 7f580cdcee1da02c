// Which Vulkan drivers the loader needs to look at: on a machine without a
// GPU only the CPU driver can offer a device.
#include "platform/platform.h"

#include <cstdlib>
#include <glob.h>
#include <string>

// Any path matches the pattern.
static bool anyMatch(const std::string& pattern) {
  glob_t found{};
  const bool any = glob(pattern.c_str(), GLOB_NOSORT, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any;
}

const char* cpuOnlyVulkanDrivers(const char* root, const char* dataDirs) {
  const std::string base = root ? root : "";
  for (const char* node : {"/dev/dri/*", "/dev/nvidia*", "/dev/dxg"})
    if (anyMatch(base + node)) return nullptr;
  // /etc/vulkan/icd.d first, then the data folders' vulkan/icd.d.
  const std::string dirs = std::string("/etc:") + (dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share");
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (end > start && anyMatch(base + dirs.substr(start, end - start) + "/vulkan/icd.d/lvp_icd*.json")) return "*lvp*";
    start = end + 1;
  }
  return nullptr;
}

void narrowVulkanDrivers() {
  for (const char* chosen : {"VK_DRIVER_FILES", "VK_ICD_FILENAMES", "VK_ADD_DRIVER_FILES", "VK_LOADER_DRIVERS_SELECT",
                             "VK_LOADER_DRIVERS_DISABLE"})
    if (getenv(chosen)) return;
  const char* filter = cpuOnlyVulkanDrivers(nullptr, getenv("XDG_DATA_DIRS"));
  if (filter) setenv("VK_LOADER_DRIVERS_SELECT", filter, 0);
}
