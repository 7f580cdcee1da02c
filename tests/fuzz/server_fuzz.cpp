// The book service's decoders of what clients send: names in paths, the JSON
// bodies, forms, cookies, Basic credentials and redirect addresses; and the
// promise that every name it makes from a path decodes back as a safe name.
#include "server/wire.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string out, other;
  switch (data[0] % 8) {
    case 0:
      if (decodeBookName(text, &out) == NameOk) {
        if (out.find('/') != std::string::npos || out.find("..") != std::string::npos || !validUtf8(out) ||
            out.size() > kMaxBookNameBytes)
          abort();
      }
      break;
    case 1: {
      i64 port = 0;
      if (parseSignInBody(text, &port, &out) && (port < 0 || port > 65535)) abort();
      break;
    }
    case 2: {
      i32 slot = 0, page = 0;
      if (parseBookmarkBody(text, &slot, &page) && (slot < 0 || slot > 2 || page < -1)) abort();
      break;
    }
    case 3: {
      std::vector<std::pair<std::string, std::string>> fields;
      parseForm(text, &fields);
      if (fields.size() > 32) abort();
      break;
    }
    case 4:
      accessTokenFromCookie(text);
      parseBasicAuthorization(text, &out, &other);
      break;
    case 5: {
      u32 port = 0;
      if (loopbackRedirect(text, &port) && (port == 0 || port > 65535)) abort();
      break;
    }
    case 6: {
      // A name made from any path is one the service accepts back.
      std::string name = bookNameFromPath(text);
      if (decodeBookName(percentEncode(name), &out) != NameOk || out != name) abort();
      std::string title = listTitle(text);
      if (title.find('"') != std::string::npos || title.find('\\') != std::string::npos || !validUtf8(title)) abort();
      break;
    }
    default:
      if (!validUtf8(xmlEscape(text))) abort();
      htmlEscape(text);
      break;
  }
  return 0;
}
