// RenderResources: the main context, built-in textures and meshes, and the
// catalogue of pipelines, all made once at start.
#include "render/resources.h"

#include <cstdlib>
#include <new>

// ---- Built-in textures ----

// Halftone lookup tables, entries × 255 (the first and last entries lie
// outside 0..1 on purpose: no ink at 0 and full ink at 1 whatever the screen).
static const i16 kThresholdTable[256] = {
    -255, 7, 14, 19, 23, 26, 30, 33, 35, 38, 40, 43, 45, 47, 49, 51,
    52, 54, 56, 57, 59, 61, 62, 63, 65, 66, 67, 69, 70, 71, 72, 73,
    75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 87, 88, 89,
    90, 91, 92, 93, 93, 94, 95, 96, 96, 97, 98, 98, 99, 100, 101, 101,
    102, 103, 103, 104, 104, 105, 106, 106, 107, 107, 108, 108, 109, 110, 110, 111,
    111, 112, 112, 113, 113, 114, 114, 114, 115, 115, 116, 116, 117, 117, 118, 118,
    118, 119, 119, 120, 120, 120, 121, 121, 121, 122, 122, 122, 123, 123, 124, 124,
    124, 125, 125, 125, 126, 126, 126, 126, 127, 127, 127, 127, 127, 127, 127, 128,
    128, 128, 128, 129, 129, 129, 129, 129, 129, 130, 130, 130, 130, 131, 131, 131,
    132, 132, 132, 133, 133, 134, 134, 134, 135, 135, 135, 136, 136, 136, 137, 137,
    138, 138, 138, 139, 139, 140, 140, 141, 141, 142, 142, 142, 143, 143, 144, 144,
    145, 145, 146, 146, 147, 148, 148, 149, 149, 150, 150, 151, 152, 152, 153, 153,
    154, 155, 155, 156, 157, 158, 158, 159, 160, 160, 161, 162, 163, 163, 164, 165,
    166, 167, 168, 169, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 181,
    182, 183, 184, 185, 187, 188, 189, 191, 192, 193, 195, 197, 198, 200, 202, 203,
    205, 205, 207, 209, 211, 214, 216, 219, 221, 224, 228, 231, 235, 240, 247, 510,
};
static const i16 kSoftTable[256] = {
    -254, -206, -192, -182, -174, -168, -162, -158, -154, -150, -146, -142, -140, -136, -134, -132,
    -130, -128, -126, -124, -122, -120, -118, -116, -116, -114, -112, -110, -110, -108, -106, -106,
    -104, -102, -102, -100, -98, -98, -96, -94, -94, -92, -90, -90, -88, -88, -86, -84,
    -84, -82, -82, -80, -78, -78, -76, -76, -74, -74, -72, -70, -70, -68, -68, -66,
    -66, -64, -64, -62, -60, -60, -58, -58, -56, -56, -54, -54, -52, -52, -50, -50,
    -48, -46, -46, -44, -44, -42, -42, -40, -40, -38, -38, -36, -36, -34, -34, -32,
    -32, -30, -30, -28, -28, -26, -26, -24, -24, -22, -22, -20, -20, -18, -18, -16,
    -16, -14, -14, -12, -12, -10, -10, -8, -8, -6, -6, -4, -4, -2, -2, 0,
    2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14, 16, 16,
    18, 18, 20, 20, 22, 22, 24, 24, 26, 26, 28, 28, 30, 30, 32, 32,
    34, 34, 36, 36, 38, 38, 40, 40, 42, 42, 44, 44, 46, 46, 48, 48,
    50, 52, 52, 54, 54, 56, 56, 58, 58, 60, 60, 62, 62, 64, 66, 66,
    68, 68, 70, 70, 72, 72, 74, 76, 76, 78, 78, 80, 80, 82, 84, 84,
    86, 86, 88, 90, 90, 92, 94, 94, 96, 96, 98, 100, 100, 102, 104, 104,
    106, 108, 108, 110, 112, 114, 114, 116, 118, 120, 122, 122, 124, 126, 128, 130,
    132, 136, 138, 140, 144, 146, 150, 154, 158, 164, 168, 174, 182, 192, 206, 255,
};

static const f32 kNoClear[4] = {0, 0, 0, 0};

static GpuTexture uploadedTexture(RenderResources* r, u32 width, u32 height, TextureKind kind, const void* pixels) {
  GpuTexture texture = texture_create(r->renderer, r->mainContext, width, height, kind, kNoClear);
  texture_upload(r->renderer, r->mainContext, &texture, pixels);
  return texture;
}

static GpuTexture tableTexture(RenderResources* r, const i16* table) {
  f32 values[256];
  for (u32 i = 0; i < 256; ++i) values[i] = f32(table[i]) / 255.0f;
  return uploadedTexture(r, 256, 1, TextureR32Float, values);
}

// A lookup image that fails to decode leaves its texture empty.
static GpuTexture decodedTexture(RenderResources* r, JxlContext* jxl, const char* name) {
  EmbeddedAsset asset = embedded_asset(name);
  if (!asset.data || !jxl) return {};
  PageImage image = decodeJxl(jxl, asset.data, asset.size, 4, nullptr);
  GpuTexture texture{};
  if (image.pixels && image.channels == 4) texture = uploadedTexture(r, image.width, image.height, TextureRgba8, image.pixels);
  free(image.pixels);
  return texture;
}

static void createTextures(RenderResources* r, JxlContext* jxl) {
  r->areaTexture = decodedTexture(r, jxl, "area_tex");
  r->searchTexture = decodedTexture(r, jxl, "search_tex");
  const u8 screen[4] = {255, 0, 0, 255};
  r->halftoneScreen = uploadedTexture(r, 2, 2, TextureR8, screen);
  const u8 checker[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  r->placeholderTexture = uploadedTexture(r, 2, 2, TextureRgba8, checker);
  const u8 white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  r->whiteTexture = uploadedTexture(r, 1, 1, TextureRgba8, white);
}

static Mesh builtinMesh(RenderResources* r, BuiltinMesh which) {
  MeshData data = builtin_mesh_data(which);
  return mesh_create(r->renderer, r->mainContext, data.indices, data.triangleCount, data.vertices, data.vertexBytes);
}

// ---- Pipelines ----

struct CatalogueEntry {
  const char* vertexProgram;
  const char* pixelProgram;
  const VertexLayout* layout;
  TextureKind colorKind, depthKind;
  bool hasConstants;
  u32 textureCount;
  SamplerSpec samplers[3];
  u32 samplerCount;
  bool blend, depthTest;
};

static Pipeline fromCatalogue(Renderer* renderer, const CatalogueEntry& e, i32 cull) {
  PipelineDesc desc{};
  desc.vertexProgram = shader_program(e.vertexProgram);
  desc.pixelProgram = shader_program(e.pixelProgram);
  desc.layout = *e.layout;
  desc.colorKind = e.colorKind;
  desc.depthKind = e.depthKind;
  desc.hasConstants = e.hasConstants;
  desc.textureCount = e.textureCount;
  desc.samplers = e.samplers;
  desc.samplerCount = e.samplerCount;
  desc.cull = cull;
  desc.blend = e.blend;
  desc.depthTest = e.depthTest;
  return pipeline_create(renderer, &desc);
}

#define SCENE TextureRgba8Multisample, TextureDepth32
#define RGBA8 TextureRgba8, TextureNone
#define R8 TextureR8, TextureNone
static const SamplerSpec LC = kLinearClamp, PC = kPointClamp, LW = kLinearWrap;

PagePipelines page_pipelines_create(Renderer* renderer, const VertexLayout* layout, i32 cull) {
  static const CatalogueEntry kPages[PageProgramCount] = {
      {"page_vs", "black_and_white_page_ps", nullptr, SCENE, true, 1, {LC}, 1, false, true},
      {"page_vs", "transparent_black_and_white_page_ps", nullptr, SCENE, true, 1, {LC}, 1, true, true},
      {"page_vs", "color_page_ps", nullptr, SCENE, true, 4, {LC, PC, LW}, 3, false, true},
      {"page_vs", "greyscale_page_ps", nullptr, SCENE, true, 4, {LC, PC, LW}, 3, false, true},
      {"page_vs", "low_quality_color_page_ps", nullptr, SCENE, true, 1, {LC}, 1, false, true},
      {"page_vs", "low_quality_greyscale_page_ps", nullptr, SCENE, true, 1, {LC}, 1, false, true},
      {"page_vs", "downscale_color_page_ps", nullptr, SCENE, true, 2, {LC}, 1, false, true},
      {"page_vs", "downscale_greyscale_page_ps", nullptr, SCENE, true, 2, {LC}, 1, false, true},
      {"page_vs", "transparent_downscale_greyscale_page_ps", nullptr, SCENE, true, 2, {LC}, 1, true, true},
      {"page_vs", "page_binding_shadow_ps", nullptr, SCENE, true, 0, {}, 0, true, true},
  };
  PagePipelines set{};
  for (u32 i = 0; i < PageProgramCount; ++i) {
    CatalogueEntry entry = kPages[i];
    entry.layout = layout;
    set.pipelines[i] = fromCatalogue(renderer, entry, cull);
  }
  return set;
}

static void createPipelines(RenderResources* r) {
  Renderer* renderer = r->renderer;
  const VertexLayout* PT = &kLayoutPosTex;
  r->pagePipelinesBack = page_pipelines_create(renderer, PT, CullBack);
  r->pagePipelinesFront = page_pipelines_create(renderer, PT, CullFront);
  struct Slot { Pipeline* pipeline; CatalogueEntry entry; };
  const Slot catalogue[] = {
      {&r->copyRgba8, {"basic_vs", "basic_textured_ps", PT, RGBA8, false, 1, {LC}, 1, false, false}},
      {&r->copyR8, {"basic_vs", "basic_textured_ps", PT, R8, false, 1, {LC}, 1, false, false}},
      {&r->bookmark, {"bookmark_vs", "bookmark_ps", &kLayoutPos2, SCENE, true, 0, {}, 0, true, false}},
      {&r->blurRgba8, {"basic_vs", "blur_ps", PT, RGBA8, true, 1, {PC}, 1, false, false}},
      {&r->blurR8, {"basic_vs", "blur_ps", PT, R8, true, 1, {PC}, 1, false, false}},
      {&r->gui, {"gui_vs", "gui_ps", PT, SCENE, true, 1, {LC}, 1, true, true}},
      {&r->guiOpaque, {"gui_vs", "gui_ps", PT, RGBA8, true, 1, {LC}, 1, false, false}},
      {&r->progressRing, {"gui_vs", "progress_bar_ps", PT, SCENE, true, 0, {}, 0, true, true}},
      {&r->smaaEdges, {"edge_detect_vs", "edge_detect_ps", PT, RGBA8, true, 1, {LC}, 1, false, false}},
      {&r->smaaWeights, {"blend_weight_vs", "blend_weight_ps", PT, RGBA8, true, 3, {LC}, 1, false, false}},
      {&r->smaaBlend, {"neighborhood_blend_vs", "neighborhood_blend_ps", PT, R8, true, 2, {LC, PC}, 2, false, false}},
  };
  for (const Slot& slot : catalogue) *slot.pipeline = fromCatalogue(renderer, slot.entry, CullNone);
}

// ---- The record ----

RenderResources* render_resources_create(Renderer* renderer, JxlContext* jxl) {
  // 1-2. The record and the main context, open.
  RenderResources* r = new (std::nothrow) RenderResources{};
  if (!r) return nullptr;
  r->renderer = renderer;
  r->mainQueue = renderer_main_queue(renderer);
  r->mainContext = context_create(renderer, 256000, 512, 512);
  context_reset(renderer, r->mainContext);
  // 3-4. Lookup images and pattern textures.
  createTextures(r, jxl);
  // 5. Meshes.
  r->fullscreenTriangle = builtinMesh(r, MeshFullscreenTriangle);
  r->unitQuad = builtinMesh(r, MeshUnitQuad);
  r->pageMesh = builtinMesh(r, MeshPage);
  r->bookmarkBody = builtinMesh(r, MeshBookmarkBody);
  r->bookmarkPattern = builtinMesh(r, MeshBookmarkPattern);
  // 6-8. Pipelines.
  createPipelines(r);
  // 9. Halftone tables.
  r->halftoneThresholdTable = tableTexture(r, kThresholdTable);
  r->halftoneSoftTable = tableTexture(r, kSoftTable);
  return r;
}

void render_resources_finish_uploads(RenderResources* r) {
  context_submit(r->renderer, r->mainQueue, r->mainContext, NoPresent);
  context_wait(r->mainContext);
  context_reset(r->renderer, r->mainContext);
}

void render_frame_begin(RenderResources* r) { context_begin_scene_pass(r->renderer, r->mainContext); }

void render_frame_end(RenderResources* r) {
  context_submit(r->renderer, r->mainQueue, r->mainContext, PresentVsync);
  context_wait(r->mainContext);
  context_reset(r->renderer, r->mainContext);
}

void render_resources_destroy(RenderResources* r) {
  if (!r) return;
  Renderer* renderer = r->renderer;
  CommandContext* context = r->mainContext;
  context_wait(context);
  GpuTexture* textures[] = {&r->areaTexture, &r->searchTexture, &r->halftoneScreen, &r->halftoneThresholdTable,
                            &r->halftoneSoftTable, &r->placeholderTexture, &r->whiteTexture};
  for (GpuTexture* texture : textures) context_defer_release(context, texture);
  context_release_deferred(context);
  Mesh* meshes[] = {&r->fullscreenTriangle, &r->unitQuad, &r->pageMesh, &r->bookmarkBody, &r->bookmarkPattern};
  for (Mesh* mesh : meshes) mesh_destroy(renderer, mesh);
  for (PagePipelines* set : {&r->pagePipelinesBack, &r->pagePipelinesFront})
    for (Pipeline& pipeline : set->pipelines) pipeline_destroy(renderer, &pipeline);
  Pipeline* pipelines[] = {&r->copyRgba8, &r->copyR8, &r->bookmark, &r->blurRgba8, &r->blurR8, &r->gui,
                           &r->guiOpaque, &r->progressRing, &r->smaaEdges, &r->smaaWeights, &r->smaaBlend};
  for (Pipeline* pipeline : pipelines) pipeline_destroy(renderer, pipeline);
  context_destroy(renderer, context);
  delete r;
}
