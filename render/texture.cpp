// Textures and meshes: creation and uploads through staging buffers that go
// on the recording context's deferred list.
#include "render/gpu.h"

#include <algorithm>
#include <cstring>

static const u32 kRowPitchAlign = 256;

u32 texture_bytes_per_pixel(TextureKind kind) {
  switch (kind) {
    case TextureRgba8:
    case TextureRgba8Multisample:
    case TextureR32Float: return 4;
    case TextureR8: return 1;
    default: return 0;
  }
}

// Rows are spaced as the other platform's copy footprints space them, so one
// staging layout serves every device.
u32 texture_upload_pitch(u32 width, TextureKind kind) {
  u32 row = width * texture_bytes_per_pixel(kind);
  return (row + kRowPitchAlign - 1) / kRowPitchAlign * kRowPitchAlign;
}

GpuTexture texture_create(Renderer* renderer, CommandContext* context, u32 width, u32 height, TextureKind kind, const f32 clearColour[4]) {
  GpuTexture texture{width, height, kind, {}, nullptr};
  VkFormat format = texture_kind_format(renderer, kind);
  if (format == VK_FORMAT_UNDEFINED || width == 0 || height == 0) return texture;
  bool depth = kind == TextureDepth32;
  VkSampleCountFlagBits samples = kind == TextureRgba8Multisample ? renderer->sceneSamples : VK_SAMPLE_COUNT_1_BIT;
  VkImageUsageFlags usage = depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
                                  : VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  texture.resource = image_create(renderer, width, height, format, samples, usage, depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT);
  memcpy(texture.clearValue.colour, clearColour, 16);
  // Textures rest shader-readable. The first layout goes in the prelude: the
  // image is new, so nothing earlier in the batch can be using it, and the
  // prelude is open at any point of a frame. Without an open context the
  // first use makes it.
  if (texture.resource && !depth && context && context->recording) {
    image_transition(context_prelude(context), texture.resource, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    texture.resource->freshBatch = context->batch;
  }
  return texture;
}

void texture_upload(Renderer* renderer, CommandContext* context, const GpuTexture* texture, const void* pixels) {
  texture_upload_rows(renderer, context, texture, pixels, 0, texture->height);
}

// Records the copy of rows from a staging buffer (rows `pitch` bytes apart
// from its start) into rows firstRow.. of the texture, leaving it shader-readable.
static void copy_record(CommandContext* context, const GpuTexture* texture, GpuBuffer* staging, u64 offset, u32 pitch,
                        u32 firstRow, u32 rowCount) {
  u32 bpp = texture_bytes_per_pixel(texture->kind);
  // A texture made in this batch and not yet drawn into is filled in the
  // prelude, ahead of every draw of the batch (a label made while the GUI
  // draws). Any other texture keeps the copy's place among the draws,
  // pausing an open pass around it.
  bool fresh = texture->resource->freshBatch == context->batch;
  VkCommandBuffer commands = fresh ? context_prelude(context) : context->commands;
  if (!fresh) context_suspend_pass(context);
  image_transition(commands, texture->resource, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy region{};
  region.bufferOffset = offset;
  region.bufferRowLength = pitch / bpp;
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageOffset = {0, i32(firstRow), 0};
  region.imageExtent = {texture->width, rowCount, 1};
  vkCmdCopyBufferToImage(commands, staging->buffer, texture->resource->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  image_transition(commands, texture->resource, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  if (!fresh) context_resume_pass(context);
}

void texture_upload_rows(Renderer* renderer, CommandContext* context, const GpuTexture* texture, const void* pixels,
                         u32 firstRow, u32 rowCount) {
  u32 bpp = texture_bytes_per_pixel(texture->kind);
  if (!texture->resource || !pixels || bpp == 0 || !context->recording) return;
  if (firstRow >= texture->height) return;
  rowCount = std::min(rowCount, texture->height - firstRow);
  if (rowCount == 0) return;
  // 1-3. Staging buffer with padded rows.
  u32 pitch = texture_upload_pitch(texture->width, texture->kind);
  u32 row = texture->width * bpp;
  GpuBuffer* staging = buffer_create(renderer, u64(pitch) * rowCount, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true);
  if (!staging) return;
  const u8* source = static_cast<const u8*>(pixels);
  u8* destination = static_cast<u8*>(staging->mapped);
  for (u32 y = 0; y < rowCount; ++y) memcpy(destination + u64(y) * pitch, source + u64(y) * row, row);
  // 4-5. The copy.
  copy_record(context, texture, staging, 0, pitch, firstRow, rowCount);
  // 6. The staging memory lives until the context has been waited for.
  context_defer(context, {nullptr, staging});
}

GpuStaging texture_staging_create(Renderer* renderer, u32 width, u32 height, TextureKind kind) {
  GpuStaging staging{nullptr, nullptr, width, height, kind};
  u64 bytes = u64(width) * height * texture_bytes_per_pixel(kind);
  if (bytes == 0) return staging;
  staging.buffer = buffer_create(renderer, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true);
  if (staging.buffer) staging.pixels = static_cast<u8*>(staging.buffer->mapped);
  return staging;
}

// Tight rows: the device takes any row length for a buffer copy; only the
// other platform's footprints want rows padded to 256 bytes.
void texture_upload_staged(Renderer*, CommandContext* context, const GpuTexture* texture, const GpuStaging* staging,
                           u32 firstRow, u32 rowCount) {
  u32 bpp = texture_bytes_per_pixel(texture->kind);
  if (!texture->resource || !staging->buffer || bpp == 0 || !context->recording) return;
  if (texture->width != staging->width || texture->height != staging->height || texture->kind != staging->kind) return;
  if (firstRow >= texture->height) return;
  rowCount = std::min(rowCount, texture->height - firstRow);
  if (rowCount == 0) return;
  u32 row = texture->width * bpp;
  copy_record(context, texture, staging->buffer, u64(firstRow) * row, row, firstRow, rowCount);
}

void texture_staging_release(CommandContext* context, GpuStaging* staging) {
  if (staging->buffer) context_defer(context, {nullptr, staging->buffer});
  *staging = {};
}

// New buffers: their copies go in the prelude, which ends with a barrier
// before the batch's draws.
static GpuBuffer* upload_buffer_create(Renderer* renderer, CommandContext* context, const void* data, u32 bytes, VkBufferUsageFlags usage) {
  GpuBuffer* staging = buffer_create(renderer, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true);
  GpuBuffer* buffer = buffer_create(renderer, bytes, usage | VK_BUFFER_USAGE_TRANSFER_DST_BIT, false);
  if (!staging || !buffer) {
    buffer_destroy(renderer, staging);
    buffer_destroy(renderer, buffer);
    return nullptr;
  }
  memcpy(staging->mapped, data, bytes);
  VkBufferCopy region{0, 0, bytes};
  vkCmdCopyBuffer(context_prelude(context), staging->buffer, buffer->buffer, 1, &region);
  context_defer(context, {nullptr, staging});
  return buffer;
}

Mesh mesh_create(Renderer* renderer, CommandContext* context, const u16* indices, u32 triangleCount, const void* vertices, u32 vertexBytes) {
  Mesh mesh{nullptr, nullptr, vertexBytes, triangleCount};
  if (triangleCount == 0 || vertexBytes == 0 || !context->recording) return mesh;
  mesh.indexBuffer = upload_buffer_create(renderer, context, indices, triangleCount * 6, VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
  mesh.vertexBuffer = upload_buffer_create(renderer, context, vertices, vertexBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
  return mesh;
}

void mesh_destroy(Renderer* renderer, Mesh* mesh) {
  buffer_destroy(renderer, mesh->vertexBuffer);
  buffer_destroy(renderer, mesh->indexBuffer);
  *mesh = {};
}
