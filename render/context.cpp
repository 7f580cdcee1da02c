// Command contexts: one thread's command buffer with its timeline fence, the
// upload arena for per-draw constants, the descriptor pool and the
// deferred-release list; the passes, draws and the submit of a frame.
#include "render/gpu.h"

#include <cstdlib>
#include <cstring>
#include <new>

GpuImage* frameAcquire(Renderer* renderer, u32* index);
void framePresent(Renderer* renderer, GpuQueue* queue, u32 index);

static const u32 kInitialDeferred = 500;
static const u32 kConstantAlign = 256;

// ---- Creation ----

CommandContext* context_create(Renderer* renderer, u32 uploadBytes, u32 shaderDescriptorCount, u32) {
  CommandContext* context = new (std::nothrow) CommandContext{};
  if (!context) return nullptr;
  context->renderer = renderer;
  // 1. Fence and deferred list.
  VkSemaphoreTypeCreateInfo timeline{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  timeline.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo semaphore{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &timeline};
  vkCreateSemaphore(renderer->device, &semaphore, nullptr, &context->fence);
  context->fenceValue = 0;
  context->deferredCapacity = kInitialDeferred;
  context->deferred = static_cast<DeferredRelease*>(calloc(kInitialDeferred, sizeof(DeferredRelease)));
  // 2. Command pool and buffer (left unrecorded: the context starts closed).
  VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pool.queueFamilyIndex = renderer->queueFamily;
  vkCreateCommandPool(renderer->device, &pool, nullptr, &context->pool);
  VkCommandBufferAllocateInfo buffer{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  buffer.commandPool = context->pool;
  buffer.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  buffer.commandBufferCount = 1;
  vkAllocateCommandBuffers(renderer->device, &buffer, &context->commands);
  // 3. Upload arena, zero-filled.
  GpuBuffer* upload = bufferCreate(renderer, uploadBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, true);
  if (upload) {
    context->upload = *upload;
    memset(context->upload.mapped, 0, uploadBytes);
    delete upload;
  }
  // 4. Descriptor pool: every draw takes one set of at most one constant block,
  // the textures and the samplers.
  u32 count = shaderDescriptorCount ? shaderDescriptorCount : 1;
  VkDescriptorPoolSize sizes[3] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, count}, {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, count},
                                   {VK_DESCRIPTOR_TYPE_SAMPLER, count * 4}};
  VkDescriptorPoolCreateInfo descriptors{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  descriptors.maxSets = count;
  descriptors.poolSizeCount = 3;
  descriptors.pPoolSizes = sizes;
  vkCreateDescriptorPool(renderer->device, &descriptors, nullptr, &context->descriptors);
  return context;
}

void context_reset(Renderer* renderer, CommandContext* context) {
  context->currentTarget = {};
  context->pipeline = nullptr;
  context->uploadUsed = 0;
  vkResetDescriptorPool(renderer->device, context->descriptors, 0);
  vkResetCommandPool(renderer->device, context->pool, 0);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(context->commands, &begin);
  context->recording = true;
  context_release_deferred(context);
}

// Releases everything at once: the caller has waited for the context.
void context_destroy(Renderer* renderer, CommandContext* context) {
  if (!context) return;
  context_release_deferred(context);
  free(context->deferred);
  if (context->recording) vkEndCommandBuffer(context->commands);
  vkDestroyCommandPool(renderer->device, context->pool, nullptr);
  vkDestroyDescriptorPool(renderer->device, context->descriptors, nullptr);
  vkDestroySemaphore(renderer->device, context->fence, nullptr);
  if (context->upload.buffer) vkDestroyBuffer(renderer->device, context->upload.buffer, nullptr);
  if (context->upload.memory) vkFreeMemory(renderer->device, context->upload.memory, nullptr);
  delete context;
}

// ---- Deferred releases ----

void deferRelease(CommandContext* context, DeferredRelease entry) {
  if (context->deferredCount == context->deferredCapacity) {
    u32 capacity = context->deferredCapacity * 2;
    void* grown = realloc(context->deferred, sizeof(DeferredRelease) * capacity);
    if (!grown) return;  // dropping the entry leaks it rather than freeing it early
    context->deferred = static_cast<DeferredRelease*>(grown);
    context->deferredCapacity = capacity;
  }
  context->deferred[context->deferredCount++] = entry;
}

void releaseNow(Renderer* renderer, DeferredRelease entry) {
  imageDestroy(renderer, entry.image);
  bufferDestroy(renderer, entry.buffer);
}

void context_defer_release(CommandContext* context, GpuTexture* texture) {
  if (texture->resource) deferRelease(context, {texture->resource, nullptr});
  *texture = {};
}

void context_release_deferred(CommandContext* context) {
  for (u32 i = 0; i < context->deferredCount; ++i) releaseNow(context->renderer, context->deferred[i]);
  context->deferredCount = 0;
}

u32 context_upload_used(const CommandContext* context) { return context->uploadUsed; }
u32 context_deferred_count(const CommandContext* context) { return context->deferredCount; }
u32 context_deferred_capacity(const CommandContext* context) { return context->deferredCapacity; }

// ---- Passes ----

void endPass(CommandContext* context) {
  if (!context->currentTarget.resource) return;
  vkCmdEndRendering(context->commands);
  imageTransition(context->commands, context->currentTarget.resource, context->currentTargetRest);
  context->currentTarget = {};
}

void context_set_viewport(CommandContext* context, f32 x, f32 y, f32 width, f32 height) {
  // A negative height puts clip-space y = +1 at the top, as the programs and
  // the built-in meshes expect; it also keeps counter-clockwise on screen front.
  VkViewport viewport{x, y + height, width, -height, 0.0f, 1.0f};
  vkCmdSetViewport(context->commands, 0, 1, &viewport);
  VkRect2D scissor{{i32(x), i32(y)}, {u32(width), u32(height)}};
  vkCmdSetScissor(context->commands, 0, 1, &scissor);
}

static VkRenderingAttachmentInfo colourAttachment(const GpuTexture* target, bool clear) {
  VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  attachment.imageView = target->resource->view;
  attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  attachment.loadOp = clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  memcpy(attachment.clearValue.color.float32, target->clearValue.colour, 16);
  return attachment;
}

void context_begin_scene_pass(Renderer* renderer, CommandContext* context) {
  endPass(context);
  GpuTexture& colour = renderer->sceneColor;
  GpuTexture& depth = renderer->sceneDepth;
  if (!colour.resource || !depth.resource) return;
  imageTransition(context->commands, colour.resource, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  imageTransition(context->commands, depth.resource, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL);
  context->currentTarget = colour;
  context->currentTargetRest = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;

  VkRenderingAttachmentInfo colourInfo = colourAttachment(&colour, true);
  VkRenderingAttachmentInfo depthInfo{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  depthInfo.imageView = depth.resource->view;
  depthInfo.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
  depthInfo.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  depthInfo.storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  depthInfo.clearValue.depthStencil = {depth.clearValue.colour[0], 0};
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  info.renderArea = {{0, 0}, {colour.width, colour.height}};
  info.layerCount = 1;
  info.colorAttachmentCount = 1;
  info.pColorAttachments = &colourInfo;
  info.pDepthAttachment = &depthInfo;
  vkCmdBeginRendering(context->commands, &info);
  context_set_viewport(context, 0, 0, f32(colour.width), f32(colour.height));
}

void context_begin_texture_pass(Renderer*, CommandContext* context, const GpuTexture* target, bool clear) {
  endPass(context);
  if (!target->resource) return;
  imageTransition(context->commands, target->resource, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  context->currentTarget = *target;
  context->currentTargetRest = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  VkRenderingAttachmentInfo colourInfo = colourAttachment(target, clear);
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  info.renderArea = {{0, 0}, {target->width, target->height}};
  info.layerCount = 1;
  info.colorAttachmentCount = 1;
  info.pColorAttachments = &colourInfo;
  vkCmdBeginRendering(context->commands, &info);
  context_set_viewport(context, 0, 0, f32(target->width), f32(target->height));
}

// ---- Draws ----

void context_bind_pipeline(CommandContext* context, const Pipeline* pipeline) {
  context->pipeline = pipeline->state;
  context->vertexStride = pipeline->vertexStride;
  if (pipeline->state) vkCmdBindPipeline(context->commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->state->pipeline);
}

// Takes rounded-up room in the upload arena; UINT32_MAX when the batch outgrew it.
static u32 uploadConstants(CommandContext* context, const void* constants, u32 bytes, u32* rounded) {
  *rounded = (bytes + kConstantAlign - 1) / kConstantAlign * kConstantAlign;
  if (*rounded == 0) *rounded = kConstantAlign;
  if (!context->upload.mapped || context->uploadUsed + *rounded > context->upload.size) return UINT32_MAX;
  u32 offset = context->uploadUsed;
  u8* destination = static_cast<u8*>(context->upload.mapped) + offset;
  memset(destination, 0, *rounded);
  if (constants) memcpy(destination, constants, bytes);
  context->uploadUsed += *rounded;
  return offset;
}

void context_set_draw_inputs(Renderer* renderer, CommandContext* context, const void* constants, u32 constantBytes,
                             const GpuTexture* textures, u32 textureCount) {
  const GpuPipeline* pipeline = context->pipeline;
  if (!pipeline) return;
  // 1. A fresh set from the pool.
  VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  allocate.descriptorPool = context->descriptors;
  allocate.descriptorSetCount = 1;
  allocate.pSetLayouts = &pipeline->setLayout;
  VkDescriptorSet set;
  if (vkAllocateDescriptorSets(renderer->device, &allocate, &set) != VK_SUCCESS) return;
  // 2. The constants; a pipeline that reads them always gets a block (zeros
  // when none was given) so no binding is left unwritten.
  VkWriteDescriptorSet writes[17] = {};
  u32 writeCount = 0;
  VkDescriptorBufferInfo bufferInfo{};
  if (pipeline->hasConstants) {
    u32 rounded;
    u32 offset = uploadConstants(context, constants, constants ? constantBytes : 0, &rounded);
    if (offset == UINT32_MAX) return;  // the batch outgrew its arena: the draw reads stale inputs
    bufferInfo = {context->upload.buffer, offset, rounded};
    writes[writeCount] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    writes[writeCount].dstSet = set;
    writes[writeCount].dstBinding = pipeline->bindings.constantsBinding;
    writes[writeCount].descriptorCount = 1;
    writes[writeCount].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    writes[writeCount].pBufferInfo = &bufferInfo;
    ++writeCount;
  }
  // 3. The textures in order, one binding each; missing ones read as transparent black.
  VkDescriptorImageInfo images[16];
  for (u32 i = 0; i < pipeline->textureCount && i < 16; ++i) {
    const GpuImage* image = i < textureCount && textures[i].resource ? textures[i].resource : renderer->emptyTexture.resource;
    images[i] = {VK_NULL_HANDLE, image->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    writes[writeCount] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    writes[writeCount].dstSet = set;
    writes[writeCount].dstBinding = pipeline->bindings.firstTextureBinding + i;
    writes[writeCount].descriptorCount = 1;
    writes[writeCount].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    writes[writeCount].pImageInfo = &images[i];
    ++writeCount;
  }
  vkUpdateDescriptorSets(renderer->device, writeCount, writes, 0, nullptr);
  vkCmdBindDescriptorSets(context->commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->layout, 0, 1, &set, 0, nullptr);
}

void context_draw_mesh(CommandContext* context, const Mesh* mesh, u32 firstTriangle, u32 triangleCount) {
  if (!context->pipeline || !mesh->vertexBuffer || !mesh->indexBuffer || !context->currentTarget.resource) return;
  if (firstTriangle >= mesh->triangleCount) return;
  if (triangleCount > mesh->triangleCount - firstTriangle) triangleCount = mesh->triangleCount - firstTriangle;
  VkDeviceSize offset = 0;
  vkCmdBindVertexBuffers(context->commands, 0, 1, &mesh->vertexBuffer->buffer, &offset);
  vkCmdBindIndexBuffer(context->commands, mesh->indexBuffer->buffer, 0, VK_INDEX_TYPE_UINT16);
  vkCmdDrawIndexed(context->commands, triangleCount * 3, 1, firstTriangle * 3, 0, 0);
}

// ---- Submit and wait ----

// Resolves the scene into the frame image; the image ends ready to present
// (window) or to read back (headless).
static void recordResolve(Renderer* renderer, CommandContext* context, GpuImage* frame) {
  GpuImage* scene = renderer->sceneColor.resource;
  if (!scene) return;
  imageTransition(context->commands, scene, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  frame->layout = VK_IMAGE_LAYOUT_UNDEFINED;  // overwritten whole
  imageTransition(context->commands, frame, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkImageResolve region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  u32 width = renderer->sceneColor.width, height = renderer->sceneColor.height;
  if (renderer->surface) {
    // A chain rebuilt after the scene was drawn may be smaller for one frame.
    VkSurfaceCapabilitiesKHR caps;
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(renderer->physical, renderer->surface, &caps);
    if (caps.currentExtent.width != UINT32_MAX) {
      if (caps.currentExtent.width < width) width = caps.currentExtent.width;
      if (caps.currentExtent.height < height) height = caps.currentExtent.height;
    }
  }
  region.extent = {width, height, 1};
  vkCmdResolveImage(context->commands, scene->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, frame->image,
                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  imageTransition(context->commands, frame, renderer->surface ? VK_IMAGE_LAYOUT_PRESENT_SRC_KHR : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
}

void context_submit(Renderer* renderer, GpuQueue* queue, CommandContext* context, PresentMode mode) {
  if (!context->recording) return;
  // 1. End the pass; 2. resolve into the frame unless only submitting.
  endPass(context);
  u32 index = 0;
  GpuImage* frame = mode != NoPresent ? frameAcquire(renderer, &index) : nullptr;
  if (frame) recordResolve(renderer, context, frame);
  vkEndCommandBuffer(context->commands);
  context->recording = false;
  // 3. Submit, signalling the next fence value (and the present's semaphore).
  ++context->fenceValue;
  bool present = frame && renderer->surface;
  VkSemaphore signals[2] = {context->fence, present ? renderer->renderDone[index] : VK_NULL_HANDLE};
  u64 values[2] = {context->fenceValue, 0};
  VkTimelineSemaphoreSubmitInfo timeline{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
  timeline.signalSemaphoreValueCount = present ? 2 : 1;
  timeline.pSignalSemaphoreValues = values;
  VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO, &timeline};
  if (present) {
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &renderer->imageAcquired;
    submit.pWaitDstStageMask = &waitStage;
  }
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &context->commands;
  submit.signalSemaphoreCount = present ? 2 : 1;
  submit.pSignalSemaphores = signals;
  std::lock_guard<std::mutex> hold(*queue->lock);
  vkQueueSubmit(queue->queue, 1, &submit, VK_NULL_HANDLE);
  // 4. Present: FIFO waits for the vertical blank.
  if (present) framePresent(renderer, queue, index);
  if (frame && !renderer->surface) renderer->frameWritten = true;
}

void context_wait(CommandContext* context) {
  if (context->fenceValue == 0) return;
  VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  info.semaphoreCount = 1;
  info.pSemaphores = &context->fence;
  info.pValues = &context->fenceValue;
  vkWaitSemaphores(context->renderer->device, &info, UINT64_MAX);
}
