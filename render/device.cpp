// The device: instance, adapter choice, the two queues, samplers and the
// images and buffers every other file of render/ creates through here.
#include "render/gpu.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <new>

void frame_create(Renderer* renderer);   // frame.cpp
void frame_destroy(Renderer* renderer);

// ---- Memory, images, buffers ----

u32 memory_type_choose(const Renderer* renderer, u32 typeBits, VkMemoryPropertyFlags wanted) {
  for (u32 i = 0; i < renderer->memory.memoryTypeCount; ++i)
    if ((typeBits & (1u << i)) && (renderer->memory.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
  return UINT32_MAX;
}

// Returns VK_NULL_HANDLE both when no memory type in needs.memoryTypeBits has every wanted
// property and when the allocation itself fails, so callers test a single value; the whole
// allocation is sized to needs.size and is bound at offset 0.
static VkDeviceMemory memory_allocate_for(Renderer* renderer, VkMemoryRequirements needs, VkMemoryPropertyFlags wanted) {
  VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  info.allocationSize = needs.size;
  info.memoryTypeIndex = memory_type_choose(renderer, needs.memoryTypeBits, wanted);
  VkDeviceMemory memory = VK_NULL_HANDLE;
  if (info.memoryTypeIndex == UINT32_MAX || vkAllocateMemory(renderer->device, &info, nullptr, &memory) != VK_SUCCESS) return VK_NULL_HANDLE;
  return memory;
}

// Makes a single-mip, single-layer 2D image in optimal tiling, backed by its own device-local
// allocation. Returns nullptr when any Vulkan step fails; an allocation failure of the host object
// goes to outOfMemory instead.
GpuImage* image_create(Renderer* renderer, u32 width, u32 height, VkFormat format, VkSampleCountFlagBits samples,
                      VkImageUsageFlags usage, VkImageAspectFlags aspect) {
  GpuImage* image = new (std::nothrow) GpuImage{};
  if (!image) outOfMemory();
  image->format = format;
  image->samples = samples;
  image->aspect = aspect;
  // The tracked layout begins as UNDEFINED to match initialLayout below; image_transition reads it
  // as the old layout of the first barrier.
  image->layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  // Vulkan rejects a zero extent, so a 0×0 request makes a 1×1 image instead of failing.
  info.extent = {width ? width : 1, height ? height : 1, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = samples;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkMemoryRequirements needs;
  if (vkCreateImage(renderer->device, &info, nullptr, &image->image) != VK_SUCCESS) goto fail;
  vkGetImageMemoryRequirements(renderer->device, image->image, &needs);
  image->memory = memory_allocate_for(renderer, needs, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (!image->memory || vkBindImageMemory(renderer->device, image->image, image->memory, 0) != VK_SUCCESS) goto fail;
  // Only sampled images and render targets receive a view. An image used only for transfer keeps a
  // null view, and image_destroy skips a null view.
  if (usage & (VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)) {
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = image->image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    view.subresourceRange = {aspect, 0, 1, 0, 1};
    if (vkCreateImageView(renderer->device, &view, nullptr, &image->view) != VK_SUCCESS) goto fail;
  }
  return image;
// GpuImage{} starts with null handles, so image_destroy frees exactly the objects created before
// the failing step.
fail:
  image_destroy(renderer, image);
  return nullptr;
}

// Accepts nullptr. Each handle is released only if set, which lets this clean up half-built images
// from image_create. A borrowed image keeps its VkImage, while its view and memory, when present,
// are still released.
void image_destroy(Renderer* renderer, GpuImage* image) {
  if (!image) return;
  if (image->view) vkDestroyImageView(renderer->device, image->view, nullptr);
  if (image->image && !image->borrowed) vkDestroyImage(renderer->device, image->image, nullptr);
  if (image->memory) vkFreeMemory(renderer->device, image->memory, nullptr);
  delete image;
}

// The requested size is stored as given, but a zero size creates a 1-byte buffer because Vulkan
// requires a positive size. Host-visible buffers stay mapped for their whole life; the others are
// device-local and unmapped.
GpuBuffer* buffer_create(Renderer* renderer, u64 size, VkBufferUsageFlags usage, bool hostVisible) {
  GpuBuffer* buffer = new (std::nothrow) GpuBuffer{};
  if (!buffer) outOfMemory();
  buffer->size = size;
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = size ? size : 1;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkMemoryRequirements needs;
  if (vkCreateBuffer(renderer->device, &info, nullptr, &buffer->buffer) != VK_SUCCESS) goto fail;
  vkGetBufferMemoryRequirements(renderer->device, buffer->buffer, &needs);
  // Host-visible memory is also required to be coherent, so writes through buffer->mapped need no
  // explicit flush before the GPU reads them.
  buffer->memory = memory_allocate_for(renderer, needs, hostVisible ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT
                                                            : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (!buffer->memory || vkBindBufferMemory(renderer->device, buffer->buffer, buffer->memory, 0) != VK_SUCCESS) goto fail;
  if (hostVisible && vkMapMemory(renderer->device, buffer->memory, 0, VK_WHOLE_SIZE, 0, &buffer->mapped) != VK_SUCCESS) goto fail;
  return buffer;
fail:
  buffer_destroy(renderer, buffer);
  return nullptr;
}

// Freeing the memory also unmaps it, so a mapped host-visible buffer needs no separate
// vkUnmapMemory here.
void buffer_destroy(Renderer* renderer, GpuBuffer* buffer) {
  if (!buffer) return;
  if (buffer->buffer) vkDestroyBuffer(renderer->device, buffer->buffer, nullptr);
  if (buffer->memory) vkFreeMemory(renderer->device, buffer->memory, nullptr);
  delete buffer;
}

// Every transition waits for all earlier work and blocks all later work: the
// passes here are few and large, so finer stages would buy nothing measurable.
void image_transition(VkCommandBuffer commands, GpuImage* image, VkImageLayout layout) {
  // The layout stored on the image is updated when the barrier is recorded, not when it runs.
  // Transitions for one image must therefore be recorded in the order they will execute, or
  // oldLayout will be wrong.
  if (!image || image->layout == layout) return;
  VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.oldLayout = image->layout;
  barrier.newLayout = layout;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image->image;
  // Covers only mip 0 and layer 0, which matches the single subresource that image_create makes.
  barrier.subresourceRange = {image->aspect, 0, 1, 0, 1};
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
  image->layout = layout;
}

// Multisampled colour follows the renderer's frame format and not a fixed format. Any kind not
// listed yields VK_FORMAT_UNDEFINED.
VkFormat texture_kind_format(const Renderer* renderer, TextureKind kind) {
  switch (kind) {
    case TextureRgba8: return VK_FORMAT_R8G8B8A8_UNORM;
    case TextureRgba8Multisample: return renderer->frameFormat;
    case TextureR8: return VK_FORMAT_R8_UNORM;
    case TextureR32Float: return VK_FORMAT_R32_SFLOAT;
    case TextureDepth32: return VK_FORMAT_D32_SFLOAT;
    default: return VK_FORMAT_UNDEFINED;
  }
}

// ---- One-shot work on the main queue ----

VkCommandBuffer one_shot_begin(Renderer* renderer) {
  VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  info.commandPool = renderer->oneShotPool;
  info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  info.commandBufferCount = 1;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  vkAllocateCommandBuffers(renderer->device, &info, &commands);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(commands, &begin);
  return commands;
}

// Runs synchronously. The submit uses no fence, and the queue is waited idle while the main
// queue's lock is held, so when this returns the work is complete and the command buffer can be
// freed at once. Other submitters of the main queue are blocked for that whole time.
void one_shot_end(Renderer* renderer, VkCommandBuffer commands) {
  vkEndCommandBuffer(commands);
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &commands;
  {
    std::lock_guard<std::mutex> hold(*renderer->mainQueue.lock);
    vkQueueSubmit(renderer->mainQueue.queue, 1, &submit, VK_NULL_HANDLE);
    vkQueueWaitIdle(renderer->mainQueue.queue);
  }
  vkFreeCommandBuffers(renderer->device, renderer->oneShotPool, 1, &commands);
}

// ---- Instance and device ----

static VKAPI_ATTR VkBool32 VKAPI_CALL validation_report(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                                  const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  Renderer* renderer = static_cast<Renderer*>(user);
  ++renderer->validationMessages;
  fprintf(stderr, "vulkan: %s\n", data->pMessage);
  return VK_FALSE;
}

static bool instance_create(Renderer* renderer, bool validation) {
  const char* extensions[16];
  // Asking for at most 14 names leaves room in the 16 slots for the debug-utils extension. With a
  // window, a count of 0 means the platform could not supply the surface extensions.
  u32 count = renderer->window ? windowVulkanExtensions(extensions, 14) : 0;
  if (renderer->window && count == 0) return false;
  if (validation) extensions[count++] = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "Vadovarede";
  app.apiVersion = VK_API_VERSION_1_3;
  const char* layer = "VK_LAYER_KHRONOS_validation";
  VkDebugUtilsMessengerCreateInfoEXT messenger{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                          VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  messenger.pfnUserCallback = validation_report;
  messenger.pUserData = renderer;
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = count;
  info.ppEnabledExtensionNames = extensions;
  if (validation) {
    info.enabledLayerCount = 1;
    info.ppEnabledLayerNames = &layer;
    // Chaining the messenger into pNext also reports problems raised during vkCreateInstance and
    // vkDestroyInstance, which the messenger created below cannot see.
    info.pNext = &messenger;
  }
  if (vkCreateInstance(&info, nullptr, &renderer->instance) != VK_SUCCESS) return false;
  if (validation) {
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(vkGetInstanceProcAddr(renderer->instance, "vkCreateDebugUtilsMessengerEXT"));
    // If the function cannot be loaded, validation runs without the persistent messenger and
    // renderer->messenger stays null.
    if (create) create(renderer->instance, &messenger, nullptr, &renderer->messenger);
  }
  return true;
}

// A device fits when it speaks Vulkan 1.3 with dynamic rendering and timeline
// semaphores and has a graphics queue that can present to the surface.
static bool device_fits(Renderer* renderer, VkPhysicalDevice physical, u32* family) {
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(physical, &properties);
  if (properties.apiVersion < VK_API_VERSION_1_3) return false;
  VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &v13};
  VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &v12};
  vkGetPhysicalDeviceFeatures2(physical, &features);
  if (!v13.dynamicRendering || !v12.timelineSemaphore) return false;
  u32 count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, nullptr);
  VkQueueFamilyProperties families[16];
  // At most 16 queue families are examined; a device that has more is judged only by its first 16.
  if (count > 16) count = 16;
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, families);
  for (u32 i = 0; i < count; ++i) {
    if (!(families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
    // Without a surface (headless), presentation is not checked, so the first graphics family
    // fits. Once common_create has set the surface, the family must also present to it.
    VkBool32 present = VK_TRUE;
    if (renderer->surface) vkGetPhysicalDeviceSurfaceSupportKHR(physical, i, renderer->surface, &present);
    if (!present) continue;
    *family = i;
    return true;
  }
  return false;
}

// Hardware first (discrete, then integrated, then anything else), the CPU
// device last, as a software adapter is only the fallback.
static bool physical_device_choose(Renderer* renderer) {
  u32 count = 0;
  vkEnumeratePhysicalDevices(renderer->instance, &count, nullptr);
  VkPhysicalDevice devices[16];
  if (count > 16) count = 16;
  // A negative result is an error. VK_INCOMPLETE, which comes back when the list was capped at 16,
  // is positive and is accepted.
  if (count == 0 || vkEnumeratePhysicalDevices(renderer->instance, &count, devices) < 0) return false;
  const VkPhysicalDeviceType order[] = {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU,
                                        VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, VK_PHYSICAL_DEVICE_TYPE_OTHER, VK_PHYSICAL_DEVICE_TYPE_CPU};
  // The type is the outer loop, so a fitting discrete GPU at index 2 wins over a fitting
  // integrated GPU at index 0. Within one type, the lowest index wins.
  for (VkPhysicalDeviceType type : order) {
    for (u32 i = 0; i < count; ++i) {
      VkPhysicalDeviceProperties properties;
      vkGetPhysicalDeviceProperties(devices[i], &properties);
      u32 family;
      if (properties.deviceType != type || !device_fits(renderer, devices[i], &family)) continue;
      renderer->physical = devices[i];
      renderer->queueFamily = family;
      renderer->properties = properties;
      snprintf(renderer->deviceName, sizeof renderer->deviceName, "%s", properties.deviceName);
      renderer->cpuDevice = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
      vkGetPhysicalDeviceMemoryProperties(devices[i], &renderer->memory);
      return true;
    }
  }
  return false;
}

// Two queues of the one family when it has two (frames high priority, loads
// normal); otherwise both names share one queue and one lock.
static bool device_create(Renderer* renderer) {
  u32 count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(renderer->physical, &count, nullptr);
  VkQueueFamilyProperties families[16];
  if (count > 16) count = 16;
  vkGetPhysicalDeviceQueueFamilyProperties(renderer->physical, &count, families);
  // Example: a family with 16 queues gives 2, the main queue at index 0 and the load queue at
  // index 1. A family with one queue gives 1, and queues - 1 = 0 then points both names at queue 0
  // and queueLocks[0].
  u32 queues = families[renderer->queueFamily].queueCount >= 2 ? 2 : 1;
  // When only one queue is requested, Vulkan reads just the first priority.
  const f32 priorities[2] = {1.0f, 0.5f};
  VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queueInfo.queueFamilyIndex = renderer->queueFamily;
  queueInfo.queueCount = queues;
  queueInfo.pQueuePriorities = priorities;

  VkPhysicalDeviceFeatures supported;
  vkGetPhysicalDeviceFeatures(renderer->physical, &supported);
  // Depth clamp is enabled only when the device supports it, and the recorded flag lets callers
  // check before they rely on it.
  renderer->depthClamp = supported.depthClamp;
  VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  v13.dynamicRendering = VK_TRUE;
  // Required of every 1.3 device; lets page_vs feed pixel programs that read
  // only some of its outputs.
  v13.maintenance4 = VK_TRUE;
  VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &v13};
  v12.timelineSemaphore = VK_TRUE;
  VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &v12};
  features.features.depthClamp = supported.depthClamp;
  const char* swapchain = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
  VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &features};
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queueInfo;
  // The swapchain extension is requested only with a window; a headless device enables no
  // extensions.
  info.enabledExtensionCount = renderer->window ? 1 : 0;
  info.ppEnabledExtensionNames = &swapchain;
  if (vkCreateDevice(renderer->physical, &info, nullptr, &renderer->device) != VK_SUCCESS) return false;
  vkGetDeviceQueue(renderer->device, renderer->queueFamily, 0, &renderer->mainQueue.queue);
  vkGetDeviceQueue(renderer->device, renderer->queueFamily, queues - 1, &renderer->loadQueue.queue);
  renderer->mainQueue.lock = &renderer->queueLocks[0];
  renderer->loadQueue.lock = &renderer->queueLocks[queues - 1];
  return true;
}

VkSampleCountFlagBits scene_samples_choose(VkSampleCountFlags counts, bool cpuDevice) {
  // A CPU rasteriser offers 1 and 4: four samples double the cost of every
  // frame (the clear, each covered pixel, the resolve) for edges that the
  // front view keeps upright and level, where they add nothing but a sub-pixel
  // position while a leaf moves.
  if (cpuDevice) return VK_SAMPLE_COUNT_1_BIT;
  // Returns the smallest multisample count above one that the mask offers. Example: counts 1|4|8
  // gives 4, and a mask holding only 1 ends the loop and falls back to one sample.
  for (u32 bit = VK_SAMPLE_COUNT_2_BIT; bit <= VK_SAMPLE_COUNT_64_BIT; bit <<= 1)
    if (counts & bit) return VkSampleCountFlagBits(bit);
  return VK_SAMPLE_COUNT_1_BIT;
}

static void samplers_create(Renderer* renderer) {
  // The index packs two choices: bit 1 selects linear filtering and bit 0 selects clamp to edge.
  // So 0 is nearest/repeat, 1 is nearest/clamp, 2 is linear/repeat and 3 is linear/clamp.
  for (u32 i = 0; i < 4; ++i) {
    bool linear = i & 2, clamp = i & 1;
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = info.minFilter = linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = info.addressModeV = info.addressModeW = clamp ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_REPEAT;
    info.compareOp = VK_COMPARE_OP_NEVER;
    info.maxLod = VK_LOD_CLAMP_NONE;
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    vkCreateSampler(renderer->device, &info, nullptr, &renderer->samplers[i]);
  }
}

// The message box tells the user; the terminal says which step failed.
static bool step_failed(const char* what) {
  fprintf(stderr, "vadovarede: %s\n", what);
  return false;
}

// Checks the family picked by physical_device_choose against the surface that has just been
// created.
static bool surface_supported(Renderer* renderer) {
  VkBool32 present = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(renderer->physical, renderer->queueFamily, renderer->surface, &present);
  return present;
}

// The device and its queues, chosen against the surface when there is one.
static bool device_make(Renderer* renderer) {
  // Fills in the physical device, queue family, properties and memory table, then creates the
  // logical device. A second call replaces all of them.
  if (!physical_device_choose(renderer)) return step_failed("no device with Vulkan 1.3 that presents to the window");
  if (!device_create(renderer)) return step_failed("the device could not be created");
  return true;
}

static bool common_create(Renderer* renderer, bool validation) {
  // 1. Instance, device and queues. They need no window, so they are made
  // while the window thread reaches the display; the surface then waits for
  // the window. A device that turns out not to present to it (a machine with
  // several) is made again, chosen with the surface.
  if (!instance_create(renderer, validation)) return step_failed("no Vulkan 1.3 instance with the window's extensions");
  if (!device_make(renderer)) return false;
  if (renderer->window) {
    auto getProc = reinterpret_cast<void*>(&vkGetInstanceProcAddr);
    renderer->surface = VkSurfaceKHR(windowCreateVulkanSurface(renderer->window, renderer->instance, getProc));
    if (!renderer->surface) return step_failed("no Vulkan surface on the window");
    if (!surface_supported(renderer)) {
      // The device must go before device_make runs again. With renderer->surface now set,
      // device_fits accepts only families that present to the window.
      vkDestroyDevice(renderer->device, nullptr);
      renderer->device = VK_NULL_HANDLE;
      if (!device_make(renderer)) return false;
    }
  }
  const VkPhysicalDeviceLimits& limits = renderer->properties.limits;
  // The mask is the intersection of the colour and depth sample counts, so the chosen count is
  // valid for both attachments of a scene pass.
  renderer->sceneSamples =
      scene_samples_choose(limits.framebufferColorSampleCounts & limits.framebufferDepthSampleCounts, renderer->cpuDevice);
  samplers_create(renderer);
  VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // The pool has no reset flag. Buffers from one_shot_begin are released one by one with
  // vkFreeCommandBuffers, not reset.
  pool.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pool.queueFamilyIndex = renderer->queueFamily;
  if (vkCreateCommandPool(renderer->device, &pool, nullptr, &renderer->oneShotPool) != VK_SUCCESS) return false;
  // 3. The empty texture bound in place of records without a resource.
  GpuImage* empty = image_create(renderer, 1, 1, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT,
                                VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
  if (!empty) return false;
  // renderer->emptyTexture now owns the image, so renderer_destroy frees it even if a later step
  // here fails.
  renderer->emptyTexture = {1, 1, TextureRgba8, {}, empty};
  VkCommandBuffer commands = one_shot_begin(renderer);
  image_transition(commands, empty, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkClearColorValue black{};
  VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  // A zero-initialised clear value leaves every channel, alpha included, at 0.
  vkCmdClearColorImage(commands, empty->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
  image_transition(commands, empty, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  one_shot_end(renderer, commands);
  return true;
}

// The host allocation goes through outOfMemory on failure, so callers always receive a zeroed
// Renderer with the clear colour copied in.
static Renderer* renderer_alloc(const f32 clearColour[4]) {
  Renderer* renderer = new (std::nothrow) Renderer{};
  if (!renderer) outOfMemory();
  for (u32 i = 0; i < 4; ++i) renderer->backgroundClear.colour[i] = clearColour[i];
  return renderer;
}

Renderer* renderer_create(WindowContext* window, const f32 clearColour[4]) {
  Renderer* renderer = renderer_alloc(clearColour);
  renderer->window = window;
  // renderer_destroy copes with a partly built renderer, since each handle is released only when
  // it is non-null.
  if (!common_create(renderer, false)) {
    renderer_destroy(renderer);
    messageBox("Vadovarede needs a graphics device with Vulkan 1.3, and none was found.\n"
               "Install the graphics driver (or Mesa's software renderer, lavapipe) and start it again.");
    return nullptr;
  }
  // frame_create runs only after the device, pools and empty texture exist; both constructors keep
  // this order.
  frame_create(renderer);
  return renderer;
}

// No window is set, so no surface or swapchain extension is made. Validation can be requested only
// here, and frames use the given width and height.
Renderer* renderer_create_headless(u32 width, u32 height, const f32 clearColour[4], bool validation) {
  Renderer* renderer = renderer_alloc(clearColour);
  renderer->headlessWidth = width;
  renderer->headlessHeight = height;
  if (!common_create(renderer, validation)) {
    renderer_destroy(renderer);
    return nullptr;
  }
  frame_create(renderer);
  return renderer;
}

void renderer_destroy(Renderer* renderer) {
  if (!renderer) return;
  if (renderer->device) {
    // Waiting idle first means no queued work still uses the frame objects, empty texture or
    // samplers when they are destroyed.
    vkDeviceWaitIdle(renderer->device);
    frame_destroy(renderer);
    image_destroy(renderer, renderer->emptyTexture.resource);
    for (VkSampler sampler : renderer->samplers)
      if (sampler) vkDestroySampler(renderer->device, sampler, nullptr);
    if (renderer->oneShotPool) vkDestroyCommandPool(renderer->device, renderer->oneShotPool, nullptr);
    vkDestroyDevice(renderer->device, nullptr);
  }
  // The surface and messenger are children of the instance, so they are destroyed before it, after
  // the device is already gone.
  if (renderer->surface) vkDestroySurfaceKHR(renderer->instance, renderer->surface, nullptr);
  if (renderer->messenger) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(vkGetInstanceProcAddr(renderer->instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) destroy(renderer->instance, renderer->messenger, nullptr);
  }
  if (renderer->instance) vkDestroyInstance(renderer->instance, nullptr);
  delete renderer;
}

GpuQueue* renderer_main_queue(Renderer* renderer) { return &renderer->mainQueue; }
GpuQueue* renderer_load_queue(Renderer* renderer) { return &renderer->loadQueue; }
// Only indices 0 and 1 are valid; any other index returns nullptr.
TextBridge* renderer_text_bridge(Renderer* renderer, u32 index) { return index < 2 ? &renderer->textBridges[index] : nullptr; }
u32 renderer_scene_samples(const Renderer* renderer) { return u32(renderer->sceneSamples); }
const char* renderer_device_name(const Renderer* renderer) { return renderer->deviceName; }
// Unlike the other accessors, this one accepts a null renderer and reports false.
bool renderer_cpu_device(const Renderer* renderer) { return renderer && renderer->cpuDevice; }

u32 renderer_max_texture_side(const Renderer* renderer) { return renderer->properties.limits.maxImageDimension2D; }
// The count is read atomically because validation_report increments it from whichever thread
// triggered the message.
u32 renderer_validation_messages(const Renderer* renderer) { return renderer->validationMessages.load(); }
