// The reader's own reading of the library list, as the service's tests check
// replies against it: objects counted by "}", members expected in one order
// with no white space, a failure flag that stays set once a literal differs.
#pragma once

#include "base/base.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct ReaderEntry {
  std::string name, title;
  f32 htw = 0, high = 0, low = 0;
};

inline std::vector<ReaderEntry> readerParse(const std::string& body) {
  u64 count = 0;
  for (char c : body) count += c == '}';
  std::vector<ReaderEntry> out(count);
  const char* at = body.c_str();
  bool failed = body.empty() || body[0] != '[';
  at += failed ? 0 : 1;
  auto expect = [&](const char* literal) {
    if (failed || strncmp(at, literal, strlen(literal)) != 0) failed = true;
    else at += strlen(literal);
  };
  auto text = [&](std::string* s) {
    const char* quote = failed ? nullptr : strchr(at, '"');
    if (!quote) return void(failed = true);
    s->assign(at, quote), at = quote + 1;
  };
  auto number = [&](f32* f) {
    if (failed) return;
    char* end = nullptr;
    *f = strtof(at, &end);
    at = end;
  };
  for (ReaderEntry& e : out) {
    expect("{\"name\":\""), text(&e.name), expect(",\"title\":\""), text(&e.title);
    expect(",\"htw\":"), number(&e.htw), expect(",\"high\":"), number(&e.high), expect(",\"low\":"), number(&e.low);
    expect("},");
  }
  return out;
}
