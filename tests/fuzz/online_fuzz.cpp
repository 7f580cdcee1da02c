// libFuzzer target over everything the reader takes from the network: the
// service's replies (sign-in, online list, bookmarks), the browser's redirect
// to the sign-in listener, and book names. The first byte picks the reader.
// Built with clang on its own, so it brings the two platform calls the
// listener's file refers to.
#include "online/online.h"
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

void postAppEvent(const AppEvent&) {}
f64 msSinceLaunch() { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size == 0) return 0;
  // Replies are exactly as long as they came: no NUL after them.
  u32 length = u32(size - 1);
  char* reply = static_cast<char*>(malloc(length ? length : 1));
  memcpy(reply, data + 1, length);
  switch (data[0] % 5) {
    case 0: {
      char name[26], token[64];
      if (accountFromReply(reply, length, name, token) && (strlen(name) > 25 || strlen(token) > 63)) abort();
      break;
    }
    case 1: {
      Library list = onlineListFromReply(reply, length);
      for (u32 i = 0; i < list.count; ++i)
        if (!isSafeBookName(list.entries[i].name)) abort();
      arenaRelease(&list.arena);
      break;
    }
    case 2: {
      i32 values[3];
      bookmarksFromReply(reply, length, values);
      break;
    }
    default: {
      // The listener and the names see NUL-terminated text.
      char* text = static_cast<char*>(malloc(length + 1));
      memcpy(text, reply, length);
      text[length] = 0;
      free(codeFromRedirect(text, "S1"));
      Arena arena{};
      if (isSafeBookName(text) && strchr(encodeNameForPath(&arena, text), '/')) abort();
      arenaRelease(&arena);
      free(text);
    }
  }
  free(reply);
  return 0;
}
