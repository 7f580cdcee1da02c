// The Vulkan records behind render.h, shared by the files of render/ (and by
// the renderer's tests). Nothing outside render/ includes this header.
#pragma once

#include "render/render.h"

#include <vulkan/vulkan.h>

#include <atomic>
#include <condition_variable>

struct GpuImage {
  VkImage image;
  VkDeviceMemory memory;  // null for swap-chain images
  VkImageView view;
  VkFormat format;
  VkSampleCountFlagBits samples;
  VkImageAspectFlags aspect;
  VkImageLayout layout;  // as recorded so far; textures rest in SHADER_READ_ONLY_OPTIMAL
  bool borrowed;         // a swap-chain image: the swap chain owns it
  u64 freshBatch;        // the batch that made it, until it is first drawn into; 0 after
};

struct GpuBuffer {
  VkBuffer buffer;
  VkDeviceMemory memory;
  u64 size;
  void* mapped;  // host-visible buffers only
};

struct GpuPipeline {
  VkPipeline pipeline;  // of a pipeline made later: null until pipeline_build
  VkPipelineLayout layout;
  VkDescriptorSetLayout setLayout;
  BindingLayout bindings;
  bool hasConstants;
  u32 textureCount;
  // Made later (pipeline_create_later): the description it is built from.
  bool later;
  std::once_flag built;
  PipelineDesc desc;
  SamplerSpec samplers[8];
};

// Builds a pipeline made later, once, on whichever thread needs it first;
// the others wait. Nothing for a pipeline made at once.
void pipeline_build(Renderer* renderer, GpuPipeline* pipeline);

struct GpuQueue {
  VkQueue queue;
  std::mutex* lock;  // shared by both names when the family has one queue
};

// Something the GPU may still be reading until the context's fence passes.
struct DeferredRelease {
  GpuImage* image;
  GpuBuffer* buffer;
};

constexpr u32 kMaxSwapImages = 8;

struct Renderer {
  WindowContext* window;  // null when headless
  VkInstance instance;
  VkDebugUtilsMessengerEXT messenger;
  VkPhysicalDevice physical;
  VkDevice device;
  VkPhysicalDeviceProperties properties;
  VkPhysicalDeviceMemoryProperties memory;
  u32 queueFamily;
  bool depthClamp;
  std::mutex queueLocks[2];
  GpuQueue mainQueue, loadQueue;
  TextBridge textBridges[2];
  char deviceName[256];
  bool cpuDevice;  // the device rasterises on the CPU (its type says so)
  std::atomic<u32> validationMessages;

  // Presentation (a window) or the offscreen frame (headless).
  VkSurfaceKHR surface;
  VkSwapchainKHR swapchain;
  VkFormat frameFormat;  // the swap chain's format; the scene targets use it
  u32 swapImageCount;
  GpuImage swapImages[kMaxSwapImages];
  VkSemaphore renderDone[kMaxSwapImages];  // per image: the present waits on it
  VkSemaphore imageAcquired;               // reused: every frame is waited for
  bool swapchainStale;
  GpuTexture frameTarget;  // headless: the resolved frame
  bool frameWritten;
  u32 headlessWidth, headlessHeight;

  VkSampleCountFlagBits sceneSamples;
  ClearValue backgroundClear;
  GpuTexture backBuffer;  // size of the presented frame; resource of the last acquired image
  GpuTexture sceneColor;  // sceneSamples, resolved into the frame by context_submit
  GpuTexture sceneDepth;

  VkSampler samplers[4];  // by linear * 2 + clamp
  GpuTexture emptyTexture; // 1 × 1 transparent black, bound where a record has no texture
  VkCommandPool oneShotPool; // start-up transitions and readbacks (application thread)
  // The last batch that drew into the scene targets or the frame: a resize
  // waits for it alone, never for what loaders have queued (application thread).
  VkSemaphore frameFence;
  u64 frameFenceValue;
  // On a queue shared with the loaders: from a frame's submit to its present
  // no loader submits, so the present never waits behind a loader's work.
  std::mutex presentGate;
  std::condition_variable presentDone;
  bool presentPending;
};

// Upload chunks and descriptor pools grow by adding one twice the size of the
// last; 16 of them hold 65536 times the first, far beyond any batch.
constexpr u32 kMaxArenaChunks = 16;

struct CommandContext {
  Renderer* renderer;
  VkCommandPool pool;
  VkCommandBuffer commands;
  // Uploads and first layouts of textures made in this batch: submitted ahead
  // of `commands`, so they are legal at any point of a frame, inside a pass too.
  VkCommandBuffer prelude;
  bool recording;
  bool preludeRecording;
  u64 batch;          // unique over all contexts; names the open batch
  VkSemaphore fence;  // timeline
  u64 fenceValue;     // last value signalled
  GpuBuffer* uploads[kMaxArenaChunks];  // persistently mapped; per-draw constants
  u32 uploadChunkCount;
  u32 uploadChunk;        // the chunk being filled
  u32 uploadChunkUsed;    // bytes of it handed out
  u32 uploadUsed;         // bytes handed out this batch, over all chunks
  VkDescriptorPool descriptorPools[kMaxArenaChunks];
  u32 descriptorPoolCount;
  u32 descriptorPool;     // the pool sets come from now
  u32 descriptorSets;     // sets of the first pool
  const GpuPipeline* pipeline;  // bound by context_bind_pipeline
  u32 vertexStride;
  bool inputsMissing;     // the last draw inputs could not be written: draws are skipped
  u32 droppedDraws;       // draws skipped for lack of device memory, this batch
  GpuTexture currentTarget;     // resource null when no pass is open
  VkImageLayout currentTargetRest;
  bool sceneTarget;             // the open pass is the scene pass (with depth)
  bool sceneInBatch;            // this batch draws into the scene targets
  bool sceneEver;               // some batch of this context did
  u32 deferredCapacity;
  u32 deferredCount;
  DeferredRelease* deferred;
};

// ---- Helpers shared inside render/ ----

VkFormat texture_kind_format(const Renderer* renderer, TextureKind kind);
u32 memory_type_choose(const Renderer* renderer, u32 typeBits, VkMemoryPropertyFlags wanted);
GpuImage* image_create(Renderer* renderer, u32 width, u32 height, VkFormat format, VkSampleCountFlagBits samples,
                      VkImageUsageFlags usage, VkImageAspectFlags aspect);
void image_destroy(Renderer* renderer, GpuImage* image);
GpuBuffer* buffer_create(Renderer* renderer, u64 size, VkBufferUsageFlags usage, bool hostVisible);
void buffer_destroy(Renderer* renderer, GpuBuffer* buffer);
void image_transition(VkCommandBuffer commands, GpuImage* image, VkImageLayout layout);
void context_defer(CommandContext* context, DeferredRelease entry);
void release_now(Renderer* renderer, DeferredRelease entry);
// The scene's sample count among those colour and depth targets both support:
// 2 where there is 2, else the smallest above 1; one on a CPU device.
VkSampleCountFlagBits scene_samples_choose(VkSampleCountFlags counts, bool cpuDevice);
// Records into a one-time command buffer, submits it on the main queue and waits.
VkCommandBuffer one_shot_begin(Renderer* renderer);
void one_shot_end(Renderer* renderer, VkCommandBuffer commands);
void context_end_pass(CommandContext* context);
// Waits until the GPU is done with the scene targets and the frame images.
void frame_work_wait(Renderer* renderer);
// Ends the open pass's rendering and starts it again with its contents kept,
// for commands that cannot run inside a pass but must keep their place.
void context_suspend_pass(CommandContext* context);
void context_resume_pass(CommandContext* context);
// The prelude command buffer, begun on first use in the batch.
VkCommandBuffer context_prelude(CommandContext* context);
