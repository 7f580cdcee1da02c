// Pipelines: one descriptor set layout per pipeline with binding numbers
// taken from one register counter, vertex layouts, and the fixed blend,
// raster and depth settings every pipeline shares.
#include "render/gpu.h"

#include <cstdio>

const VertexLayout kLayoutPosTex{{{3, SemanticPosition}, {2, SemanticTexcoord}}};
const VertexLayout kLayoutPos2{{{2, SemanticPosition}}};
const VertexLayout kLayoutGuiRun{{{3, SemanticPosition}, {2, SemanticTexcoord}, {4, SemanticTexcoord}}};

// Packed kinds take four bytes whatever componentCount says; skipped elements take none; every
// other element takes four bytes per float component, so (3, POSITION) gives 12 and (2, TEXCOORD)
// gives 8.
static u32 element_bytes(VertexElement e) {
  if (e.semantic == SemanticNone) return 0;
  if (e.semantic == SemanticBlendIndices || e.semantic == SemanticColor) return 4;
  return 4 * u32(e.componentCount);
}

// Matches the sizes from element_bytes: two and three components pick two- and three-float
// formats, and any other count picks four floats.
static VkFormat element_format(VertexElement e) {
  if (e.semantic == SemanticBlendIndices) return VK_FORMAT_R8G8B8A8_UINT;
  if (e.semantic == SemanticColor) return VK_FORMAT_R8G8B8A8_UNORM;
  switch (e.componentCount) {
    case 2: return VK_FORMAT_R32G32_SFLOAT;
    case 3: return VK_FORMAT_R32G32B32_SFLOAT;
    default: return VK_FORMAT_R32G32B32A32_SFLOAT;
  }
}

// Sums the element sizes, skipped ones adding zero, which is the same total input_fill reaches as
// its final offset. kLayoutPosTex gives 12 + 8 = 20.
u32 vertex_layout_stride(const VertexLayout* layout) {
  u32 stride = 0;
  for (VertexElement e : layout->elements) stride += element_bytes(e);
  return stride;
}

// Counts the elements that are not skipped. This equals the number of attributes input_fill emits,
// so it is the number of shader input locations.
u32 vertex_layout_count(const VertexLayout* layout) {
  u32 count = 0;
  for (VertexElement e : layout->elements) count += e.semantic != SemanticNone;
  return count;
}

// Numbers start at 1 and binding 0 is never used. With constants, two textures and one sampler:
// constants 1, textures 2 and 3, sampler 4, bindingCount 4 + 1 - 1 = 4. Without constants the
// textures start at 1. Because the numbers are consecutive, bindingCount is both the highest
// binding and the number of bindings, and it is 0 when there is nothing to bind.
BindingLayout binding_layout(bool hasConstants, u32 textureCount, u32 samplerCount) {
  BindingLayout layout{};
  u32 r = 1;
  if (hasConstants) layout.constantsBinding = r++;
  layout.firstTextureBinding = r;
  r += textureCount;
  layout.firstSamplerBinding = r;
  layout.bindingCount = r + samplerCount - 1;
  return layout;
}

// ---- Layouts ----

static const u32 kMaxTextures = 16;
static const u32 kMaxSamplers = 8;

static bool layouts_create(Renderer* renderer, const PipelineDesc* desc, GpuPipeline* out) {
  // The limits are checked before anything is written, so the fixed array of 1 + 16 + 8 entries
  // below cannot overflow.
  if (desc->textureCount > kMaxTextures || desc->samplerCount > kMaxSamplers) return false;
  out->bindings = binding_layout(desc->hasConstants, desc->textureCount, desc->samplerCount);
  // One binding per register, so a program names each input by its number.
  VkDescriptorSetLayoutBinding bindings[1 + kMaxTextures + kMaxSamplers];
  u32 count = 0;
  if (desc->hasConstants)
    bindings[count++] = {out->bindings.constantsBinding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_ALL_GRAPHICS, nullptr};
  for (u32 i = 0; i < desc->textureCount; ++i)
    bindings[count++] = {out->bindings.firstTextureBinding + i, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_ALL_GRAPHICS, nullptr};
  for (u32 i = 0; i < desc->samplerCount; ++i) {
    // The index is linear × 2 + clamp: point-wrap 0, point-clamp 1, linear-wrap 2, linear-clamp 3.
    // For example, kLinearClamp picks 3. The sampler becomes immutable in the layout, so
    // descriptor sets never need a sampler written.
    const VkSampler* sampler = &renderer->samplers[(desc->samplers[i].linear ? 2 : 0) + (desc->samplers[i].clamp ? 1 : 0)];
    bindings[count++] = {out->bindings.firstSamplerBinding + i, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, sampler};
  }
  VkDescriptorSetLayoutCreateInfo setInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  setInfo.bindingCount = count;
  setInfo.pBindings = bindings;
  // On failure the handles created so far stay in out, and pipeline_layouts hands them to
  // pipeline_release.
  if (vkCreateDescriptorSetLayout(renderer->device, &setInfo, nullptr, &out->setLayout) != VK_SUCCESS) return false;
  VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  layoutInfo.setLayoutCount = 1;
  // A single set 0 and no push constants, so every input goes through the descriptor set.
  layoutInfo.pSetLayouts = &out->setLayout;
  return vkCreatePipelineLayout(renderer->device, &layoutInfo, nullptr, &out->layout) == VK_SUCCESS;
}

// The module starts null so that callers can test it. pipeline_state_create builds no pipeline
// when either module is null. codeSize is in bytes, as Vulkan expects.
static VkShaderModule shader_module_create(Renderer* renderer, ShaderProgram program) {
  VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  info.codeSize = program.bytes;
  info.pCode = program.code;
  VkShaderModule module = VK_NULL_HANDLE;
  vkCreateShaderModule(renderer->device, &info, nullptr, &module);
  return module;
}

// Each handle is destroyed only when it is set, so this works from any point of a failed build as
// well as on a null pointer. The pipeline goes first, then the layout that uses the set layout,
// then the set layout.
static void pipeline_release(Renderer* renderer, GpuPipeline* pipeline) {
  if (!pipeline) return;
  if (pipeline->pipeline) vkDestroyPipeline(renderer->device, pipeline->pipeline, nullptr);
  if (pipeline->layout) vkDestroyPipelineLayout(renderer->device, pipeline->layout, nullptr);
  if (pipeline->setLayout) vkDestroyDescriptorSetLayout(renderer->device, pipeline->setLayout, nullptr);
  delete pipeline;
}

// ---- The pipeline ----

struct FixedState {
  // Holds every create-info the pipeline call points into, and some of these point into the struct
  // itself. It has to stay in place from input_fill until vkCreateGraphicsPipelines returns, and
  // must not be copied after it is filled.
  VkVertexInputBindingDescription binding;
  VkVertexInputAttributeDescription attributes[8];
  VkPipelineVertexInputStateCreateInfo input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  VkPipelineColorBlendAttachmentState blendTarget{};
  VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  // Viewport and scissor are dynamic and come from context_set_viewport, so the viewport state
  // below gives only counts.
  VkDynamicState dynamics[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  // Kept here because rendering.pColorAttachmentFormats points at it.
  VkFormat colourFormat;
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
};

// Locations and offsets advance only over elements that are not skipped. {(3, POSITION), skipped,
// (2, TEXCOORD)} gives location 0 at offset 0, location 1 at offset 12, and a stride of 20.
static void input_fill(const PipelineDesc* desc, FixedState* s) {
  u32 count = 0, offset = 0;
  for (VertexElement e : desc->layout.elements) {
    if (e.semantic == SemanticNone) continue;
    s->attributes[count] = {count, 0, element_format(e), offset};
    offset += element_bytes(e);
    ++count;
  }
  // The binding stride equals vertex_layout_stride, so it matches the Pipeline's vertexStride that
  // draws use.
  s->binding = {0, offset, VK_VERTEX_INPUT_RATE_VERTEX};
  s->input.vertexBindingDescriptionCount = 1;
  s->input.pVertexBindingDescriptions = &s->binding;
  s->input.vertexAttributeDescriptionCount = count;
  s->input.pVertexAttributeDescriptions = s->attributes;
  s->assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
}

static void raster_fill(Renderer* renderer, const PipelineDesc* desc, FixedState* s) {
  s->viewport.viewportCount = 1;
  s->viewport.scissorCount = 1;
  // Depth clamping stands in for turning depth clipping off.
  s->raster.depthClampEnable = renderer->depthClamp;
  s->raster.polygonMode = VK_POLYGON_MODE_FILL;
  // Any cull value other than back or front turns culling off.
  s->raster.cullMode = desc->cull == CullBack ? VK_CULL_MODE_BACK_BIT : desc->cull == CullFront ? VK_CULL_MODE_FRONT_BIT : VK_CULL_MODE_NONE;
  s->raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  s->raster.lineWidth = 1.0f;
  // Only the scene colour kind is multisampled; every other target is single-sample.
  bool scene = desc->colorKind == TextureRgba8Multisample;
  s->multisample.rasterizationSamples = scene ? renderer->sceneSamples : VK_SAMPLE_COUNT_1_BIT;
  bool hasDepth = desc->depthKind == TextureDepth32;
  // Testing needs both a depth target and the request; writing follows testing, so no pipeline
  // writes depth without testing it.
  s->depth.depthTestEnable = hasDepth && desc->depthTest;
  s->depth.depthWriteEnable = hasDepth && desc->depthTest;
  s->depth.depthCompareOp = VK_COMPARE_OP_GREATER_OR_EQUAL;  // depth is reversed: nearer is larger
  s->blendTarget.blendEnable = desc->blend;
  s->blendTarget.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  s->blendTarget.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  s->blendTarget.colorBlendOp = VK_BLEND_OP_ADD;
  s->blendTarget.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  s->blendTarget.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  // With MAX the factors are ignored, and alpha keeps the larger of source and destination: 0.3
  // drawn over 0.8 stays 0.8. Colour is ordinary source-alpha over.
  s->blendTarget.alphaBlendOp = VK_BLEND_OP_MAX;
  s->blendTarget.colorWriteMask = 0xF;
  s->blend.attachmentCount = 1;
  s->blend.pAttachments = &s->blendTarget;
  s->dynamic.dynamicStateCount = 2;
  s->dynamic.pDynamicStates = s->dynamics;
  s->colourFormat = texture_kind_format(renderer, desc->colorKind);
  s->rendering.colorAttachmentCount = 1;
  s->rendering.pColorAttachmentFormats = &s->colourFormat;
  // An undefined format declares that there is no depth attachment.
  s->rendering.depthAttachmentFormat = hasDepth ? VK_FORMAT_D32_SFLOAT : VK_FORMAT_UNDEFINED;
}

// Declared ahead because pipeline_create and pipeline_build call it before its definition.
static VkResult pipeline_state_create(Renderer* renderer, const PipelineDesc* desc, GpuPipeline* pipeline);

// A missing program is rejected before anything is allocated. Both create paths share this step,
// so both have their layouts at once.
static GpuPipeline* pipeline_layouts(Renderer* renderer, const PipelineDesc* desc) {
  if (!desc->vertexProgram.code || !desc->pixelProgram.code) return nullptr;
  GpuPipeline* pipeline = new GpuPipeline{};
  pipeline->hasConstants = desc->hasConstants;
  pipeline->textureCount = desc->textureCount;
  if (!layouts_create(renderer, desc, pipeline)) {
    pipeline_release(renderer, pipeline);
    return nullptr;
  }
  return pipeline;
}

Pipeline pipeline_create(Renderer* renderer, const PipelineDesc* desc) {
  // The stride is set even on failure, so a null-state result still carries it.
  Pipeline result{nullptr, vertex_layout_stride(&desc->layout)};
  GpuPipeline* pipeline = pipeline_layouts(renderer, desc);
  if (!pipeline) return result;
  if (pipeline_state_create(renderer, desc, pipeline) != VK_SUCCESS) {
    pipeline_release(renderer, pipeline);
    return result;
  }
  result.state = pipeline;
  return result;
}

Pipeline pipeline_create_later(Renderer* renderer, const PipelineDesc* desc) {
  Pipeline result{nullptr, vertex_layout_stride(&desc->layout)};
  if (desc->samplerCount > kMaxSamplers) return result;
  GpuPipeline* pipeline = pipeline_layouts(renderer, desc);
  if (!pipeline) return result;
  pipeline->later = true;
  // The description is copied and its sampler pointer is redirected to the pipeline's own copy,
  // because the caller's array need not outlive this call. The programs' code lives inside the
  // executable.
  pipeline->desc = *desc;
  for (u32 i = 0; i < desc->samplerCount; ++i) pipeline->samplers[i] = desc->samplers[i];
  pipeline->desc.samplers = pipeline->samplers;
  result.state = pipeline;
  return result;
}

void pipeline_build(Renderer* renderer, GpuPipeline* pipeline) {
  // Pipelines from pipeline_create are already built, so only later pipelines go on.
  if (!pipeline || !pipeline->later) return;
  // A rejected description leaves the pipeline null: binding it draws nothing.
  std::call_once(pipeline->built, [renderer, pipeline] { pipeline_state_create(renderer, &pipeline->desc, pipeline); });
}

void pipeline_prepare(Renderer* renderer, const Pipeline* pipeline) { pipeline_build(renderer, pipeline->state); }

static VkResult pipeline_state_create(Renderer* renderer, const PipelineDesc* desc, GpuPipeline* pipeline) {
  FixedState s;
  input_fill(desc, &s);
  raster_fill(renderer, desc, &s);
  VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}, {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = shader_module_create(renderer, desc->vertexProgram);
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = shader_module_create(renderer, desc->pixelProgram);
  stages[1].pName = "main";
  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &s.rendering};
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &s.input;
  info.pInputAssemblyState = &s.assembly;
  info.pViewportState = &s.viewport;
  info.pRasterizationState = &s.raster;
  info.pMultisampleState = &s.multisample;
  info.pDepthStencilState = &s.depth;
  info.pColorBlendState = &s.blend;
  info.pDynamicState = &s.dynamic;
  info.layout = pipeline->layout;
  // Stays a failure when either module is missing, so the pipeline is not created.
  VkResult made = VK_ERROR_INITIALIZATION_FAILED;
  if (stages[0].module && stages[1].module)
    made = vkCreateGraphicsPipelines(renderer->device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline->pipeline);
  for (const VkPipelineShaderStageCreateInfo& stage : stages)
    if (stage.module) vkDestroyShaderModule(renderer->device, stage.module, nullptr);
  if (made != VK_SUCCESS) {
    fprintf(stderr, "vadovarede: a pipeline was rejected (%d)\n", int(made));
    // Keeps the handle null so that binding draws nothing and pipeline_release skips it.
    pipeline->pipeline = VK_NULL_HANDLE;
  }
  return made;
}

void pipeline_destroy(Renderer* renderer, Pipeline* pipeline) {
  pipeline_release(renderer, pipeline->state);
  *pipeline = {};
}
