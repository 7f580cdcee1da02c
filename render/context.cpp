// Command contexts: one thread's command buffer with its timeline fence, the
// upload arena for per-draw constants, the descriptor pool and the
// deferred-release list; the passes, draws and the submit of a frame.
#include "render/gpu.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

GpuImage* frame_acquire(Renderer* renderer, u32* index);
void frame_present(Renderer* renderer, GpuQueue* queue, u32 index);

static const u32 kInitialDeferred = 500;
static const u32 kConstantAlign = 256;
// The upload memory holds constant blocks and the vertices the CPU writes for one batch.
static const VkBufferUsageFlags kUploadUsage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;

// Every draw takes one set of at most one constant block, the textures (four
// at most in the catalogue) and the samplers.
static VkDescriptorPool descriptor_pool_create(Renderer* renderer, u32 sets) {
  VkDescriptorPoolSize sizes[3] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, sets}, {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, sets * 4},
                                   {VK_DESCRIPTOR_TYPE_SAMPLER, sets * 4}};
  VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  info.maxSets = sets;
  info.poolSizeCount = 3;
  info.pPoolSizes = sizes;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (vkCreateDescriptorPool(renderer->device, &info, nullptr, &pool) != VK_SUCCESS) return VK_NULL_HANDLE;
  return pool;
}

// ---- Creation ----

// Batch numbers are unique over all contexts, so a texture can tell whether
// the batch now recording on a context is the one that made it.
static std::atomic<u64> gBatchCounter{0};

CommandContext* context_create(Renderer* renderer, u32 uploadBytes, u32 shaderDescriptorCount) {
  CommandContext* context = new (std::nothrow) CommandContext{};
  if (!context) outOfMemory();
  context->renderer = renderer;
  // 1. Fence and deferred list.
  VkSemaphoreTypeCreateInfo timeline{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  timeline.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo semaphore{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &timeline};
  vkCreateSemaphore(renderer->device, &semaphore, nullptr, &context->fence);
  context->fenceValue = 0;
  context->deferredCapacity = kInitialDeferred;
  context->deferred = static_cast<DeferredRelease*>(calloc(kInitialDeferred, sizeof(DeferredRelease)));
  if (!context->deferred) outOfMemory();
  // 2. Command pool, the frame's buffer and the prelude (left unrecorded: the
  // context starts closed).
  VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pool.queueFamilyIndex = renderer->queueFamily;
  vkCreateCommandPool(renderer->device, &pool, nullptr, &context->pool);
  VkCommandBuffer buffers[2] = {};
  VkCommandBufferAllocateInfo buffer{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  buffer.commandPool = context->pool;
  buffer.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  buffer.commandBufferCount = 2;
  vkAllocateCommandBuffers(renderer->device, &buffer, buffers);
  context->commands = buffers[0];
  context->prelude = buffers[1];
  // 3. The first upload chunk and descriptor pool; more are added when a batch
  // outgrows them.
  context->uploads[0] = buffer_create(renderer, uploadBytes ? uploadBytes : kConstantAlign, kUploadUsage, true);
  if (context->uploads[0]) {
    memset(context->uploads[0]->mapped, 0, context->uploads[0]->size);
    context->uploadChunkCount = 1;
  }
  context->descriptorSets = shaderDescriptorCount ? shaderDescriptorCount : 1;
  context->descriptorPools[0] = descriptor_pool_create(renderer, context->descriptorSets);
  context->descriptorPoolCount = context->descriptorPools[0] ? 1 : 0;
  return context;
}

void context_reset(Renderer* renderer, CommandContext* context) {
  context->currentTarget = {};
  context->sceneTarget = false;
  context->sceneInBatch = false;
  context->pipeline = nullptr;
  context->inputsMissing = false;
  context->droppedDraws = 0;
  context->uploadUsed = context->uploadChunk = context->uploadChunkUsed = 0;
  for (u32 i = 0; i < context->descriptorPoolCount; ++i) vkResetDescriptorPool(renderer->device, context->descriptorPools[i], 0);
  context->descriptorPool = 0;
  vkResetCommandPool(renderer->device, context->pool, 0);
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(context->commands, &begin);
  context->recording = true;
  context->preludeRecording = false;
  context->batch = ++gBatchCounter;
  context_release_deferred(context);
}

VkCommandBuffer context_prelude(CommandContext* context) {
  if (!context->preludeRecording) {
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(context->prelude, &begin);
    context->preludeRecording = true;
  }
  return context->prelude;
}

// Releases everything at once: the caller has waited for the context.
void context_destroy(Renderer* renderer, CommandContext* context) {
  if (!context) return;
  if (context->sceneEver && renderer->frameFence == context->fence) renderer->frameFence = VK_NULL_HANDLE;
  context_release_deferred(context);
  free(context->deferred);
  if (context->recording) vkEndCommandBuffer(context->commands);
  if (context->preludeRecording) vkEndCommandBuffer(context->prelude);
  vkDestroyCommandPool(renderer->device, context->pool, nullptr);
  for (u32 i = 0; i < context->descriptorPoolCount; ++i) vkDestroyDescriptorPool(renderer->device, context->descriptorPools[i], nullptr);
  vkDestroySemaphore(renderer->device, context->fence, nullptr);
  for (u32 i = 0; i < context->uploadChunkCount; ++i) buffer_destroy(renderer, context->uploads[i]);
  delete context;
}

// ---- Deferred releases ----

void context_defer(CommandContext* context, DeferredRelease entry) {
  if (context->deferredCount == context->deferredCapacity) {
    u32 capacity = context->deferredCapacity * 2;
    void* grown = realloc(context->deferred, sizeof(DeferredRelease) * capacity);
    if (!grown) outOfMemory();
    context->deferred = static_cast<DeferredRelease*>(grown);
    context->deferredCapacity = capacity;
  }
  context->deferred[context->deferredCount++] = entry;
}

void release_now(Renderer* renderer, DeferredRelease entry) {
  image_destroy(renderer, entry.image);
  buffer_destroy(renderer, entry.buffer);
}

void context_defer_release(CommandContext* context, GpuTexture* texture) {
  if (texture->resource) context_defer(context, {texture->resource, nullptr});
  *texture = {};
}

void context_release_deferred(CommandContext* context) {
  for (u32 i = 0; i < context->deferredCount; ++i) release_now(context->renderer, context->deferred[i]);
  context->deferredCount = 0;
}

u32 context_upload_used(const CommandContext* context) { return context->uploadUsed; }
u32 context_dropped_draws(const CommandContext* context) { return context->droppedDraws; }
u32 context_deferred_count(const CommandContext* context) { return context->deferredCount; }
u32 context_deferred_capacity(const CommandContext* context) { return context->deferredCapacity; }

// ---- Passes ----

void context_end_pass(CommandContext* context) {
  if (!context->currentTarget.resource) return;
  vkCmdEndRendering(context->commands);
  image_transition(context->commands, context->currentTarget.resource, context->currentTargetRest);
  context->currentTarget = {};
  context->sceneTarget = false;
}

void context_set_viewport(CommandContext* context, f32 x, f32 y, f32 width, f32 height) {
  // A negative height puts clip-space y = +1 at the top, as the programs and
  // the built-in meshes expect; it also keeps counter-clockwise on screen front.
  VkViewport viewport{x, y + height, width, -height, 0.0f, 1.0f};
  vkCmdSetViewport(context->commands, 0, 1, &viewport);
  VkRect2D scissor{{i32(x), i32(y)}, {u32(width), u32(height)}};
  vkCmdSetScissor(context->commands, 0, 1, &scissor);
}

// Starts rendering into the current target (and the scene depth for the scene
// pass), clearing or keeping what they hold. The depth is stored so that a
// suspended scene pass can go on with it.
static void rendering_begin(Renderer* renderer, CommandContext* context, bool clear) {
  const GpuTexture& target = context->currentTarget;
  image_transition(context->commands, target.resource, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  VkRenderingAttachmentInfo colour{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  colour.imageView = target.resource->view;
  colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  colour.loadOp = clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
  colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  memcpy(colour.clearValue.color.float32, target.clearValue.colour, 16);
  VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
  info.renderArea = {{0, 0}, {target.width, target.height}};
  info.layerCount = 1;
  info.colorAttachmentCount = 1;
  info.pColorAttachments = &colour;
  VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  if (context->sceneTarget) {
    const GpuTexture& sceneDepth = renderer->sceneDepth;
    image_transition(context->commands, sceneDepth.resource, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL);
    depth.imageView = sceneDepth.resource->view;
    depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    depth.loadOp = clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
    depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    depth.clearValue.depthStencil = {sceneDepth.clearValue.colour[0], 0};
    info.pDepthAttachment = &depth;
  }
  vkCmdBeginRendering(context->commands, &info);
}

void context_suspend_pass(CommandContext* context) {
  if (context->currentTarget.resource) vkCmdEndRendering(context->commands);
}

// Viewport, scissor, pipeline and inputs are command-buffer state: they carry
// over to the resumed pass.
void context_resume_pass(CommandContext* context) {
  if (context->currentTarget.resource) rendering_begin(context->renderer, context, false);
}

void context_begin_scene_pass(Renderer* renderer, CommandContext* context) {
  context_end_pass(context);
  GpuTexture& colour = renderer->sceneColor;
  if (!colour.resource || !renderer->sceneDepth.resource) return;
  context->currentTarget = colour;
  context->currentTargetRest = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  context->sceneTarget = true;
  context->sceneInBatch = context->sceneEver = true;
  rendering_begin(renderer, context, true);
  context_set_viewport(context, 0, 0, f32(colour.width), f32(colour.height));
}

void context_begin_texture_pass(Renderer* renderer, CommandContext* context, const GpuTexture* target, bool clear) {
  context_end_pass(context);
  if (!target->resource) return;
  target->resource->freshBatch = 0;  // drawn into: later uploads must keep their place after this
  context->currentTarget = *target;
  context->currentTargetRest = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  rendering_begin(renderer, context, clear);
  context_set_viewport(context, 0, 0, f32(target->width), f32(target->height));
}

// ---- Draws ----

void context_bind_pipeline(CommandContext* context, const Pipeline* pipeline) {
  pipeline_build(context->renderer, pipeline->state);
  // A pipeline the device rejected draws nothing.
  context->pipeline = pipeline->state && pipeline->state->pipeline ? pipeline->state : nullptr;
  context->vertexStride = pipeline->vertexStride;
  if (context->pipeline) vkCmdBindPipeline(context->commands, VK_PIPELINE_BIND_POINT_GRAPHICS, context->pipeline->pipeline);
}

// Rounded-up room for one constant block: in the current chunk, else in the
// next one (made twice as large as the last when it does not exist yet).
// False only when the device has no memory for another chunk.
static bool constants_upload(Renderer* renderer, CommandContext* context, const void* constants, u32 bytes, VkDescriptorBufferInfo* place) {
  u32 rounded = (bytes + kConstantAlign - 1) / kConstantAlign * kConstantAlign;
  if (rounded == 0) rounded = kConstantAlign;
  for (;;) {
    if (context->uploadChunk >= context->uploadChunkCount) {
      if (context->uploadChunkCount == kMaxArenaChunks) return false;
      u64 last = context->uploadChunkCount ? context->uploads[context->uploadChunkCount - 1]->size : kConstantAlign;
      u64 size = std::max<u64>(last * 2, rounded);
      GpuBuffer* chunk = buffer_create(renderer, size, kUploadUsage, true);
      if (!chunk) return false;
      context->uploads[context->uploadChunkCount++] = chunk;
    }
    GpuBuffer* chunk = context->uploads[context->uploadChunk];
    if (context->uploadChunkUsed + rounded <= chunk->size) {
      u8* destination = static_cast<u8*>(chunk->mapped) + context->uploadChunkUsed;
      memset(destination, 0, rounded);
      if (constants) memcpy(destination, constants, bytes);
      *place = {chunk->buffer, context->uploadChunkUsed, rounded};
      context->uploadChunkUsed += rounded;
      context->uploadUsed += rounded;
      return true;
    }
    ++context->uploadChunk;
    context->uploadChunkUsed = 0;
  }
}

// A set from the current pool, else from the next one (made twice as large as
// the last when it does not exist yet). Null only when the device has no
// memory for another pool.
static VkDescriptorSet descriptor_set_allocate(Renderer* renderer, CommandContext* context, VkDescriptorSetLayout layout) {
  while (context->descriptorPool < kMaxArenaChunks) {
    if (context->descriptorPool >= context->descriptorPoolCount) {
      VkDescriptorPool pool = descriptor_pool_create(renderer, context->descriptorSets << context->descriptorPoolCount);
      if (!pool) return VK_NULL_HANDLE;
      context->descriptorPools[context->descriptorPoolCount++] = pool;
    }
    VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocate.descriptorPool = context->descriptorPools[context->descriptorPool];
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkResult result = vkAllocateDescriptorSets(renderer->device, &allocate, &set);
    if (result == VK_SUCCESS) return set;
    if (result != VK_ERROR_OUT_OF_POOL_MEMORY && result != VK_ERROR_FRAGMENTED_POOL) return VK_NULL_HANDLE;
    ++context->descriptorPool;
  }
  return VK_NULL_HANDLE;
}

// Draws after inputs that could not be written are skipped rather than drawn
// with the previous draw's inputs; the first skip of a batch is reported.
static void inputs_failed(CommandContext* context) {
  if (!context->inputsMissing && context->droppedDraws == 0) fprintf(stderr, "vadovarede: out of device memory for draw inputs; draws are skipped\n");
  context->inputsMissing = true;
}

void context_set_draw_inputs(Renderer* renderer, CommandContext* context, const void* constants, u32 constantBytes,
                             const GpuTexture* textures, u32 textureCount) {
  const GpuPipeline* pipeline = context->pipeline;
  if (!pipeline) return;
  // 1. A fresh set.
  VkDescriptorSet set = descriptor_set_allocate(renderer, context, pipeline->setLayout);
  if (!set) return inputs_failed(context);
  // 2. The constants; a pipeline that reads them always gets a block (zeros
  // when none was given) so no binding is left unwritten.
  VkWriteDescriptorSet writes[17] = {};
  u32 writeCount = 0;
  VkDescriptorBufferInfo bufferInfo{};
  if (pipeline->hasConstants) {
    if (!constants_upload(renderer, context, constants, constants ? constantBytes : 0, &bufferInfo)) return inputs_failed(context);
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
  context->inputsMissing = false;
}

void context_draw_mesh(CommandContext* context, const Mesh* mesh, u32 firstTriangle, u32 triangleCount) {
  if (!context->pipeline || !mesh->vertexBuffer || !mesh->indexBuffer || !context->currentTarget.resource) return;
  if (context->inputsMissing) {
    ++context->droppedDraws;
    return;
  }
  if (firstTriangle >= mesh->triangleCount) return;
  if (triangleCount > mesh->triangleCount - firstTriangle) triangleCount = mesh->triangleCount - firstTriangle;
  VkDeviceSize offset = 0;
  vkCmdBindVertexBuffers(context->commands, 0, 1, &mesh->vertexBuffer->buffer, &offset);
  vkCmdBindIndexBuffer(context->commands, mesh->indexBuffer->buffer, 0, VK_INDEX_TYPE_UINT16);
  vkCmdDrawIndexed(context->commands, triangleCount * 3, 1, firstTriangle * 3, 0, 0);
}

UploadedVertices context_upload_vertices(Renderer* renderer, CommandContext* context, const void* vertices, u32 bytes) {
  if (bytes == 0 || !vertices) return {};
  VkDescriptorBufferInfo place{};
  if (!constants_upload(renderer, context, vertices, bytes, &place)) {
    inputs_failed(context);
    return {};
  }
  // The chunk that took them is the one now being filled.
  return {context->uploads[context->uploadChunk], u32(place.offset)};
}

void context_draw_uploaded(CommandContext* context, const UploadedVertices* vertices, u32 firstVertex, u32 vertexCount) {
  if (!context->pipeline || !vertices->buffer || vertexCount == 0 || !context->currentTarget.resource) return;
  if (context->inputsMissing) {
    ++context->droppedDraws;
    return;
  }
  VkDeviceSize offset = vertices->offset;
  vkCmdBindVertexBuffers(context->commands, 0, 1, &vertices->buffer->buffer, &offset);
  vkCmdDraw(context->commands, vertexCount, 1, firstVertex, 0);
}

// ---- Submit and wait ----

// Resolves the scene into the frame image (a copy when it has one sample);
// the image ends ready to present (window) or to read back (headless).
static void resolve_record(Renderer* renderer, CommandContext* context, GpuImage* frame) {
  GpuImage* scene = renderer->sceneColor.resource;
  if (!scene) return;
  image_transition(context->commands, scene, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  frame->layout = VK_IMAGE_LAYOUT_UNDEFINED;  // overwritten whole
  image_transition(context->commands, frame, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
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
  if (scene->samples == VK_SAMPLE_COUNT_1_BIT) {
    const VkImageCopy copy{region.srcSubresource, {}, region.dstSubresource, {}, region.extent};
    vkCmdCopyImage(context->commands, scene->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, frame->image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  } else {
    vkCmdResolveImage(context->commands, scene->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, frame->image,
                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  }
  image_transition(context->commands, frame, renderer->surface ? VK_IMAGE_LAYOUT_PRESENT_SRC_KHR : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
}

void context_submit(Renderer* renderer, GpuQueue* queue, CommandContext* context, PresentMode mode) {
  if (!context->recording) return;
  // 1. End the pass; 2. resolve into the frame unless only submitting.
  context_end_pass(context);
  u32 index = 0;
  GpuImage* frame = mode != NoPresent ? frame_acquire(renderer, &index) : nullptr;
  if (frame) resolve_record(renderer, context, frame);
  vkEndCommandBuffer(context->commands);
  context->recording = false;
  // The prelude's copies and layouts are done before anything of the batch
  // reads them.
  VkCommandBuffer buffers[2] = {context->prelude, context->commands};
  u32 bufferCount = context->preludeRecording ? 2 : 1;
  if (context->preludeRecording) {
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    vkCmdPipelineBarrier(context->prelude, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &barrier, 0,
                         nullptr, 0, nullptr);
    vkEndCommandBuffer(context->prelude);
    context->preludeRecording = false;
  }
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
  submit.commandBufferCount = bufferCount;
  submit.pCommandBuffers = bufferCount == 2 ? buffers : &context->commands;
  submit.signalSemaphoreCount = present ? 2 : 1;
  submit.pSignalSemaphores = signals;
  const bool shared = renderer->mainQueue.lock == renderer->loadQueue.lock;
  if (shared && !present) {
    // Held over the submit, so a frame cannot slip in between the check and it.
    std::unique_lock<std::mutex> gate(renderer->presentGate);
    renderer->presentDone.wait(gate, [renderer] { return !renderer->presentPending; });
    std::lock_guard<std::mutex> hold(*queue->lock);
    vkQueueSubmit(queue->queue, 1, &submit, VK_NULL_HANDLE);
  } else {
    if (shared) {
      std::lock_guard<std::mutex> gate(renderer->presentGate);
      renderer->presentPending = true;
    }
    std::lock_guard<std::mutex> hold(*queue->lock);
    vkQueueSubmit(queue->queue, 1, &submit, VK_NULL_HANDLE);
  }
  if (context->sceneInBatch || frame) {
    renderer->frameFence = context->fence;
    renderer->frameFenceValue = context->fenceValue;
  }
  if (frame && !renderer->surface) renderer->frameWritten = true;
  if (!present) return;
  // 4. Present. The queue's lock is held for the present alone, never across
  // the frame's rendering: on a queue shared with the loaders (a CPU device)
  // the present finishes the frame before it copies it out, and would hold
  // the lock all that time. So there the frame is finished first, without the
  // lock (the wait after the submit needs that anyway), while the gate keeps
  // loaders from queueing work the present would then wait behind.
  if (shared) context_wait(context);
  {
    std::lock_guard<std::mutex> hold(*queue->lock);
    frame_present(renderer, queue, index);
  }
  if (shared) {
    std::lock_guard<std::mutex> gate(renderer->presentGate);
    renderer->presentPending = false;
    renderer->presentDone.notify_all();
  }
}

void context_wait(CommandContext* context) {
  if (context->fenceValue == 0) return;
  VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  info.semaphoreCount = 1;
  info.pSemaphores = &context->fence;
  info.pValues = &context->fenceValue;
  vkWaitSemaphores(context->renderer->device, &info, UINT64_MAX);
}
