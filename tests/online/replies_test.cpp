// The service's configuration, book names in paths, the bodies the reader
// sends and its strict readers of the service's replies.
#include "online/online.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// ---- Configuration ----

static const char kWithNul[] = "endpoint = https://h/\nx\0y\n";

// On error both endpoint and authorize come back empty, and the message names the file and the
// line. An endpoint with no path gets "/" added, while a path without a trailing slash is refused.
// authorize defaults to the endpoint followed by "o/oauth2/v2/auth".
TEST(ServiceConfig, FilesAndTheirMessages) {
  struct Case {
    const char* what;
    const char* text;   // null: no file
    const char* endpoint;
    const char* authorize;
    const char* message;  // a part of it; null: none
  } cases[] = {
      {"no file: nothing configured", nullptr, "", "", nullptr},
      {"an endpoint alone", "endpoint = https://books.home:8443\n", "https://books.home:8443/",
       "https://books.home:8443/o/oauth2/v2/auth", nullptr},
      {"comments, blanks and every key",
       "# mine\n\n  endpoint=https://h/base/ \r\nauthorize = https://h/login\nclient-id = reader-7\nca-file = /etc/ca.pem\n",
       "https://h/base/", "https://h/login", nullptr},
      {"plain http is refused", "endpoint = http://h/\n", "", "", "line 1: it does not start with https://"},
      {"a line without a value", "endpoint = https://h/\nnonsense\n", "", "", "line 2: it is not of the form"},
      {"an unknown key", "\nendpoint = https://h/\ncolour = red\n", "", "", "line 3: the key is not one of"},
      {"a relative CA file", "endpoint = https://h/\nca-file = ca.pem\n", "", "", "line 2: the CA file must be"},
      {"no endpoint", "client-id = x\n", "", "", "names no endpoint"},
      {"a NUL byte", kWithNul, "", "", "line 2: it holds a NUL byte"},
      {"a path without its slash", "endpoint = https://h/base\n", "", "", "line 1: it must end with"},
  };
  std::string folder = testing::TempDir() + "vd-service-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  std::string path = folder + "/service.conf";
  for (const Case& c : cases) {
    unlink(path.c_str());
    if (c.text) {
      FILE* file = fopen(path.c_str(), "wb");
      // strlen would stop at the NUL inside kWithNul, so its sizeof is used instead, minus 1 to
      // drop the literal's terminator.
      size_t length = c.text == kWithNul ? sizeof kWithNul - 1 : strlen(c.text);
      fwrite(c.text, 1, length, file);
      fclose(file);
    }
    Arena arena{};
    ServiceConfig service;
    // Filling the struct with 0x55 bytes shows that readServiceConfig writes endpoint and
    // authorize in every case, even when there is no file.
    memset(&service, 0x55, sizeof service);
    char* message = readServiceConfig(&arena, path.c_str(), &service);
    EXPECT_STREQ(service.endpoint, c.endpoint) << c.what;
    EXPECT_STREQ(service.authorize, c.authorize) << c.what;
    if (c.message) {
      ASSERT_NE(message, nullptr) << c.what;
      EXPECT_NE(strstr(message, c.message), nullptr) << c.what << ": " << message;
      // Every error message must name the file's path as well as the reason.
      EXPECT_NE(strstr(message, path.c_str()), nullptr) << c.what;
    } else {
      EXPECT_EQ(message, nullptr) << c.what << ": " << message;
    }
    arenaRelease(&arena);
  }
  // A folder in the file's place is said so, not read.
  unlink(path.c_str());
  // A directory in the file's place must be reported as "not a regular file" rather than read.
  mkdir(path.c_str(), 0700);
  Arena arena{};
  ServiceConfig service{};
  char* message = readServiceConfig(&arena, path.c_str(), &service);
  ASSERT_NE(message, nullptr);
  EXPECT_NE(strstr(message, "not a regular file"), nullptr) << message;
  arenaRelease(&arena);
  rmdir(path.c_str());
  rmdir(folder.c_str());
}

TEST(ServiceConfig, TheFileLivesInTheUsersConfigurationFolder) {
  Arena arena{};
  // XDG_CONFIG_HOME is used only when it is absolute. The relative value "relative" falls back to
  // HOME plus "/.config".
  setenv("XDG_CONFIG_HOME", "/x/conf", 1);
  EXPECT_STREQ(serviceConfigPath(&arena), "/x/conf/vadovarede/service.conf");
  setenv("XDG_CONFIG_HOME", "relative", 1);
  setenv("HOME", "/home/ann", 1);
  EXPECT_STREQ(serviceConfigPath(&arena), "/home/ann/.config/vadovarede/service.conf");
  unsetenv("XDG_CONFIG_HOME");
  arenaRelease(&arena);
}

// ---- Names ----

TEST(BookNames, PathSegmentsAndFileNames) {
  Arena arena{};
  // Letters, digits and "-._~" are kept. Every other byte becomes % and two uppercase hex digits,
  // and UTF-8 is encoded byte by byte, so é becomes %C3%A9.
  EXPECT_STREQ(encodeNameForPath(&arena, "Issue 1/2 ?#%&é"), "Issue%201%2F2%20%3F%23%25%26%C3%A9");
  EXPECT_STREQ(encodeNameForPath(&arena, "a-b.c_d~"), "a-b.c_d~");
  arenaRelease(&arena);
  struct Case {
    std::string name;
    bool safe;
  } cases[] = {
      {"Issue 1", true},         {"Été", true},       {"..x", true},
      {"", false},               {".", false},        {"..", false},
      {"a/b", false},            {"a\nb", false},     {"a\x7f", false},
      {std::string(255, 'n'), true}, {std::string(256, 'n'), false},
      {"\xC3", false},           {"\xC0\xAF", false}, {"\xED\xA0\x80", false},
  };
  // Names that are refused: empty, "." and "..", a slash, control bytes such as newline and 0x7f,
  // more than 255 bytes, and malformed UTF-8. The malformed cases are a cut sequence, the overlong
  // C0 AF and the surrogate ED A0 80. A name that only starts with ".." is accepted.
  for (const Case& c : cases) EXPECT_EQ(isSafeBookName(c.name.c_str()), c.safe) << c.name;
  EXPECT_FALSE(isSafeBookName(nullptr));
}

// ---- Bodies ----

TEST(RequestBodies, TheirExactForms) {
  Arena arena{};
  EXPECT_STREQ(signInBody(&arena, 8001, "4/0Ab-x"), "{\"Port\":8001,\"Code\":\"4/0Ab-x\"}");
  EXPECT_STREQ(signInBody(&arena, 41234, "a\"b\\c\x01"), "{\"Port\":41234,\"Code\":\"a\\\"b\\\\c\\u0001\"}");
  EXPECT_STREQ(bookmarkPostBody(&arena, 2, -1), "{\"bookmarkIndex\":2,\"pageIndex\":-1}");
  arenaRelease(&arena);
}

// ---- Replies ----

TEST(SignInReply, ReadStrictlyFromItsFirstByte) {
  // The reply must be exactly {"name":"…","accessToken":"…"}, with no white space, no other member
  // order and no empty value. The longest name is 25 bytes and the longest token 63, so each still
  // fits its buffer with a NUL.
  struct Case {
    const char* what;
    std::string reply;
    bool ok;
    const char* name;
    const char* token;
  } cases[] = {
      {"the service's reply", "{\"name\":\"Ann\",\"accessToken\":\"t0k\"}", true, "Ann", "t0k"},
      {"a name of 25 bytes", "{\"name\":\"" + std::string(25, 'n') + "\",\"accessToken\":\"t\"}", true,
       "nnnnnnnnnnnnnnnnnnnnnnnnn", "t"},
      {"a name of 26 bytes", "{\"name\":\"" + std::string(26, 'n') + "\",\"accessToken\":\"t\"}", false, "", ""},
      {"a token of 63 bytes", "{\"name\":\"A\",\"accessToken\":\"" + std::string(63, 't') + "\"}", true, "A",
       "ttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttt"},
      {"a token of 64 bytes", "{\"name\":\"A\",\"accessToken\":\"" + std::string(64, 't') + "\"}", false, "", ""},
      {"a token cut by the end", "{\"name\":\"A\",\"accessToken\":\"tok", false, "", ""},
      {"white space", "{\"name\": \"A\",\"accessToken\":\"t\"}", false, "", ""},
      {"members the other way round", "{\"accessToken\":\"t\",\"name\":\"A\"}", false, "", ""},
      {"an empty name", "{\"name\":\"\",\"accessToken\":\"t\"}", false, "", ""},
      {"an empty token", "{\"name\":\"A\",\"accessToken\":\"\"}", false, "", ""},
      {"an error page", "<html>401</html>", false, "", ""},
      {"nothing", "", false, "", ""},
  };
  for (const Case& c : cases) {
    // The buffers are not initialised, so the checks for failing cases show that accountFromReply
    // writes empty strings on failure.
    char name[26], token[64];
    EXPECT_EQ(accountFromReply(c.reply.data(), u32(c.reply.size()), name, token), c.ok) << c.what;
    EXPECT_STREQ(name, c.name) << c.what;
    EXPECT_STREQ(token, c.token) << c.what;
  }
}

// Each entry is printed as "name:title htw high low" and the entries are joined by "|". A null
// title prints "-", and %g prints 5e-1 as 0.5. Every entry must be marked LocationOnline.
static std::string listed(const Library& list) {
  std::string out;
  for (u32 i = 0; i < list.count; ++i) {
    const LibraryEntry& e = list.entries[i];
    char numbers[64];
    snprintf(numbers, sizeof numbers, " %g %g %g", e.heightToWidth, e.highSizeMB, e.lowSizeMB);
    out += std::string(out.empty() ? "" : "|") + e.name + ":" + (e.title ? e.title : "-") + numbers;
    EXPECT_EQ(e.location, LocationOnline);
  }
  return out;
}

// Books are read one after another until the first spot that does not fit the layout. Books read
// before that spot are kept, as in the white space case. A book with a path-like or empty name, a
// non-number or a negative size gives no book. A "}" inside a title string does not end the book.
TEST(OnlineListReply, OneLayoutAndOnlySafeNames) {
  struct Case {
    const char* what;
    std::string reply;
    const char* books;
  } cases[] = {
      {"an empty list", "[]", ""},
      {"two books", "[{\"name\":\"a\",\"title\":\"A\",\"htw\":1.5,\"high\":12,\"low\":3.25},"
                    "{\"name\":\"b\",\"title\":\"B\",\"htw\":5e-1,\"high\":0.5,\"low\":0}]",
       "a:A 1.5 12 3.25|b:B 0.5 0.5 0"},
      {"a } in a title adds no book", "[{\"name\":\"a\",\"title\":\"x}y\",\"htw\":1,\"high\":1,\"low\":1}]", "a:x}y 1 1 1"},
      {"white space ends the list where it stands",
       "[{\"name\":\"a\",\"title\":\"A\",\"htw\":1,\"high\":1,\"low\":1},{\"name\": \"b\",\"title\":\"B\",\"htw\":1,"
       "\"high\":1,\"low\":1}]",
       "a:A 1 1 1"},
      {"a name that is a path", "[{\"name\":\"../../x\",\"title\":\"A\",\"htw\":1,\"high\":1,\"low\":1}]", ""},
      {"an empty name", "[{\"name\":\"\",\"title\":\"A\",\"htw\":1,\"high\":1,\"low\":1}]", ""},
      {"a number that is not one", "[{\"name\":\"a\",\"title\":\"A\",\"htw\":nan,\"high\":1,\"low\":1}]", ""},
      {"a negative size", "[{\"name\":\"a\",\"title\":\"A\",\"htw\":1,\"high\":-1,\"low\":1}]", ""},
      {"a reply cut inside a book", "[{\"name\":\"a\",\"title\":\"A\",\"htw\":1,\"hi", ""},
      {"an error page", "<html>}</html>", ""},
  };
  for (const Case& c : cases) {
    Library list = onlineListFromReply(c.reply.data(), u32(c.reply.size()));
    EXPECT_EQ(listed(list), c.books) << c.what;
    arenaRelease(&list.arena);
  }
  // The number reader never runs past the reply, which need not end in a NUL.
  std::string cut = "[{\"name\":\"a\",\"title\":\"A\",\"htw\":1,\"high\":1,\"low\":12345";
  // Dropping the last 3 bytes leaves the text ending at "low":12 with no closing brace. The list
  // must be empty, and the number reader must stop at 12 rather than read the 345 beyond the given
  // length.
  Library list = onlineListFromReply(cut.data(), u32(cut.size() - 3));
  EXPECT_EQ(list.count, 0u);
  arenaRelease(&list.arena);
}

// The reply must start with "[" followed by three integers separated by commas, and anything after
// them is ignored, so [0,2,4,6] gives 0,2,4. Fewer values, white space, values below -1 or out of
// i32 range fail, and a failure turns all three 7s into 0.
TEST(BookmarksReply, ThreeIntegersAfterABracket) {
  struct Case {
    std::string reply;
    bool ok;
    i32 a, b, c;
  } cases[] = {
      {"[4,-1,10]", true, 4, -1, 10},
      {"[0,2,4,6]", true, 0, 2, 4},
      {"[4,-1]", false, 0, 0, 0},
      {"[4, -1,10]", false, 0, 0, 0},
      {"[4,-2,10]", false, 0, 0, 0},
      {"[4,-1,99999999999]", false, 0, 0, 0},
      {"4,-1,10", false, 0, 0, 0},
      {"[", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    i32 values[3] = {7, 7, 7};
    EXPECT_EQ(bookmarksFromReply(c.reply.data(), u32(c.reply.size()), values), c.ok) << c.reply;
    EXPECT_EQ(values[0], c.a) << c.reply;
    EXPECT_EQ(values[1], c.b) << c.reply;
    EXPECT_EQ(values[2], c.c) << c.reply;
  }
}
