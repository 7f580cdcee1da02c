// RenderResources: the main context, built-in textures and meshes, and the
// catalogue of pipelines, all made once at start.
#include "render/resources.h"

#include "platform/task.h"
#include "render/halftone.h"

#include <cstdlib>
#include <new>

// ---- Built-in textures ----

static const f32 kNoClear[4] = {0, 0, 0, 0};

// Creates the texture and records its upload on the given context. The pixels only need to stay
// readable until this returns, because texture_upload_rows copies them into a staging buffer held
// on the context's deferred list.
static GpuTexture texture_uploaded_on(RenderResources* r, CommandContext* context, u32 width, u32 height, TextureKind kind,
                                      const void* pixels) {
  GpuTexture texture = texture_create(r->renderer, context, width, height, kind, kNoClear);
  texture_upload(r->renderer, context, &texture, pixels);
  return texture;
}

// Start-up uploads go on mainContext, which render_resources_create leaves open until
// render_resources_finish_uploads submits it.
static GpuTexture texture_uploaded(RenderResources* r, u32 width, u32 height, TextureKind kind, const void* pixels) {
  return texture_uploaded_on(r, r->mainContext, width, height, kind, pixels);
}

// 256 floats as one R32Float row is 1024 bytes, already a multiple of 256, so texture_upload_pitch
// adds no padding to the staging row.
static GpuTexture table_texture_create(RenderResources* r, void (*fill)(f32 out[256])) {
  f32 values[256];
  fill(values);
  return texture_uploaded(r, 256, 1, TextureR32Float, values);
}

// A lookup image that fails to decode leaves its texture empty.
static GpuTexture texture_decode(RenderResources* r, CommandContext* context, JxlContext* jxl, const char* name) {
  EmbeddedAsset asset = embedded_asset(name);
  // A missing asset or no decoder gives the same empty texture as a failed decode.
  if (!asset.data || !jxl) return {};
  PageImage image = decodeJxl(jxl, asset.data, asset.size, 4, nullptr);
  GpuTexture texture{};
  // Four channels are requested. Any other result, or no pixels, skips the upload, but the pixels
  // are still freed below.
  if (image.pixels && image.channels == 4)
    texture = texture_uploaded_on(r, context, image.width, image.height, TextureRgba8, image.pixels);
  // The upload has already copied the pixels into staging, so the decoded image can go now.
  free(image.pixels);
  return texture;
}

// Only bilevel pages need them, and those seldom come first: decoding them at
// start would delay every first frame. Their own context and a wait make them
// whole before any caller's batch reads them.
void render_resources_smaa_lookups(RenderResources* r) {
  // std::call_once runs the lambda for the first caller only. Any thread that calls while it runs
  // blocks until it returns, so both lookup textures are complete when any caller gets control
  // back.
  std::call_once(r->lookupsMade, [r] {
    Renderer* renderer = r->renderer;
    JxlContext jxl = jxl_context_create();
    // A context of its own, submitted on the load queue, keeps these uploads out of mainContext's
    // batch.
    CommandContext* context = context_create(renderer, 256, 4);
    // The reset opens the context for recording. texture_create skips the first layout, and
    // texture_upload_rows does nothing, on a context that is not recording.
    context_reset(renderer, context);
    r->areaTexture = texture_decode(r, context, &jxl, "area_tex");
    r->searchTexture = texture_decode(r, context, &jxl, "search_tex");
    context_submit(renderer, renderer_load_queue(renderer), context, NoPresent);
    // The wait comes before the destroy, so the copies finish while their deferred staging buffers
    // are still alive.
    context_wait(context);
    context_destroy(renderer, context);
    jxl_context_destroy(&jxl);
  });
}

static void textures_create(RenderResources* r) {
  // Each row of this 2 × 2 R8 texture is 2 bytes, padded to a 256-byte pitch, so the staging
  // buffer takes 512 bytes for the two rows.
  r->halftoneScreen = texture_uploaded(r, 2, 2, TextureR8, halftoneScreenTexels);
  // Four RGBA pixels in row order: white, black, black, white. White sits on one diagonal.
  const u8 checker[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  r->placeholderTexture = texture_uploaded(r, 2, 2, TextureRgba8, checker);
  const u8 white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  r->whiteTexture = texture_uploaded(r, 1, 1, TextureRgba8, white);
}

static Mesh builtin_mesh(RenderResources* r, BuiltinMesh which) {
  MeshData data = builtin_mesh_data(which);
  // mesh_create uploads triangleCount * 6 index bytes (three u16 a triangle) and gives an empty
  // mesh when the context is not recording.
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

// Copies a table entry into a PipelineDesc. `later` chooses pipeline_create_later over
// pipeline_create.
static Pipeline catalogue_find(Renderer* renderer, const CatalogueEntry& e, i32 cull, bool later = false) {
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
  return later ? pipeline_create_later(renderer, &desc) : pipeline_create(renderer, &desc);
}

// Each macro fills two fields, colour kind then depth kind. SCENE is multisampled colour with
// 32-bit depth; RGBA8 and R8 have no depth.
#define SCENE TextureRgba8Multisample, TextureDepth32
#define RGBA8 TextureRgba8, TextureNone
#define R8 TextureR8, TextureNone
static const SamplerSpec LC = kLinearClamp, PC = kPointClamp, LW = kLinearWrap;

PagePipelines page_pipelines_create(Renderer* renderer, const VertexLayout* layout, i32 cull) {
  // Rows must follow the PageProgram enum order, because they are indexed by it. The layout is
  // left null here and supplied per call.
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
  // What a book's first frame draws with at the fitted zoom: colour pages and
  // the stand-ins of pages not yet loaded, archive and document pages,
  // greyscale and line art, the spine's shadow. The halftone and full-size
  // programs wait for a zoom, the others for rarer kinds of layer.
  bool first[PageProgramCount] = {};
  for (PageProgram program : {PageLowQualityColor, PageDownscaleColor, PageDownscaleGreyscale, PageBindingShadow})
    first[program] = true;
  PagePipelines set{};
  for (u32 i = 0; i < PageProgramCount; ++i) {
    CatalogueEntry entry = kPages[i];
    // The caller's vertex layout replaces the table's null.
    entry.layout = layout;
    // For example, PageColor is not in the first-frame list, so it is built later, while
    // PageBindingShadow is built now.
    set.pipelines[i] = catalogue_find(renderer, entry, cull, !first[i]);
  }
  return set;
}

static void pipelines_create(RenderResources* r) {
  Renderer* renderer = r->renderer;
  const VertexLayout* PT = &kLayoutPosTex;
  // The same ten programs are made twice, differing only in which face is culled.
  r->pagePipelinesBack = page_pipelines_create(renderer, PT, CullBack);
  r->pagePipelinesFront = page_pipelines_create(renderer, PT, CullFront);
  // The first frame draws the book and the GUI over the scene: those are
  // made now. The passes into textures (page levels, anti-aliasing, labels
  // and covers drawn opaque) come later: a worker builds them while the
  // first frame is drawn, unless a first use comes sooner.
  struct Slot { Pipeline* pipeline; CatalogueEntry entry; bool later; };
  const Slot catalogue[] = {
      {&r->copyRgba8, {"basic_vs", "basic_textured_ps", PT, RGBA8, false, 1, {LC}, 1, false, false}, true},
      {&r->copyR8, {"basic_vs", "basic_textured_ps", PT, R8, false, 1, {LC}, 1, false, false}, true},
      {&r->bookmark, {"bookmark_vs", "bookmark_ps", &kLayoutPos2, SCENE, true, 0, {}, 0, true, false}, false},
      {&r->blurRgba8, {"basic_vs", "blur_ps", PT, RGBA8, true, 1, {PC}, 1, false, false}, true},
      {&r->blurR8, {"basic_vs", "blur_ps", PT, R8, true, 1, {PC}, 1, false, false}, true},
      {&r->gui, {"gui_vs", "gui_ps", PT, SCENE, true, 1, {LC}, 1, true, true}, false},
      {&r->guiOpaque, {"gui_vs", "gui_ps", PT, RGBA8, true, 1, {LC}, 1, false, false}, true},
      {&r->progressRing, {"gui_vs", "progress_bar_ps", PT, SCENE, true, 0, {}, 0, true, true}, false},
      {&r->guiRun, {"gui_batch_vs", "gui_batch_ps", &kLayoutGuiRun, SCENE, false, 1, {LC}, 1, true, true}, false},
      {&r->smaaEdges, {"edge_detect_vs", "edge_detect_ps", PT, RGBA8, true, 1, {LC}, 1, false, false}, true},
      {&r->smaaWeights, {"blend_weight_vs", "blend_weight_ps", PT, RGBA8, true, 3, {LC}, 1, false, false}, true},
      {&r->smaaBlend, {"neighborhood_blend_vs", "neighborhood_blend_ps", PT, R8, true, 2, {LC, PC}, 2, false, false}, true},
  };
  // Every slot is assigned before the worker starts at the next line, so the worker reads
  // filled-in pipelines.
  for (const Slot& slot : catalogue) *slot.pipeline = catalogue_find(renderer, slot.entry, CullNone, slot.later);
  // The worker holds r. render_resources_destroy joins it before freeing anything.
  r->laterBuilder = new std::thread([r] {
    // Nothing the first frame draws: start-up's own work goes first.
    moveThreadBehindFrames();
    // These are exactly the eight catalogue slots marked later.
    const Pipeline* later[] = {&r->blurRgba8, &r->copyRgba8, &r->guiOpaque, &r->blurR8,
                               &r->copyR8, &r->smaaEdges, &r->smaaWeights, &r->smaaBlend};
    for (const Pipeline* pipeline : later) pipeline_prepare(r->renderer, pipeline);
    // Every page pipeline of both cull sets is prepared, including the four built at once.
    for (const PagePipelines* set : {&r->pagePipelinesBack, &r->pagePipelinesFront})
      for (const Pipeline& pipeline : set->pipelines) pipeline_prepare(r->renderer, &pipeline);
  });
}

// ---- The record ----

RenderResources* render_resources_create(Renderer* renderer, JxlContext*) {
  // 1. The record and the main context, open.
  RenderResources* r = new (std::nothrow) RenderResources{};
  // With nothrow, a failed allocation returns null instead of throwing.
  if (!r) outOfMemory();
  r->renderer = renderer;
  r->mainQueue = renderer_main_queue(renderer);
  // The reset leaves the context recording. Every texture and mesh below depends on that, or it
  // comes back without its upload.
  r->mainContext = context_create(renderer, 256000, 512);
  context_reset(renderer, r->mainContext);
  // 2. Pattern textures (the lookup images come when first needed).
  textures_create(r);
  // 3. Meshes.
  r->fullscreenTriangle = builtin_mesh(r, MeshFullscreenTriangle);
  r->unitQuad = builtin_mesh(r, MeshUnitQuad);
  r->pageMesh = builtin_mesh(r, MeshPage);
  r->bookmarkBody = builtin_mesh(r, MeshBookmarkBody);
  r->bookmarkPattern = builtin_mesh(r, MeshBookmarkPattern);
  // 4. Pipelines.
  pipelines_create(r);
  // 5. Halftone tables.
  r->halftoneThresholdTable = table_texture_create(r, halftone_threshold_table);
  r->halftoneSoftTable = table_texture_create(r, halftone_soft_table);
  return r;
}

void render_resources_finish_uploads(RenderResources* r) {
  // Submitted without presenting. The wait lets the reset free the staging buffers that the
  // uploads deferred.
  context_submit(r->renderer, r->mainQueue, r->mainContext, NoPresent);
  context_wait(r->mainContext);
  context_reset(r->renderer, r->mainContext);
}

// Only opens the scene pass; the frame's draws are recorded on mainContext between this and
// render_frame_end.
void render_frame_begin(RenderResources* r) { context_begin_scene_pass(r->renderer, r->mainContext); }

void render_frame_end(RenderResources* r) {
  context_submit(r->renderer, r->mainQueue, r->mainContext, PresentVsync);
  // Waiting every frame keeps at most one batch on the GPU, so the reset never frees memory a
  // submitted batch still reads.
  context_wait(r->mainContext);
  context_reset(r->renderer, r->mainContext);
}

void render_resources_destroy(RenderResources* r) {
  if (!r) return;
  Renderer* renderer = r->renderer;
  CommandContext* context = r->mainContext;
  // The join comes first so pipeline_prepare never runs on a pipeline being destroyed.
  if (r->laterBuilder) {
    r->laterBuilder->join();
    delete r->laterBuilder;
  }
  // The GPU must be done with the last batch before its textures and buffers go.
  context_wait(context);
  GpuTexture* textures[] = {&r->areaTexture, &r->searchTexture, &r->halftoneScreen, &r->halftoneThresholdTable,
                            &r->halftoneSoftTable, &r->placeholderTexture, &r->whiteTexture};
  // The area and search textures are still value-initialized from RenderResources{} when the
  // lookups were never made.
  for (GpuTexture* texture : textures) context_defer_release(context, texture);
  context_release_deferred(context);
  Mesh* meshes[] = {&r->fullscreenTriangle, &r->unitQuad, &r->pageMesh, &r->bookmarkBody, &r->bookmarkPattern};
  for (Mesh* mesh : meshes) mesh_destroy(renderer, mesh);
  for (PagePipelines* set : {&r->pagePipelinesBack, &r->pagePipelinesFront})
    for (Pipeline& pipeline : set->pipelines) pipeline_destroy(renderer, &pipeline);
  Pipeline* pipelines[] = {&r->copyRgba8, &r->copyR8, &r->bookmark, &r->blurRgba8, &r->blurR8, &r->gui,
                           &r->guiOpaque, &r->progressRing, &r->guiRun, &r->smaaEdges, &r->smaaWeights, &r->smaaBlend};
  for (Pipeline* pipeline : pipelines) pipeline_destroy(renderer, pipeline);
  // The context goes last, after context_release_deferred has used it.
  context_destroy(renderer, context);
  delete r;
}
