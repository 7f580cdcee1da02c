// Headless Vulkan runner for the program tests; see gpu_harness.h.
#include "tests/programs/gpu_harness.h"

#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

struct GpuImage {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_UNDEFINED;
  u32 width = 0, height = 0, pixelBytes = 0;
};

struct Gpu {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  u32 family = 0;
  VkCommandPool pool = VK_NULL_HANDLE;
  std::vector<GpuImage*> images;
};

const f32 kFullscreenTriangle[15] = {-1, 1, 0, 0, 0, -1, -3, 0, 0, 2, 3, 1, 0, 2, 0};
const u16 kFullscreenIndices[3] = {0, 1, 2};

namespace {

void check(VkResult result, const char* what) {
  if (result != VK_SUCCESS) {
    std::fprintf(stderr, "vulkan: %s failed (%d)\n", what, result);
    std::abort();
  }
}

VKAPI_ATTR VkBool32 VKAPI_CALL onValidation(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                            VkDebugUtilsMessageTypeFlagsEXT, const VkDebugUtilsMessengerCallbackDataEXT* data,
                                            void*) {
  if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
    std::fprintf(stderr, "validation: %s\n", data->pMessage);
    std::abort(); // the program tests must run clean
  }
  return VK_FALSE;
}

bool hasValidationLayer() {
  u32 count = 0;
  vkEnumerateInstanceLayerProperties(&count, nullptr);
  std::vector<VkLayerProperties> layers(count);
  vkEnumerateInstanceLayerProperties(&count, layers.data());
  for (const VkLayerProperties& l : layers) {
    if (std::strcmp(l.layerName, "VK_LAYER_KHRONOS_validation") == 0) return true;
  }
  return false;
}

u32 memoryType(Gpu* gpu, u32 bits, VkMemoryPropertyFlags flags) {
  VkPhysicalDeviceMemoryProperties props;
  vkGetPhysicalDeviceMemoryProperties(gpu->physical, &props);
  for (u32 i = 0; i < props.memoryTypeCount; ++i) {
    if ((bits & (1u << i)) && (props.memoryTypes[i].propertyFlags & flags) == flags) return i;
  }
  std::abort();
}

struct Buffer {
  VkBuffer buffer;
  VkDeviceMemory memory;
  void* mapped;
};

Buffer bufferCreate(Gpu* gpu, u64 size, VkBufferUsageFlags usage) {
  Buffer b = {};
  VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  info.size = size;
  info.usage = usage;
  check(vkCreateBuffer(gpu->device, &info, nullptr, &b.buffer), "buffer");
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(gpu->device, b.buffer, &req);
  VkMemoryAllocateInfo alloc = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex =
      memoryType(gpu, req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  check(vkAllocateMemory(gpu->device, &alloc, nullptr, &b.memory), "buffer memory");
  vkBindBufferMemory(gpu->device, b.buffer, b.memory, 0);
  vkMapMemory(gpu->device, b.memory, 0, VK_WHOLE_SIZE, 0, &b.mapped);
  return b;
}

void bufferDestroy(Gpu* gpu, Buffer& b) {
  vkDestroyBuffer(gpu->device, b.buffer, nullptr);
  vkFreeMemory(gpu->device, b.memory, nullptr);
}

VkCommandBuffer commandsBegin(Gpu* gpu) {
  VkCommandBufferAllocateInfo info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  info.commandPool = gpu->pool;
  info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  info.commandBufferCount = 1;
  VkCommandBuffer cmd;
  check(vkAllocateCommandBuffers(gpu->device, &info, &cmd), "command buffer");
  VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cmd, &begin);
  return cmd;
}

void commandsSubmitAndWait(Gpu* gpu, VkCommandBuffer cmd) {
  vkEndCommandBuffer(cmd);
  VkSubmitInfo submit = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cmd;
  check(vkQueueSubmit(gpu->queue, 1, &submit, VK_NULL_HANDLE), "submit");
  vkQueueWaitIdle(gpu->queue);
  vkFreeCommandBuffers(gpu->device, gpu->pool, 1, &cmd);
}

void transition(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier2 barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkDependencyInfo dep = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(cmd, &dep);
}

std::vector<u32> loadProgram(const char* name) {
  std::string path = std::string(VD_PROGRAM_DIR) + "/" + name + ".spv";
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "missing program %s\n", path.c_str());
    std::abort();
  }
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  std::vector<u32> words(static_cast<size_t>(size) / 4);
  size_t got = std::fread(words.data(), 4, words.size(), f);
  std::fclose(f);
  if (got != words.size()) std::abort();
  return words;
}

VkShaderModule moduleCreate(Gpu* gpu, const char* name) {
  std::vector<u32> code = loadProgram(name);
  VkShaderModuleCreateInfo info = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  info.codeSize = code.size() * 4;
  info.pCode = code.data();
  VkShaderModule module;
  check(vkCreateShaderModule(gpu->device, &info, nullptr, &module), name);
  return module;
}

VkSampler samplerCreate(Gpu* gpu, SamplerKind kind) {
  VkSamplerCreateInfo info = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  bool linear = kind != SamplerKind::PointClamp;
  info.magFilter = info.minFilter = linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  VkSamplerAddressMode mode =
      kind == SamplerKind::LinearWrap ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  info.addressModeU = info.addressModeV = info.addressModeW = mode;
  info.maxLod = VK_LOD_CLAMP_NONE;
  VkSampler sampler;
  check(vkCreateSampler(gpu->device, &info, nullptr, &sampler), "sampler");
  return sampler;
}

} // namespace

Gpu* gpuCreate() {
  Gpu* gpu = new Gpu;
  VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  const char* layer = "VK_LAYER_KHRONOS_validation";
  const char* extension = VK_EXT_DEBUG_UTILS_EXTENSION_NAME;
  bool validate = hasValidationLayer();
  if (validate) {
    info.enabledLayerCount = 1;
    info.ppEnabledLayerNames = &layer;
    info.enabledExtensionCount = 1;
    info.ppEnabledExtensionNames = &extension;
  }
  if (vkCreateInstance(&info, nullptr, &gpu->instance) != VK_SUCCESS) {
    delete gpu;
    return nullptr;
  }
  if (validate) {
    VkDebugUtilsMessengerCreateInfoEXT m = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    m.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    m.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    m.pfnUserCallback = onValidation;
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(gpu->instance, "vkCreateDebugUtilsMessengerEXT"));
    if (create) create(gpu->instance, &m, nullptr, &gpu->messenger);
  }
  u32 count = 0;
  vkEnumeratePhysicalDevices(gpu->instance, &count, nullptr);
  if (count == 0) {
    gpuDestroy(gpu);
    return nullptr;
  }
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(gpu->instance, &count, devices.data());
  gpu->physical = devices[0];
  u32 families = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(gpu->physical, &families, nullptr);
  std::vector<VkQueueFamilyProperties> props(families);
  vkGetPhysicalDeviceQueueFamilyProperties(gpu->physical, &families, props.data());
  for (u32 i = 0; i < families; ++i) {
    if (props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
      gpu->family = i;
      break;
    }
  }
  f32 priority = 1.0f;
  VkDeviceQueueCreateInfo queue = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue.queueFamilyIndex = gpu->family;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkPhysicalDeviceVulkan13Features features13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  features13.dynamicRendering = VK_TRUE;
  features13.synchronization2 = VK_TRUE;
  VkDeviceCreateInfo dev = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  dev.pNext = &features13;
  dev.queueCreateInfoCount = 1;
  dev.pQueueCreateInfos = &queue;
  check(vkCreateDevice(gpu->physical, &dev, nullptr, &gpu->device), "device");
  vkGetDeviceQueue(gpu->device, gpu->family, 0, &gpu->queue);
  VkCommandPoolCreateInfo pool = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pool.queueFamilyIndex = gpu->family;
  check(vkCreateCommandPool(gpu->device, &pool, nullptr, &gpu->pool), "pool");
  return gpu;
}

void gpuDestroy(Gpu* gpu) {
  if (gpu->device) {
    vkDeviceWaitIdle(gpu->device);
    for (GpuImage* image : gpu->images) {
      vkDestroyImageView(gpu->device, image->view, nullptr);
      vkDestroyImage(gpu->device, image->image, nullptr);
      vkFreeMemory(gpu->device, image->memory, nullptr);
      delete image;
    }
    vkDestroyCommandPool(gpu->device, gpu->pool, nullptr);
    vkDestroyDevice(gpu->device, nullptr);
  }
  if (gpu->messenger) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(gpu->instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) destroy(gpu->instance, gpu->messenger, nullptr);
  }
  vkDestroyInstance(gpu->instance, nullptr);
  delete gpu;
}

u32 gpuWidth(const GpuImage* image) { return image->width; }
u32 gpuHeight(const GpuImage* image) { return image->height; }

GpuImage* gpuImage(Gpu* gpu, u32 width, u32 height, ImageFormat format, const void* pixels) {
  GpuImage* image = new GpuImage;
  gpu->images.push_back(image);
  image->width = width;
  image->height = height;
  image->format = format == ImageFormat::Rgba8 ? VK_FORMAT_R8G8B8A8_UNORM
                  : format == ImageFormat::R8  ? VK_FORMAT_R8_UNORM
                                               : VK_FORMAT_R32_SFLOAT;
  image->pixelBytes = format == ImageFormat::R8 ? 1 : 4;
  VkImageCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = image->format;
  info.extent = {width, height, 1};
  info.mipLevels = info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
               VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  check(vkCreateImage(gpu->device, &info, nullptr, &image->image), "image");
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(gpu->device, image->image, &req);
  VkMemoryAllocateInfo alloc = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = memoryType(gpu, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  check(vkAllocateMemory(gpu->device, &alloc, nullptr, &image->memory), "image memory");
  vkBindImageMemory(gpu->device, image->image, image->memory, 0);
  VkImageViewCreateInfo view = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  view.image = image->image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = image->format;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  check(vkCreateImageView(gpu->device, &view, nullptr, &image->view), "view");

  u64 bytes = static_cast<u64>(width) * height * image->pixelBytes;
  Buffer staging = bufferCreate(gpu, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  if (pixels) std::memcpy(staging.mapped, pixels, bytes);
  else std::memset(staging.mapped, 0, bytes);
  VkCommandBuffer cmd = commandsBegin(gpu);
  transition(cmd, image->image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy copy = {};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {width, height, 1};
  vkCmdCopyBufferToImage(cmd, staging.buffer, image->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  transition(cmd, image->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  commandsSubmitAndWait(gpu, cmd);
  bufferDestroy(gpu, staging);
  return image;
}

void gpuDraw(Gpu* gpu, GpuImage* target, const f32 clear[4], const DrawSpec& spec) {
  VkDevice device = gpu->device;
  // 1. Bindings: constants, textures, immutable samplers, numbered from 1.
  std::vector<VkSampler> samplers;
  for (SamplerKind kind : spec.samplers) samplers.push_back(samplerCreate(gpu, kind));
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  u32 reg = 1;
  u32 constantsBinding = 0, firstTexture = 0;
  if (spec.constants) {
    constantsBinding = reg++;
    bindings.push_back({constantsBinding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_ALL_GRAPHICS, nullptr});
  }
  firstTexture = reg;
  for (size_t i = 0; i < spec.textures.size(); ++i) {
    bindings.push_back({reg++, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_ALL_GRAPHICS, nullptr});
  }
  for (VkSampler& s : samplers) {
    bindings.push_back({reg++, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, &s});
  }
  VkDescriptorSetLayoutCreateInfo layoutInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  layoutInfo.bindingCount = static_cast<u32>(bindings.size());
  layoutInfo.pBindings = bindings.data();
  VkDescriptorSetLayout setLayout;
  check(vkCreateDescriptorSetLayout(device, &layoutInfo, nullptr, &setLayout), "set layout");
  VkPipelineLayoutCreateInfo pipeLayoutInfo = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pipeLayoutInfo.setLayoutCount = 1;
  pipeLayoutInfo.pSetLayouts = &setLayout;
  VkPipelineLayout pipeLayout;
  check(vkCreatePipelineLayout(device, &pipeLayoutInfo, nullptr, &pipeLayout), "pipeline layout");

  // 2. Pipeline.
  VkShaderModule vs = moduleCreate(gpu, spec.vertexProgram);
  VkShaderModule fs = moduleCreate(gpu, spec.pixelProgram);
  VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                               {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vs;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fs;
  stages[1].pName = "main";
  u32 stride = spec.pos2 ? 8 : 20;
  VkVertexInputBindingDescription vertexBinding = {0, stride, VK_VERTEX_INPUT_RATE_VERTEX};
  VkVertexInputAttributeDescription attributes[2] = {
      {0, 0, spec.pos2 ? VK_FORMAT_R32G32_SFLOAT : VK_FORMAT_R32G32B32_SFLOAT, 0},
      {1, 0, VK_FORMAT_R32G32_SFLOAT, 12}};
  VkPipelineVertexInputStateCreateInfo vertexInput = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vertexInput.vertexBindingDescriptionCount = 1;
  vertexInput.pVertexBindingDescriptions = &vertexBinding;
  vertexInput.vertexAttributeDescriptionCount = spec.pos2 ? 1 : 2;
  vertexInput.pVertexAttributeDescriptions = attributes;
  VkPipelineInputAssemblyStateCreateInfo assembly = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewportState = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  viewportState.viewportCount = viewportState.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend = {};
  blend.blendEnable = spec.blend;
  blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  blend.srcAlphaBlendFactor = blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.alphaBlendOp = VK_BLEND_OP_MAX;
  blend.colorWriteMask = 0xF;
  VkPipelineColorBlendStateCreateInfo blendState = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blendState.attachmentCount = 1;
  blendState.pAttachments = &blend;
  VkDynamicState dynamics[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamics;
  VkPipelineRenderingCreateInfo rendering = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  rendering.colorAttachmentCount = 1;
  rendering.pColorAttachmentFormats = &target->format;
  VkGraphicsPipelineCreateInfo pipeInfo = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  pipeInfo.pNext = &rendering;
  pipeInfo.stageCount = 2;
  pipeInfo.pStages = stages;
  pipeInfo.pVertexInputState = &vertexInput;
  pipeInfo.pInputAssemblyState = &assembly;
  pipeInfo.pViewportState = &viewportState;
  pipeInfo.pRasterizationState = &raster;
  pipeInfo.pMultisampleState = &multisample;
  pipeInfo.pColorBlendState = &blendState;
  pipeInfo.pDynamicState = &dynamic;
  pipeInfo.layout = pipeLayout;
  VkPipeline pipeline;
  check(vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &pipeInfo, nullptr, &pipeline), "pipeline");

  // 3. Descriptors and buffers.
  VkDescriptorPoolSize sizes[3] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}, {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 8},
                                   {VK_DESCRIPTOR_TYPE_SAMPLER, 8}};
  VkDescriptorPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  poolInfo.maxSets = 1;
  poolInfo.poolSizeCount = 3;
  poolInfo.pPoolSizes = sizes;
  VkDescriptorPool pool;
  check(vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool), "descriptor pool");
  VkDescriptorSetAllocateInfo setInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  setInfo.descriptorPool = pool;
  setInfo.descriptorSetCount = 1;
  setInfo.pSetLayouts = &setLayout;
  VkDescriptorSet set;
  check(vkAllocateDescriptorSets(device, &setInfo, &set), "descriptor set");
  Buffer constants = bufferCreate(gpu, spec.constants ? spec.constantBytes : 16, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
  std::vector<VkWriteDescriptorSet> writes;
  VkDescriptorBufferInfo bufferInfo = {constants.buffer, 0, VK_WHOLE_SIZE};
  if (spec.constants) {
    std::memcpy(constants.mapped, spec.constants, spec.constantBytes);
    VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = set;
    w.dstBinding = constantsBinding;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    w.pBufferInfo = &bufferInfo;
    writes.push_back(w);
  }
  std::vector<VkDescriptorImageInfo> imageInfos(spec.textures.size());
  for (size_t i = 0; i < spec.textures.size(); ++i) {
    imageInfos[i] = {VK_NULL_HANDLE, spec.textures[i]->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = set;
    w.dstBinding = firstTexture + static_cast<u32>(i);
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    w.pImageInfo = &imageInfos[i];
    writes.push_back(w);
  }
  vkUpdateDescriptorSets(device, static_cast<u32>(writes.size()), writes.data(), 0, nullptr);
  u32 floatsPerVertex = spec.pos2 ? 2 : 5;
  Buffer vertices = bufferCreate(gpu, spec.vertexCount * floatsPerVertex * 4, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
  std::memcpy(vertices.mapped, spec.vertices, spec.vertexCount * floatsPerVertex * 4);
  Buffer indices = bufferCreate(gpu, spec.indexCount * 2 + 4, VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
  std::memcpy(indices.mapped, spec.indices, spec.indexCount * 2);

  // 4. Record: the target is an attachment only while drawn into.
  VkCommandBuffer cmd = commandsBegin(gpu);
  transition(cmd, target->image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  VkRenderingAttachmentInfo attachment = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  attachment.imageView = target->view;
  attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  std::memcpy(attachment.clearValue.color.float32, clear, 16);
  VkRenderingInfo renderInfo = {VK_STRUCTURE_TYPE_RENDERING_INFO};
  renderInfo.renderArea = {{0, 0}, {target->width, target->height}};
  renderInfo.layerCount = 1;
  renderInfo.colorAttachmentCount = 1;
  renderInfo.pColorAttachments = &attachment;
  vkCmdBeginRendering(cmd, &renderInfo);
  VkViewport viewport = {0.0f, static_cast<f32>(target->height), static_cast<f32>(target->width),
                         -static_cast<f32>(target->height), 0.0f, 1.0f};
  VkRect2D scissor = {{0, 0}, {target->width, target->height}};
  vkCmdSetViewport(cmd, 0, 1, &viewport);
  vkCmdSetScissor(cmd, 0, 1, &scissor);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeLayout, 0, 1, &set, 0, nullptr);
  VkDeviceSize offset = 0;
  vkCmdBindVertexBuffers(cmd, 0, 1, &vertices.buffer, &offset);
  vkCmdBindIndexBuffer(cmd, indices.buffer, 0, VK_INDEX_TYPE_UINT16);
  vkCmdDrawIndexed(cmd, spec.indexCount, 1, 0, 0, 0);
  vkCmdEndRendering(cmd);
  transition(cmd, target->image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  commandsSubmitAndWait(gpu, cmd);

  // 5. Everything of this draw goes.
  bufferDestroy(gpu, indices);
  bufferDestroy(gpu, vertices);
  bufferDestroy(gpu, constants);
  vkDestroyDescriptorPool(device, pool, nullptr);
  vkDestroyPipeline(device, pipeline, nullptr);
  vkDestroyShaderModule(device, vs, nullptr);
  vkDestroyShaderModule(device, fs, nullptr);
  vkDestroyPipelineLayout(device, pipeLayout, nullptr);
  vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
  for (VkSampler s : samplers) vkDestroySampler(device, s, nullptr);
}

std::vector<u8> gpuRead(Gpu* gpu, GpuImage* image) {
  u64 bytes = static_cast<u64>(image->width) * image->height * image->pixelBytes;
  Buffer staging = bufferCreate(gpu, bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  VkCommandBuffer cmd = commandsBegin(gpu);
  transition(cmd, image->image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy copy = {};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {image->width, image->height, 1};
  vkCmdCopyImageToBuffer(cmd, image->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, staging.buffer, 1, &copy);
  transition(cmd, image->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  commandsSubmitAndWait(gpu, cmd);
  std::vector<u8> out(bytes);
  std::memcpy(out.data(), staging.mapped, bytes);
  bufferDestroy(gpu, staging);
  return out;
}
