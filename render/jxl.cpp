// JPEG XL decoding through libjxl with a thread-parallel runner.
#include "render/jxl.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <cstdlib>
#include <mutex>
#include <thread>

// Beyond the cores, more threads only wait: two decode as fast as six on a
// two-core machine.
static const u32 kMaxRunnerThreads = 6;
static const u32 kMaxSide = 65536;
static const u64 kMaxBytes = 1ull << 30;

// ---- The shared pool ----

namespace {
std::once_flag poolOnce;
void* pool;             // the thread-parallel runner; lives until the process ends
std::mutex poolTurn;    // the runner runs one parallel section at a time

JxlParallelRetCode runOnPool(void* runner, void* opaque, JxlParallelRunInit init, JxlParallelRunFunction func,
                             uint32_t startRange, uint32_t endRange) {
  std::lock_guard<std::mutex> turn(poolTurn);
  return JxlThreadParallelRunner(runner, opaque, init, func, startRange, endRange);
}
}  // namespace

void jxlUseSharedRunner(void* decoder) {
  std::call_once(poolOnce, [] {
    u32 cores = std::thread::hardware_concurrency();
    u32 threads = cores == 0 ? 1 : cores < kMaxRunnerThreads ? cores : kMaxRunnerThreads;
    pool = JxlThreadParallelRunnerCreate(nullptr, threads);
  });
  // Without a pool the decoder runs on the calling thread alone.
  if (pool && decoder) JxlDecoderSetParallelRunner(static_cast<JxlDecoder*>(decoder), runOnPool, pool);
}

// ---- Decoders ----

JxlContext jxlContextCreate() { return {JxlDecoderCreate(nullptr)}; }

void jxlContextDestroy(JxlContext* context) {
  if (context->decoder) JxlDecoderDestroy(static_cast<JxlDecoder*>(context->decoder));
  *context = {};
}

// Sets up the output buffer once the decoder asks for it; false stops decoding.
static bool setOutput(JxlDecoder* decoder, const JxlPixelFormat* format, PageImage* image, Arena* arena) {
  size_t size = 0;
  if (JxlDecoderImageOutBufferSize(decoder, format, &size) != JXL_DEC_SUCCESS) return false;
  if (size != u64(image->width) * image->height * format->num_channels || size == 0) return false;
  // Beyond any texture the device takes: refused rather than allocated.
  if (image->width > kMaxSide || image->height > kMaxSide || size > kMaxBytes) return false;
  u8* pixels = arena ? static_cast<u8*>(arenaAlloc(arena, size, 1)) : static_cast<u8*>(calloc(size, 1));
  if (!pixels) return false;
  image->pixels = pixels;
  image->channels = format->num_channels;
  return JxlDecoderSetImageOutBuffer(decoder, format, pixels, size) == JXL_DEC_SUCCESS;
}

PageImage decodeJxl(JxlContext* context, const void* bytes, u64 size, u32 channels, Arena* arena) {
  // 1-3. Reset, runner, events, format.
  PageImage image{};
  JxlDecoder* decoder = static_cast<JxlDecoder*>(context->decoder);
  if (!decoder || !bytes || (channels != 1 && channels != 4)) return image;
  JxlDecoderReset(decoder);
  jxlUseSharedRunner(decoder);
  JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE);
  JxlPixelFormat format{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  // 4. The whole codestream at once.
  JxlDecoderSetInput(decoder, static_cast<const u8*>(bytes), size);
  JxlDecoderCloseInput(decoder);
  // 5. Until the image is out or something fails.
  for (bool going = true; going;) {
    JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
    if (status == JXL_DEC_BASIC_INFO) {
      JxlBasicInfo info{};
      going = JxlDecoderGetBasicInfo(decoder, &info) == JXL_DEC_SUCCESS;
      if (going) {
        image.width = info.xsize;
        image.height = info.ysize;
      }
    } else if (status == JXL_DEC_COLOR_ENCODING) {
      size_t profile = 0;
      going = JxlDecoderGetICCProfileSize(decoder, &format, JXL_COLOR_PROFILE_TARGET_DATA, &profile) == JXL_DEC_SUCCESS;
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      going = setOutput(decoder, &format, &image, arena);
    } else {
      going = false;
    }
  }
  // 6. The decoder keeps nothing of the input.
  JxlDecoderReleaseInput(decoder);
  return image;
}
