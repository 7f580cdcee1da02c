// The one place the tests keep the Vulkan driver and layers mapped: after the
// device is gone the leak checker can still name their frames at exit (the
// suppressions for driver internals go by library name). Call it once a
// renderer exists; it only pins what the loader has already mapped.
#pragma once

#include <dlfcn.h>

inline void keepVulkanLibrariesLoaded() {
  for (const char* name : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so", "libVkLayer_MESA_device_select.so"})
    dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
