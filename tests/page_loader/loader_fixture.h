// Shared by the page-loader tests: the shared headless renderer with its
// resources, containers written with the writer, and one run of the page
// loader's job as its task would run it.
#pragma once

#include "platform/task.h"
#include "books/page_loader.h"
#include "render/resources.h"
#include "tests/books/fixture.h"
#include "tests/programs/gpu_harness.h"
#include "tools/pack.h"

#include <algorithm>
#include <cstring>

inline PackedPage onePage(u32 kind, const std::vector<u8>& image) {
  PackedPage page{};
  page.paperColour[0] = page.paperColour[1] = page.paperColour[2] = page.paperColour[3] = 255;
  page.layerCount = 1;
  page.layers[0].kind = kind;
  page.layers[0].dotsPerInch = 300;
  page.layers[0].colour[3] = 255;
  page.layers[0].image = image;
  return page;
}

// Writes the pages as a container in this process's test folder; returns its path.
inline std::string writeBook(const std::string& name, const std::vector<PackedPage>& pages) {
  std::string path = tempPath(name);
  BookToWrite book{};
  book.title = name;
  book.pages = pages;
  EXPECT_TRUE(vmbWriteBook(path.c_str(), book));
  return path;
}

// Moves page `index`'s record to the end of the file and cuts it inside its
// first chunk, so reading it runs out of data.
inline void truncatePageRecord(const std::string& path, u32 index) {
  std::vector<u8> bytes = readFile(path);
  u64 table = 0, record = 0;
  memcpy(&table, &bytes[kBookMagicSize + 24], 8);
  memcpy(&record, &bytes[table + 8 * index], 8);
  u64 cut = record + 4 + 1 + 1 + 2 + 4 + 6;  // paper, count, kind, resolution, chunk size, 6 bytes of image
  ASSERT_LT(cut, table);
  u64 moved = bytes.size();
  bytes.insert(bytes.end(), bytes.begin() + i64(record), bytes.begin() + i64(cut));
  memcpy(&bytes[table + 8 * index], &moved, 8);
  writeFile(path, bytes);
}

struct PageLoading : ::testing::Test {
  Gpu* gpu = nullptr;
  PageLoadRequest request{};
  TaskThread* task = nullptr;

  void SetUp() override {
    gpu = gpuShared();
    if (!gpu) GTEST_SKIP() << "no Vulkan device";
    request.resources = gpu->resources;
    request.loadQueue = renderer_load_queue(gpu->renderer);
    request.jxl = jxl_context_create();
    task = new TaskThread{};
  }
  void TearDown() override {
    if (!gpu) return;
    arenaRelease(&task->arena);
    delete task;
    jxl_context_destroy(&request.jxl);
    free(request.path);
    gpuFlush(gpu);
  }

  // One run of the job, with the arena released first as the worker does.
  BookPage loadPage(const std::string& path, u32 index) {
    free(request.path);
    request.path = strdup(path.c_str());
    request.page = {};
    request.page.sourceIndex = index;
    request.pageIndex = index;
    arenaRelease(&task->arena);
    pageLoader(&request, task);
    return request.page;
  }

  // Four levels, each half the one before (sides of 1 stay 1).
  void expectLevels(const PageLayer& layer, u32 width, u32 height) {
    for (u32 level = 0; level < 4; ++level) {
      ASSERT_NE(layer.textures[level].resource, nullptr) << "level " << level;
      EXPECT_EQ(layer.textures[level].width, std::max(1u, width >> level)) << "level " << level;
      EXPECT_EQ(layer.textures[level].height, std::max(1u, height >> level)) << "level " << level;
      EXPECT_EQ(layer.textures[level].kind, layer.textures[0].kind) << "level " << level;
      EXPECT_NE(layer.textures[level].resource, nullptr) << "level " << level;
    }
  }

  void release(BookPage* page) {
    releasePageTextures(page, gpu->context);
    gpuFlush(gpu);
  }
};
