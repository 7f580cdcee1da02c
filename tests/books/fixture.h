// Helpers shared by the book tests: containers written with the writer tool's
// encoder, temporary files, and message boxes caught instead of shown.
#pragma once

#include "books/book.h"
#include "books/container.h"
#include "platform/platform.h"
#include "tests/own_folder.h"
#include "tools/vmbwrite.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

struct CaughtMessages {
  std::vector<std::string> texts;
};

inline void catchMessage(const char* utf8, void* user) {
  static_cast<CaughtMessages*>(user)->texts.push_back(utf8);
}

// Catches message boxes for the life of the object.
struct MessageCatcher {
  CaughtMessages caught;
  MessageCatcher() { setMessageBoxHook(catchMessage, &caught); }
  ~MessageCatcher() { setMessageBoxHook(nullptr, nullptr); }
};

// A file in a folder of this test process's own, removed when it ends.
inline std::string tempPath(const std::string& name) {
  static const OwnFolder folder("vd-test-");
  return folder.path + name;
}

inline void writeFile(const std::string& path, const std::vector<u8>& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

inline std::vector<u8> readFile(const std::string& path) {
  std::vector<u8> bytes;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return bytes;
  u8 buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(file);
  return bytes;
}

// A page of one layer of the given kind whose "image" is a few marker bytes.
inline PackedPage markerPage(u32 kind, u8 marker) {
  PackedPage page{};
  page.paperColour[0] = 255, page.paperColour[1] = 250, page.paperColour[2] = 240, page.paperColour[3] = 255;
  page.layerCount = 1;
  page.layers[0].kind = kind;
  page.layers[0].dotsPerInch = 254;
  page.layers[0].colour[0] = 51, page.layers[0].colour[3] = 255;
  page.layers[0].image = {0xFF, 0x0A, marker, marker};
  return page;
}

// A small valid container: strings, cover, atlas, 3 contents entries, pageCount pages.
inline void writeSampleContainer(const std::string& path, u32 pageCount, BookHeader header = {}) {
  BookToWrite book{header, "first", "A Title", "third", {}, 0, {0xFF, 0x0A, 1}, {0xFF, 0x0A, 2}, {}};
  for (u32 i = 0; i < pageCount; ++i) book.pages.push_back(markerPage(i % 5, u8(i)));
  book.contents = {{"Opening", 0}, {"", 1}, {"End", pageCount - 1}};
  ASSERT_TRUE(vmbWriteBook(path.c_str(), book));
}
