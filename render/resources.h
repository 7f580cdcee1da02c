// Everything the renderer makes once at start and keeps for the whole run:
// the main command context, the built-in textures and meshes and every
// pipeline. The application thread builds it right after the Renderer;
// loaders only read it. Also the data built into the executable.
#pragma once

#include "render/jxl.h"
#include "render/render.h"

#include <thread>

// ---- Data built into the executable ----

struct EmbeddedAsset {
  const u8* data;  // null when there is no such asset
  u32 size;
};
// assets/<name>.jxl by its name ("area_tex", "search_tex").
EmbeddedAsset embedded_asset(const char* name);

// ---- Built-in meshes ----

enum BuiltinMesh : u32 { MeshFullscreenTriangle, MeshUnitQuad, MeshPage, MeshBookmarkBody, MeshBookmarkPattern, BuiltinMeshCount };

// Constant vertex and index data of a built-in mesh (static storage).
struct MeshData {
  const f32* vertices;  // PosTex (x, y, z, u, v) or Pos2 (x, y) for the badge
  u32 vertexBytes;
  const u16* indices;
  u32 triangleCount;
};
MeshData builtin_mesh_data(BuiltinMesh which);

// The page mesh (MeshPage): one page side lying in z = 0, 2 x 2 units with
// the spine on x = 0, a column of cells for every bone of the page skeleton.
// The CPU side (tests, measuring a bent page) skins the same vertices.
constexpr u32 PageMeshColumns = 9;  // x = 0, 0.25 ... 2: one per bone
constexpr u32 PageMeshRows = 6;     // y = 1, 0.6 ... -1
constexpr u32 PageMeshVertexCount = PageMeshColumns * PageMeshRows;
constexpr u32 PageMeshTriangleCount = 2 * (PageMeshColumns - 1) * (PageMeshRows - 1);
constexpr u32 PageMeshSpineTriangles = 10;  // the strip next to the spine comes first

// Position and texture coordinate (u = x / 2 from the spine, v = (1 - y) / 2 from the top).
struct PageMeshVertex {
  f32 x, y, z, u, v;
};
static_assert(sizeof(PageMeshVertex) == 20);

// Fills 54 vertices and 80 counter-clockwise triangles (240 indices).
void page_mesh_build(PageMeshVertex* vertices, u16* indices);

// ---- Pipelines and resources ----

// The ten page pipelines of one cull mode, in this order, each with page_vs.
enum PageProgram : u32 {
  PageBlackAndWhite, PageTransparentBlackAndWhite, PageColor, PageGreyscale, PageLowQualityColor,
  PageLowQualityGreyscale, PageDownscaleColor, PageDownscaleGreyscale, PageTransparentDownscaleGreyscale,
  PageBindingShadow, PageProgramCount
};
struct PagePipelines {
  Pipeline pipelines[PageProgramCount];
};

struct RenderResources {
  Renderer* renderer;
  CommandContext* mainContext;  // 256000 upload bytes, 512 shader descriptors, 512 targets
  GpuQueue* mainQueue;
  GpuTexture areaTexture;       // SMAA area lookup, 160 × 560 (R, G as published; B 0, A 255)
  GpuTexture searchTexture;     // SMAA search lookup, 64 × 16 (R = G = B as published, A 255)
  GpuTexture halftoneScreen;    // R8 2 × 2 checkerboard
  GpuTexture halftoneThresholdTable;  // R32Float 256 × 1
  GpuTexture halftoneSoftTable;       // R32Float 256 × 1
  GpuTexture placeholderTexture;      // Rgba8 2 × 2 white/black checkerboard
  GpuTexture whiteTexture;            // Rgba8 1 × 1
  Mesh fullscreenTriangle, unitQuad, pageMesh, bookmarkBody, bookmarkPattern;
  PagePipelines pagePipelinesBack;   // cull back faces
  PagePipelines pagePipelinesFront;  // cull front faces
  Pipeline copyRgba8, copyR8, bookmark, blurRgba8, blurR8, gui, guiOpaque, progressRing;
  Pipeline guiRun;  // the gui pipeline's quads in runs: kLayoutGuiRun vertices, one image a draw
  Pipeline smaaEdges, smaaWeights, smaaBlend;
  std::once_flag lookupsMade;  // areaTexture and searchTexture exist
  std::thread* laterBuilder;   // builds the pipelines made later, ahead of their first use
};

// Pipelines whose programs are not built into the executable stay empty
// (binding one draws nothing).
PagePipelines page_pipelines_create(Renderer* renderer, const VertexLayout* layout, i32 cull);
// Records the uploads on mainContext and leaves it open: the caller submits
// it on mainQueue, waits and resets it before the first frame.
RenderResources* render_resources_create(Renderer* renderer, JxlContext* jxl);
// The SMAA lookup images (areaTexture, searchTexture) are decoded and
// uploaded when first needed, not at start: any thread, once; a caller
// waits while another makes them, and they are complete on return.
void render_resources_smaa_lookups(RenderResources* resources);
// Submits what render_resources_create recorded, waits and reopens the context.
void render_resources_finish_uploads(RenderResources* resources);
// The application thread's frame: begin clears the scene targets on the main
// context; end resolves into the window, presents with vertical sync, waits
// for the GPU and resets the context (freeing what the frame deferred).
void render_frame_begin(RenderResources* resources);
void render_frame_end(RenderResources* resources);
// Waits for the device and frees everything (tests and tools).
void render_resources_destroy(RenderResources* resources);
