// JPEG XL decoding through libjxl with a thread-parallel runner.
#include "render/jxl.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// The pool's threads work at no higher priority than the thread they work
// for: a background load must not take the cores from the frames through them.
// Niceness only goes up without privileges, so once lowered they stay low;
// the first page's read at start-up, before any background load, runs at the
// normal priority.
struct PoolCall {
  void* opaque;
  JxlParallelRunInit init;
  JxlParallelRunFunction func;
  int niceness;  // the calling thread's
};

int thread_niceness() { return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))); }

JxlParallelRetCode pool_call_init(void* opaque, size_t threads) {
  PoolCall* call = static_cast<PoolCall*>(opaque);
  return call->init(call->opaque, threads);
}

void pool_call_run(void* opaque, uint32_t value, size_t thread) {
  PoolCall* call = static_cast<PoolCall*>(opaque);
  thread_local int own = thread_niceness();
  if (call->niceness > own && setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), call->niceness) == 0) own = call->niceness;
  call->func(call->opaque, value, thread);
}

JxlParallelRetCode pool_run(void* runner, void* opaque, JxlParallelRunInit init, JxlParallelRunFunction func,
                             uint32_t startRange, uint32_t endRange) {
  PoolCall call{opaque, init, func, thread_niceness()};
  std::lock_guard<std::mutex> turn(poolTurn);
  return JxlThreadParallelRunner(runner, &call, pool_call_init, pool_call_run, startRange, endRange);
}
}  // namespace

void jxl_shared_runner_use(void* decoder) {
  std::call_once(poolOnce, [] {
    u32 cores = std::thread::hardware_concurrency();
    u32 threads = cores == 0 ? 1 : cores < kMaxRunnerThreads ? cores : kMaxRunnerThreads;
    pool = JxlThreadParallelRunnerCreate(nullptr, threads);
  });
  // Without a pool the decoder runs on the calling thread alone.
  if (pool && decoder) JxlDecoderSetParallelRunner(static_cast<JxlDecoder*>(decoder), pool_run, pool);
}

namespace {
struct PoolJob {
  void (*job)(void* user, u32 index);
  void* user;
};
JxlParallelRetCode pool_job_init(void*, size_t) { return 0; }
void pool_job_run(void* opaque, uint32_t index, size_t) {
  PoolJob* job = static_cast<PoolJob*>(opaque);
  job->job(job->user, index);
}
}  // namespace

void jxl_shared_pool_run(u32 count, void (*job)(void* user, u32 index), void* user) {
  jxl_shared_runner_use(nullptr);
  PoolJob run{job, user};
  if (!pool || count < 2 || pool_run(pool, &run, pool_job_init, pool_job_run, 0, count) != 0) {
    for (u32 i = 0; i < count; ++i) job(user, i);
  }
}

// ---- Decoders ----

JxlContext jxl_context_create() { return {JxlDecoderCreate(nullptr), {}}; }

void jxl_context_destroy(JxlContext* context) {
  if (context->decoder) JxlDecoderDestroy(static_cast<JxlDecoder*>(context->decoder));
  *context = {};
}

// Beyond any texture the device takes: refused rather than allocated.
static bool texture_limits_allow(u32 width, u32 height, u32 channels, void*) {
  return width <= kMaxSide && height <= kMaxSide && u64(width) * height * channels <= kMaxBytes;
}

PageImage decodeJxl(JxlContext* context, const void* bytes, u64 size, u32 channels, Arena* arena, JxlSizeCheck check,
                    void* user) {
  // 1. Reset, runner, events, format, the whole codestream at once.
  PageImage image{};
  JxlDecoder* decoder = static_cast<JxlDecoder*>(context->decoder);
  if (!decoder || !bytes || (channels != 1 && channels != 4)) return image;
  if (!check) check = texture_limits_allow;
  JxlDecoderReset(decoder);
  jxl_shared_runner_use(decoder);
  JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE);
  JxlPixelFormat format{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  JxlDecoderSetInput(decoder, static_cast<const u8*>(bytes), size);
  JxlDecoderCloseInput(decoder);
  // 2. Until the full image; a refused size stops before the decoder works on
  //    pixels, and only a full image counts.
  bool complete = false;
  bool sunk = false;  // the pixels are the sink's
  for (bool going = true; going;) {
    JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
    if (status == JXL_DEC_BASIC_INFO) {
      JxlBasicInfo info{};
      going = JxlDecoderGetBasicInfo(decoder, &info) == JXL_DEC_SUCCESS;
      // The decoder turns the pixels upright; the sizes it reports are the stored ones.
      bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
      image.width = turned ? info.ysize : info.xsize;
      image.height = turned ? info.xsize : info.ysize;
      going = going && image.width != 0 && image.height != 0 && check(image.width, image.height, channels, user);
    } else if (status == JXL_DEC_COLOR_ENCODING) {
      size_t profile = 0;
      going = JxlDecoderGetICCProfileSize(decoder, &format, JXL_COLOR_PROFILE_TARGET_DATA, &profile) == JXL_DEC_SUCCESS;
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      size_t bufferSize = 0;
      going = !image.pixels && JxlDecoderImageOutBufferSize(decoder, &format, &bufferSize) == JXL_DEC_SUCCESS &&
              bufferSize == u64(image.width) * image.height * channels;
      if (going) {
        if (context->sink.allocate) {
          image.pixels = context->sink.allocate(context->sink.user, image.width, image.height, channels);
          sunk = image.pixels != nullptr;
        }
        if (!image.pixels)
          image.pixels = arena ? static_cast<u8*>(arenaAlloc(arena, bufferSize, 1)) : static_cast<u8*>(calloc(bufferSize, 1));
        image.channels = channels;
        going = image.pixels && JxlDecoderSetImageOutBuffer(decoder, &format, image.pixels, bufferSize) == JXL_DEC_SUCCESS;
      }
    } else {
      complete = status == JXL_DEC_FULL_IMAGE && image.pixels;
      going = false;
    }
  }
  // 3. The decoder keeps nothing of the input; a part of an image is no image.
  JxlDecoderReleaseInput(decoder);
  if (!complete) {
    if (!arena && !sunk) free(image.pixels);
    return {};
  }
  return image;
}
