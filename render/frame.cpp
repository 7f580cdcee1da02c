// The frame: the swap chain (or the headless frame image), the scene targets
// (multisampled except on a CPU device) resolved into it, acquiring and
// presenting, and read-back.
#include "render/gpu.h"
#include "platform/platform.h"

#include <cstring>

// ---- Scene targets ----

static void scene_targets_destroy(Renderer* renderer) {
  // Destroys the headless frame target as well, so a windowed renderer, whose frameTarget record
  // stays empty, passes an empty resource here too.
  image_destroy(renderer, renderer->sceneColor.resource);
  image_destroy(renderer, renderer->sceneDepth.resource);
  image_destroy(renderer, renderer->frameTarget.resource);
  // Clearing the records means renderer_frame_size reports 0 × 0 and renderer_read_frame finds no
  // resource until scene_targets_create runs again.
  renderer->sceneColor = {};
  renderer->sceneDepth = {};
  renderer->frameTarget = {};
  // A new frame target holds nothing yet, so renderer_read_frame refuses until a frame has been
  // written into it again.
  renderer->frameWritten = false;
}

static void scene_targets_create(Renderer* renderer, u32 width, u32 height) {
  // Colour and depth share sceneSamples, which a render pass with depth needs; TRANSFER_SRC lets
  // the colour be copied or resolved out.
  GpuImage* colour = image_create(renderer, width, height, renderer->frameFormat, renderer->sceneSamples,
                                 VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
  GpuImage* depth = image_create(renderer, width, height, VK_FORMAT_D32_SFLOAT, renderer->sceneSamples,
                                VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_IMAGE_ASPECT_DEPTH_BIT);
  renderer->sceneColor = {width, height, TextureRgba8Multisample, renderer->backgroundClear, colour};
  renderer->sceneDepth = {width, height, TextureNone, {{0.0f, 0.0f, 0.0f, 0.0f}}, depth};
  // Only the size is set here; the resource stays null until an image is acquired.
  renderer->backBuffer = {width, height, TextureNone, {}, nullptr};
  // With a surface the swap-chain images are the resolve destination, so only a headless renderer
  // needs its own single-sample frame image, which is written by transfer and read back by
  // transfer.
  if (!renderer->surface) {
    GpuImage* frame = image_create(renderer, width, height, renderer->frameFormat, VK_SAMPLE_COUNT_1_BIT,
                                  VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    renderer->frameTarget = {width, height, TextureNone, {}, frame};
  }
}

// ---- Swap chain ----

// A UNORM 8-bit format the surface offers (X11 offers BGRA), so the resolve
// copies the scene's bytes as they are.
static VkFormat surface_format_choose(Renderer* renderer) {
  // The usual two-call enumeration: first the count, then the formats, capped at the 64 the local
  // array holds.
  u32 count = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(renderer->physical, renderer->surface, &count, nullptr);
  VkSurfaceFormatKHR formats[64];
  if (count > 64) count = 64;
  vkGetPhysicalDeviceSurfaceFormatsKHR(renderer->physical, renderer->surface, &count, formats);
  for (u32 i = 0; i < count; ++i)
    if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM || formats[i].format == VK_FORMAT_R8G8B8A8_UNORM) return formats[i].format;
  // If no 8-bit UNORM is offered, the surface's first format is used; a surface that reports none
  // falls back to BGRA.
  return count ? formats[0].format : VK_FORMAT_B8G8R8A8_UNORM;
}

// The present semaphores outlive the chain: a rebuilt chain waits only for
// the frames' own work, and a present of the old chain may still wait on one.
static void swap_images_release(Renderer* renderer, bool semaphores) {
  for (u32 i = 0; i < renderer->swapImageCount; ++i) {
    if (renderer->swapImages[i].view) vkDestroyImageView(renderer->device, renderer->swapImages[i].view, nullptr);
    renderer->swapImages[i] = {};
  }
  renderer->swapImageCount = 0;
  if (!semaphores) return;
  for (VkSemaphore& semaphore : renderer->renderDone) {
    if (semaphore) vkDestroySemaphore(renderer->device, semaphore, nullptr);
    semaphore = VK_NULL_HANDLE;
  }
}

// FIFO (vertical sync), as many images as the surface asks for. Returns false
// when the window has no area: the old chain and targets stay.
static bool swapchain_create(Renderer* renderer, u32* width, u32* height) {
  VkSurfaceCapabilitiesKHR caps;
  if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(renderer->physical, renderer->surface, &caps) != VK_SUCCESS) return false;
  VkExtent2D extent = caps.currentExtent;
  // A currentExtent of UINT32_MAX means the surface takes its size from the swap chain, so the
  // window's client size is used, clamped into the allowed range.
  if (extent.width == UINT32_MAX) {
    windowClientSize(renderer->window, &extent.width, &extent.height);
    if (extent.width < caps.minImageExtent.width) extent.width = caps.minImageExtent.width;
    if (extent.height < caps.minImageExtent.height) extent.height = caps.minImageExtent.height;
    if (extent.width > caps.maxImageExtent.width) extent.width = caps.maxImageExtent.width;
    if (extent.height > caps.maxImageExtent.height) extent.height = caps.maxImageExtent.height;
  }
  // A minimised window reports 0 × 0; returning false here leaves the current chain and scene
  // targets untouched.
  if (extent.width == 0 || extent.height == 0) return false;
  VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  info.surface = renderer->surface;
  info.minImageCount = caps.minImageCount;
  info.imageFormat = renderer->frameFormat;
  info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  // TRANSFER_DST lets the resolved scene be copied into the image.
  info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  info.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                            ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                            : VkCompositeAlphaFlagBitsKHR(caps.supportedCompositeAlpha & -caps.supportedCompositeAlpha);
  info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
  info.clipped = VK_TRUE;
  // Passing the current chain as oldSwapchain lets the new one be created while the old is still
  // in use; it is destroyed only after the new one exists.
  info.oldSwapchain = renderer->swapchain;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  if (vkCreateSwapchainKHR(renderer->device, &info, nullptr, &swapchain) != VK_SUCCESS) return false;
  // Views go, but the renderDone semaphores are kept (false) for the reason given above.
  swap_images_release(renderer, false);
  if (renderer->swapchain) vkDestroySwapchainKHR(renderer->device, renderer->swapchain, nullptr);
  renderer->swapchain = swapchain;

  VkImage images[kMaxSwapImages];
  u32 count = kMaxSwapImages;
  vkGetSwapchainImagesKHR(renderer->device, swapchain, &count, images);
  VkSemaphoreCreateInfo semaphore{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  for (u32 i = 0; i < count; ++i) {
    GpuImage& image = renderer->swapImages[i];
    // borrowed is true and memory and view are null, because the chain owns these images; the
    // layout starts UNDEFINED since their contents are not kept across acquires.
    image = {images[i], VK_NULL_HANDLE, VK_NULL_HANDLE, renderer->frameFormat, VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
             VK_IMAGE_LAYOUT_UNDEFINED, true};
    // A semaphore is created only for a slot that is still empty, so a rebuilt chain reuses the
    // semaphores of earlier chains.
    if (!renderer->renderDone[i]) vkCreateSemaphore(renderer->device, &semaphore, nullptr, &renderer->renderDone[i]);
  }
  renderer->swapImageCount = count;
  renderer->swapchainStale = false;
  *width = extent.width;
  *height = extent.height;
  return true;
}

// Only the frames' own work: what the loaders queued behind or beside it
// does not touch the swap chain or the scene targets, and may take long.
void frame_work_wait(Renderer* renderer) {
  // No fence yet means no frame has been submitted, so there is nothing to wait for.
  if (!renderer->frameFence) return;
  VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  info.semaphoreCount = 1;
  info.pSemaphores = &renderer->frameFence;
  info.pValues = &renderer->frameFenceValue;
  // Blocks until the timeline semaphore reaches the value of the last frame's batch, with no
  // timeout.
  vkWaitSemaphores(renderer->device, &info, UINT64_MAX);
}

void frame_create(Renderer* renderer) {
  if (renderer->surface) {
    renderer->frameFormat = surface_format_choose(renderer);
    VkSemaphoreCreateInfo semaphore{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    // A single acquire semaphore serves every frame.
    vkCreateSemaphore(renderer->device, &semaphore, nullptr, &renderer->imageAcquired);
    // Builds the first chain and the scene targets at the window's size.
    renderer_resize(renderer);
  } else {
    // What a window on X11 gets, so headless frames take the same path.
    renderer->frameFormat = VK_FORMAT_B8G8R8A8_UNORM;
    renderer_resize_headless(renderer, renderer->headlessWidth, renderer->headlessHeight);
  }
}

void frame_destroy(Renderer* renderer) {
  scene_targets_destroy(renderer);
  // true: at teardown the present semaphores go too, unlike on a rebuild.
  swap_images_release(renderer, true);
  if (renderer->swapchain) vkDestroySwapchainKHR(renderer->device, renderer->swapchain, nullptr);
  if (renderer->imageAcquired) vkDestroySemaphore(renderer->device, renderer->imageAcquired, nullptr);
  renderer->swapchain = VK_NULL_HANDLE;
}

void renderer_resize(Renderer* renderer) {
  if (!renderer) return;
  if (!renderer->surface) {
    renderer_resize_headless(renderer, renderer->headlessWidth, renderer->headlessHeight);
    return;
  }
  // The old chain's images and the scene targets are destroyed below, so the frames using them
  // must finish first.
  frame_work_wait(renderer);
  u32 width, height;
  // On a zero-area window or a failed create, nothing is rebuilt and the old targets stay at their
  // old size.
  if (!swapchain_create(renderer, &width, &height)) return;
  scene_targets_destroy(renderer);
  scene_targets_create(renderer, width, height);
}

void renderer_resize_headless(Renderer* renderer, u32 width, u32 height) {
  if (!renderer || renderer->surface || width == 0 || height == 0) return;
  frame_work_wait(renderer);
  // Stored so that renderer_resize on a headless renderer rebuilds at this size.
  renderer->headlessWidth = width;
  renderer->headlessHeight = height;
  scene_targets_destroy(renderer);
  scene_targets_create(renderer, width, height);
}

void renderer_frame_size(const Renderer* renderer, u32* width, u32* height) {
  *width = renderer->sceneColor.width;
  *height = renderer->sceneColor.height;
}

// ---- Acquire and present (context_submit) ----

// The image the frame resolves into, or null when there is none this frame
// (the chain is out of date: it is rebuilt and the frame is not shown).
GpuImage* frame_acquire(Renderer* renderer, u32* index) {
  // Headless: the frame image is always there; index is not written.
  if (!renderer->surface) return renderer->frameTarget.resource;
  if (renderer->swapchainStale) {
    u32 width, height;
    frame_work_wait(renderer);
    // The stale chain is rebuilt before acquiring; if that fails, the frame is skipped and the
    // chain stays stale for the next try.
    if (!swapchain_create(renderer, &width, &height)) return nullptr;
  }
  VkResult result = vkAcquireNextImageKHR(renderer->device, renderer->swapchain, UINT64_MAX, renderer->imageAcquired, VK_NULL_HANDLE, index);
  // Any error, not only out-of-date, marks the chain for a rebuild on the next acquire.
  if (result == VK_ERROR_OUT_OF_DATE_KHR || result < 0) {
    renderer->swapchainStale = true;
    return nullptr;
  }
  // A suboptimal image can still be drawn and presented; the chain is rebuilt on the next acquire.
  if (result == VK_SUBOPTIMAL_KHR) renderer->swapchainStale = true;
  return &renderer->swapImages[*index];
}

// Called with the queue's lock held, right after the submit.
void frame_present(Renderer* renderer, GpuQueue* queue, u32 index) {
  VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  info.waitSemaphoreCount = 1;
  // Waits on the image's own renderDone semaphore, so the present waits for the rendering of that
  // image.
  info.pWaitSemaphores = &renderer->renderDone[index];
  info.swapchainCount = 1;
  info.pSwapchains = &renderer->swapchain;
  info.pImageIndices = &index;
  VkResult result = vkQueuePresentKHR(queue->queue, &info);
  if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR) renderer->swapchainStale = true;
}

// ---- Read-back ----

static bool image_read(Renderer* renderer, GpuImage* image, u32 width, u32 height, u32 bytesPerPixel, void* out) {
  // The u64 product keeps large images exact: 65536 × 65536 × 4 would overflow 32 bits.
  u64 size = u64(width) * height * bytesPerPixel;
  GpuBuffer* buffer = buffer_create(renderer, size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true);
  if (!buffer) return false;
  // The recorded layout is restored after the copy, so later recording finds the image as it left
  // it.
  VkImageLayout rest = image->layout;
  VkCommandBuffer commands = one_shot_begin(renderer);
  image_transition(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy region{};
  region.imageSubresource = {image->aspect, 0, 0, 1};
  region.imageExtent = {width, height, 1};
  vkCmdCopyImageToBuffer(commands, image->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer->buffer, 1, &region);
  image_transition(commands, image, rest);
  // one_shot_end waits for the GPU, so the buffer is filled before the memcpy below.
  one_shot_end(renderer, commands);
  memcpy(out, buffer->mapped, size);
  buffer_destroy(renderer, buffer);
  return true;
}

bool renderer_read_texture(Renderer* renderer, const GpuTexture* texture, void* pixels) {
  // A multisampled image cannot be copied to a buffer directly, so only single-sample textures are
  // read.
  if (!renderer || !texture->resource || texture->resource->samples != VK_SAMPLE_COUNT_1_BIT) return false;
  // UNDEFINED means nothing has been recorded into the image, so there is nothing to read.
  if (texture->resource->layout == VK_IMAGE_LAYOUT_UNDEFINED) return false;
  u32 bpp = texture_bytes_per_pixel(texture->kind);
  if (bpp == 0) return false;
  return image_read(renderer, texture->resource, texture->width, texture->height, bpp, pixels);
}

bool renderer_read_frame(Renderer* renderer, u8* rgba) {
  if (!renderer || renderer->surface || !renderer->frameWritten || !renderer->frameTarget.resource) return false;
  const GpuTexture& frame = renderer->frameTarget;
  if (!image_read(renderer, frame.resource, frame.width, frame.height, 4, rgba)) return false;
  // A BGRA frame swaps bytes 0 and 2 of each pixel: B,G,R,A becomes R,G,B,A, which matches the
  // RGBA output.
  if (renderer->frameFormat == VK_FORMAT_B8G8R8A8_UNORM)
    for (u64 i = 0; i < u64(frame.width) * frame.height; ++i) {
      u8 b = rgba[i * 4];
      rgba[i * 4] = rgba[i * 4 + 2];
      rgba[i * 4 + 2] = b;
    }
  return true;
}
