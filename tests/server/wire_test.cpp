// The service's wire forms: names and bodies that arrive, and replies that
// must read back through the reader's own parsing rules.
#include "server/wire.h"
#include "tests/server/reader_list.h"

#include <gtest/gtest.h>

// ---- Arriving ----

TEST(BookNames, DecodeOrRefuse) {
  struct Case {
    std::string segment;
    NameStatus status;
    std::string name;
  } cases[] = {
      {"plain", NameOk, "plain"},
      {"Series%20-%20One", NameOk, "Series - One"},
      {"a+b", NameOk, "a+b"},  // '+' is a space only in forms
      {"%E2%80%9Dq", NameOk, "\xE2\x80\x9Dq"},
      {"a%2Fb", NameUnsafe, ""},
      {"..", NameUnsafe, ""},
      {"x%2E%2Ey", NameUnsafe, ""},
      {"a%00b", NameUnsafe, ""},
      {"a%0Ab", NameUnsafe, ""},
      {"%FF", NameUnsafe, ""},
      {"%C0%AF", NameUnsafe, ""},  // an overlong "/"
      {"%ED%A0%80", NameUnsafe, ""},  // a surrogate
      {"", NameUnsafe, ""},
      {"a%zz", NameBadEncoding, ""},
      {"a%4", NameBadEncoding, ""},
      {std::string(256, 'a'), NameUnsafe, ""},
      {std::string(255, 'a'), NameOk, std::string(255, 'a')},
      {std::string(10000, 'a'), NameUnsafe, ""},
  };
  for (const Case& c : cases) {
    std::string name;
    EXPECT_EQ(decodeBookName(c.segment, &name), c.status) << c.segment.substr(0, 40);
    if (c.status == NameOk) {
      EXPECT_EQ(name, c.name);
    }
  }
}

TEST(Bodies, SignInAndBookmarks) {
  i64 port = 0;
  std::string code;
  EXPECT_TRUE(parseSignInBody("{\"Port\":8001,\"Code\":\"abc-_1\"}", &port, &code));
  EXPECT_EQ(port, 8001);
  EXPECT_EQ(code, "abc-_1");
  EXPECT_TRUE(parseSignInBody(" { \"Code\" : \"x\" , \"Port\" : 1 } ", &port, &code));
  for (const char* bad : {"", "{", "{}", "{\"Port\":8001}", "{\"Port\":\"8001\",\"Code\":\"x\"}",
                          "{\"Port\":70000,\"Code\":\"x\"}", "{\"Port\":1,\"Code\":\"x\"}x",
                          "{\"Port\":1,\"Code\":\"a\\\"b\"}", "{\"Port\":1,\"Code\":\"x\",\"Port\":2}",
                          "{\"Port\":12345678901,\"Code\":\"x\"}", "[1,2]"})
    EXPECT_FALSE(parseSignInBody(bad, &port, &code)) << bad;

  i32 slot = 0, page = 0;
  EXPECT_TRUE(parseBookmarkBody("{\"bookmarkIndex\":2,\"pageIndex\":-1}", &slot, &page));
  EXPECT_EQ(slot, 2);
  EXPECT_EQ(page, -1);
  for (const char* bad : {"{\"bookmarkIndex\":3,\"pageIndex\":4}", "{\"bookmarkIndex\":-1,\"pageIndex\":4}",
                          "{\"bookmarkIndex\":0,\"pageIndex\":-2}", "{\"bookmarkIndex\":0}",
                          "{\"bookmarkIndex\":0,\"pageIndex\":4.5}", "{\"bookmarkIndex\":0,\"pageIndex\":\"4\"}"})
    EXPECT_FALSE(parseBookmarkBody(bad, &slot, &page)) << bad;
  EXPECT_FALSE(parseBookmarkBody("{\"bookmarkIndex\":0,\"pageIndex\":4" + std::string(5000, ' ') + "}", &slot, &page));
}

TEST(Bodies, CookiesAndRedirects) {
  EXPECT_EQ(accessTokenFromCookie("access_token=abc"), "abc");
  EXPECT_EQ(accessTokenFromCookie("theme=dark; access_token=abc; x=1"), "abc");
  EXPECT_EQ(accessTokenFromCookie("my_access_token=abc"), "");
  u32 port = 0;
  EXPECT_TRUE(loopbackRedirect("http://127.0.0.1:8001", &port));
  EXPECT_EQ(port, 8001u);
  EXPECT_TRUE(loopbackRedirect("http://localhost:8001/callback", &port));
  EXPECT_TRUE(loopbackRedirect("http://[::1]:9/", &port));
  for (const char* bad : {"https://127.0.0.1:8001", "http://127.0.0.1.evil.org:8001", "http://127.0.0.1:0",
                          "http://127.0.0.1:99999", "http://127.0.0.1:8001@evil.org", "http://evil.org/",
                          "http://127.0.0.1:80\"01", "http://localhost"})
    EXPECT_FALSE(loopbackRedirect(bad, &port)) << bad;
  std::string user, password;
  EXPECT_TRUE(parseBasicAuthorization("Basic YWxpY2U6czNjcmV0OjE=", &user, &password));  // alice:s3cret:1
  EXPECT_EQ(user, "alice");
  EXPECT_EQ(password, "s3cret:1");
  EXPECT_FALSE(parseBasicAuthorization("Bearer x", &user, &password));
}

// ---- Leaving: read back as the reader reads ----

TEST(Replies, ListReadsBackWholeThroughTheReadersParser) {
  std::vector<ListEntry> entries = {
      {"a", "Plain", 1.5, 12345678, 2000000},
      {"b", "Say \"hi\" \\ now", 0.75, 1, 0},
      {"c", "Braces {and} more", 1.0, 0, 0},
  };
  std::string reply = libraryListReply(entries);
  EXPECT_EQ(reply.substr(0, 63), "[{\"name\":\"a\",\"title\":\"Plain\",\"htw\":1.5,\"high\":12.3457,\"low\":2},");
  std::vector<ReaderEntry> read = readerParse(reply);
  ASSERT_EQ(read.size(), 4u);  // the "}" in a title counts one more, empty, entry
  EXPECT_EQ(read[0].name, "a");
  EXPECT_FLOAT_EQ(read[0].high, 12.3457f);
  EXPECT_EQ(read[1].title, "Say \xE2\x80\x9Dhi\xE2\x80\x9D \xE2\x80\x9D now");
  EXPECT_FLOAT_EQ(read[1].htw, 0.75f);
  EXPECT_EQ(read[2].title, "Braces {and} more");
  EXPECT_EQ(read[2].name, "c");
  EXPECT_EQ(read[3].name, "");
  EXPECT_EQ(libraryListReply({}), "[]");
  i32 slots[3] = {4, -1, 10};
  EXPECT_EQ(bookmarksReply(slots), "[4,-1,10]");
  EXPECT_EQ(signInReply("alice", "tok"), "{\"name\":\"alice\",\"accessToken\":\"tok\"}");
}

TEST(Replies, NamesFromPathsAreSafe) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"Book.cbz", "Book"},
      {"Series/Vol 1/Issue.cbr", "Series - Vol 1 - Issue"},
      {"Say \"hi\".cbz", "Say _hi_"},
      {"a..b...c.pdf", "a.b.c"},
      {".hidden.cbz", "_.hidden"},
      {"tab\there.cbz", "tab_here"},
      {"bad\xFF" "byte.cbz", "bad_byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(bookNameFromPath(c.path), c.name) << c.path;
  std::string longName = bookNameFromPath(std::string(300, 'x') + "\xC3\xA9.cbz");
  EXPECT_LE(longName.size(), 200u);
  std::string decoded;
  for (const char* path : {"Say \"hi\".cbz", "a..b.pdf", "tab\there.cbz", "x/y/../z.cbz"})
    EXPECT_EQ(decodeBookName(percentEncode(bookNameFromPath(path)), &decoded), NameOk) << path;
  EXPECT_TRUE(userNameAllowed("Ana María"));
  for (const char* bad : {"", "a\"b", "a\\b", "a:b", "tab\t", "twenty-six bytes long name"}) EXPECT_FALSE(userNameAllowed(bad)) << bad;
}
