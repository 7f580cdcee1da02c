// The renderer: the GPU device with its two queues, the swap chain (or an
// offscreen frame when headless), command contexts through which every thread
// records and submits work, textures, meshes and pipelines. The application
// thread owns the Renderer and the main context; each loader owns a context.
// Vulkan stays inside render/: callers hold the plain records below.
#pragma once

#include "base/base.h"

#include <mutex>

struct WindowContext;
struct Renderer;        // device, queues, swap chain, scene targets
struct CommandContext;  // one thread's command buffer, fence and arenas
struct GpuQueue;        // a queue and the lock every submit on it takes
struct GpuImage;        // an image with its memory and view
struct GpuBuffer;       // a buffer with its memory
struct GpuPipeline;     // a pipeline with its layouts

// ---- Textures and meshes ----

enum TextureKind : u32 {
  TextureNone = 0,              // only a size and a resource: back buffers, depth targets
  TextureRgba8 = 1,
  TextureRgba8Multisample = 3,  // the scene colour target's kind: the swap chain's format, the scene's samples
  TextureR8 = 4,
  TextureR32Float = 5,
  TextureDepth32 = 7,
};

struct ClearValue {
  f32 colour[4];  // depth targets use colour[0] as the depth
};

// A plain value: copies share the resource; exactly one copy owns it and
// gives it up with context_defer_release.
struct GpuTexture {
  u32 width, height;
  TextureKind kind;
  ClearValue clearValue;
  GpuImage* resource;  // null: no texture (draws as transparent black)
};

// Made once at start and never released. The stride comes from the pipeline.
struct Mesh {
  GpuBuffer* vertexBuffer;
  GpuBuffer* indexBuffer;  // 16-bit indices, triangleCount × 3 of them
  u32 vertexBytes;
  u32 triangleCount;
};

// Uploads are legal at any point of a batch, inside a pass too, and never
// cut the pass short. With the context open the new texture is shader-readable
// for every draw of the batch; without one its first use makes it so.
GpuTexture texture_create(Renderer* renderer, CommandContext* context, u32 width, u32 height, TextureKind kind, const f32 clearColour[4]);
// Copies width × height tightly packed rows, top row first; the caller may
// free the pixels on return. Only Rgba8, R8 and R32Float are uploaded. A
// texture made in this batch and not yet drawn into is filled before the
// batch's first draw; any other keeps the upload's place among the draws.
void texture_upload(Renderer* renderer, CommandContext* context, const GpuTexture* texture, const void* pixels);
// The same for rows firstRow .. firstRow + rowCount - 1 only; pixels holds
// those rows. A large image goes up in pieces this way, each piece its own
// submission, so that a frame on the same queue never waits behind all of it.
void texture_upload_rows(Renderer* renderer, CommandContext* context, const GpuTexture* texture, const void* pixels,
                         u32 firstRow, u32 rowCount);
// Bytes between rows in the staging buffer: the row rounded up to 256.
u32 texture_upload_pitch(u32 width, TextureKind kind);
// Upload memory the CPU fills in place (a decoder writes into it): width x
// height pixels of the kind in tightly packed rows, top row first. Null
// pixels when the device has no memory for it.
struct GpuStaging {
  GpuBuffer* buffer;
  u8* pixels;
  u32 width, height;
  TextureKind kind;
};
GpuStaging texture_staging_create(Renderer* renderer, u32 width, u32 height, TextureKind kind);
// Records the copy of rows firstRow .. firstRow + rowCount - 1 of the staging
// memory into the texture of the same size. The staging memory must live
// until every context that copied from it has been waited for.
void texture_upload_staged(Renderer* renderer, CommandContext* context, const GpuTexture* texture,
                           const GpuStaging* staging, u32 firstRow, u32 rowCount);
// Hands the staging memory to the context's deferred list; zeroes the record.
void texture_staging_release(CommandContext* context, GpuStaging* staging);
u32 texture_bytes_per_pixel(TextureKind kind);
// Filled before the batch's first draw. With zero triangles or zero vertex
// bytes: null buffers, nothing recorded.
Mesh mesh_create(Renderer* renderer, CommandContext* context, const u16* indices, u32 triangleCount, const void* vertices, u32 vertexBytes);

// ---- Pipelines ----

enum VertexSemantic : i32 { SemanticNone = 0, SemanticPosition = 1, SemanticTexcoord = 2, SemanticNormal = 3,
                            SemanticTangent = 4, SemanticBlendIndices = 5, SemanticBlendWeight = 6, SemanticColor = 7 };
struct VertexElement {
  i32 componentCount;  // 2, 3 or 4 (ignored for BLENDINDICES and COLOR)
  i32 semantic;        // VertexSemantic; 0 skips the element
};
// Shader input location n is the n-th element that is not skipped.
struct VertexLayout { VertexElement elements[8]; };
extern const VertexLayout kLayoutPosTex;  // (3, POSITION), (2, TEXCOORD): stride 20
extern const VertexLayout kLayoutPos2;    // (2, POSITION): stride 8
extern const VertexLayout kLayoutGuiRun;  // (3, POSITION), (2, TEXCOORD), (4, TEXCOORD): stride 36
u32 vertex_layout_stride(const VertexLayout* layout);
u32 vertex_layout_count(const VertexLayout* layout);

struct SamplerSpec { bool linear; bool clamp; };
constexpr SamplerSpec kLinearClamp{true, true};
constexpr SamplerSpec kPointClamp{false, true};
constexpr SamplerSpec kLinearWrap{true, false};

enum CullMode : i32 { CullNone = 0, CullBack = 1, CullFront = 2 };

struct ShaderProgram {
  const u32* code;  // SPIR-V inside the executable; null when there is no such program
  u32 bytes;
};
// Programs by lower-case name ("basic_vs"); render/shaders/<name>.glsl.
ShaderProgram shader_program(const char* name);

struct PipelineDesc {
  ShaderProgram vertexProgram, pixelProgram;
  VertexLayout layout;
  TextureKind colorKind;  // Rgba8Multisample: the scene's format and sample count
  TextureKind depthKind;  // Depth32 or None
  bool hasConstants;
  u32 textureCount;
  const SamplerSpec* samplers;
  u32 samplerCount;
  i32 cull;               // CullMode
  bool blend;
  bool depthTest;
};

// Set 0 binding numbers: one register counter from 1, constants first, then
// the textures, then the samplers (binding = register number).
struct BindingLayout {
  u32 constantsBinding;     // 1 when there are constants, else 0 (none)
  u32 firstTextureBinding;
  u32 firstSamplerBinding;
  u32 bindingCount;         // bindings 1.. firstSamplerBinding + samplerCount - 1
};
BindingLayout binding_layout(bool hasConstants, u32 textureCount, u32 samplerCount);

struct Pipeline {
  GpuPipeline* state;  // null: not built (a missing program); binding it draws nothing
  u32 vertexStride;
};

Pipeline pipeline_create(Renderer* renderer, const PipelineDesc* desc);
// The layouts now, the pipeline itself on its first bind (or an earlier
// pipeline_prepare): what a first frame does not draw with need not delay it.
Pipeline pipeline_create_later(Renderer* renderer, const PipelineDesc* desc);
// Builds a pipeline made later now, on the calling thread (a worker ahead of
// its first use); nothing when it is built or was made at once.
void pipeline_prepare(Renderer* renderer, const Pipeline* pipeline);
// Pipelines and meshes live for the whole run; these are for tests and tools
// that end their renderer (the device must be idle).
void pipeline_destroy(Renderer* renderer, Pipeline* pipeline);
void mesh_destroy(Renderer* renderer, Mesh* mesh);

// ---- Device and frame ----

enum PresentMode : u32 { NoPresent = 0, PresentImmediate = 1, PresentVsync = 2 };

// Label drawing (index 0) and pdf rendering (index 1) each go through one
// bridge at a time; the text and pdf code keep their state in it.
struct TextBridge {
  std::mutex lock;
  void* state;  // owned by whoever set it
};

// Creates the device and swap chain on the window. On a machine without a
// usable Vulkan device the user is told so and the result is null.
Renderer* renderer_create(WindowContext* window, const f32 clearColour[4]);
// No window: the frame is an offscreen image of the given size that
// renderer_read_frame reads. Validation makes every layer message count in
// renderer_validation_messages (tests).
Renderer* renderer_create_headless(u32 width, u32 height, const f32 clearColour[4], bool validation);
void renderer_destroy(Renderer* renderer);  // waits for the device first
// Rebuilds the swap chain and the scene targets at the window's size (a zero
// size keeps the old ones). Safe with null.
void renderer_resize(Renderer* renderer);
void renderer_resize_headless(Renderer* renderer, u32 width, u32 height);
void renderer_frame_size(const Renderer* renderer, u32* width, u32* height);
GpuQueue* renderer_main_queue(Renderer* renderer);
GpuQueue* renderer_load_queue(Renderer* renderer);
TextBridge* renderer_text_bridge(Renderer* renderer, u32 index);
u32 renderer_scene_samples(const Renderer* renderer);
const char* renderer_device_name(const Renderer* renderer);
// The device rasterises on the CPU (no GPU): image passes are cheaper as
// loops on the loader's thread than as draws.
bool renderer_cpu_device(const Renderer* renderer);
// The largest width or height of a 2D texture the device takes.
u32 renderer_max_texture_side(const Renderer* renderer);
u32 renderer_validation_messages(const Renderer* renderer);

// Read back (waits for the device): a texture in its resting state, tightly
// packed rows of its own bytes per pixel; the last resolved frame as RGBA.
bool renderer_read_texture(Renderer* renderer, const GpuTexture* texture, void* pixels);
bool renderer_read_frame(Renderer* renderer, u8* rgba);

// ---- Command contexts ----

// Returned closed: context_reset before recording. Targets need no descriptors.
CommandContext* context_create(Renderer* renderer, u32 uploadBytes, u32 shaderDescriptorCount);
// The caller has waited for the context. Releases the deferred list.
void context_reset(Renderer* renderer, CommandContext* context);
void context_destroy(Renderer* renderer, CommandContext* context);
// Binds and clears the scene colour and depth targets.
void context_begin_scene_pass(Renderer* renderer, CommandContext* context);
// The texture alone as colour target, cleared to its own clear colour on request.
void context_begin_texture_pass(Renderer* renderer, CommandContext* context, const GpuTexture* target, bool clear);
// Viewport and scissor in target pixels, origin top-left.
void context_set_viewport(CommandContext* context, f32 x, f32 y, f32 width, f32 height);
void context_bind_pipeline(CommandContext* context, const Pipeline* pipeline);
// One descriptor set for the next draws: constants (rounded to 256 bytes of
// the upload arena) then the textures, in the bound pipeline's bindings. The
// arena and the descriptor pool grow when a batch outgrows them; should the
// device run out of memory, the draws that follow are skipped (and counted),
// never given the previous draw's inputs.
void context_set_draw_inputs(Renderer* renderer, CommandContext* context, const void* constants, u32 constantBytes,
                             const GpuTexture* textures, u32 textureCount);
void context_draw_mesh(CommandContext* context, const Mesh* mesh, u32 firstTriangle, u32 triangleCount);
// Vertices the CPU wrote for this batch only, in the batch's upload memory.
struct UploadedVertices {
  GpuBuffer* buffer;  // null: nothing uploaded (no vertices, or no device memory)
  u32 offset;
};
// Copies the vertices into the upload memory; they stay valid until the
// context is reset. Many draws may then take ranges of them.
UploadedVertices context_upload_vertices(Renderer* renderer, CommandContext* context, const void* vertices, u32 bytes);
// A triangle list of vertexCount uploaded vertices from firstVertex, with the
// bound pipeline (its stride) and the last draw inputs.
void context_draw_uploaded(CommandContext* context, const UploadedVertices* vertices, u32 firstVertex, u32 vertexCount);
// Ends the pass, resolves the scene into the frame unless NoPresent, submits
// and signals the context's fence; presents when there is a window.
void context_submit(Renderer* renderer, GpuQueue* queue, CommandContext* context, PresentMode mode);
void context_wait(CommandContext* context);
// Puts the resource on the deferred list and zeroes the record.
void context_defer_release(CommandContext* context, GpuTexture* texture);
void context_release_deferred(CommandContext* context);
// Introspection for tests and benchmarks.
u32 context_upload_used(const CommandContext* context);
u32 context_dropped_draws(const CommandContext* context);
u32 context_deferred_count(const CommandContext* context);
u32 context_deferred_capacity(const CommandContext* context);
