// ComicInfo.xml: the three texts and the page bookmarks, from tidy and from
// hostile files.
#include "books/comic_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Turns null into "(none)" so the checks compare strings, and a missing text prints readably next
// to an expected one.
static std::string show(const char* text) { return text ? text : "(none)"; }

TEST(ComicInfoTest, TextsAndBookmarksAreReadFromTidyAndHostileFiles) {
  // `marks` is each bookmark as image number, a colon, its name and a semicolon, in file order. An
  // empty string means none.
  struct Case {
    const char* what;
    std::string xml;
    const char* series;
    const char* number;
    const char* title;
    const char* marks;  // "image:name;..."
  };
  // Things to note in the cases: a Page without a Bookmark, like the front cover, gives no mark.
  // Single and double quotes both work, and a quoted '>' does not end the tag. Standard and
  // numeric references are decoded, while unknown ones and DOCTYPE entities stay as written.
  // Surrounding whitespace is trimmed. Negative, exponent and oversized page numbers are dropped,
  // as are blank names, but " 4 " is accepted. Invalid UTF-8, control characters and surrogate
  // references each become one space.
  const Case cases[] = {
      {"a tidy file",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ComicInfo xmlns:xsi=\"x\">\n  <Title>The Ebb</Title>\n"
       "  <Series>Moon</Series>\n  <Number>2</Number>\n  <Pages>\n    <Page Image=\"0\" Type=\"FrontCover\"/>\n"
       "    <Page Image=\"3\" Bookmark=\"Chapter 1\"/>\n    <Page Bookmark='Chapter 2' Image='9' />\n  </Pages>\n"
       "</ComicInfo>",
       "Moon", "2", "The Ebb", "3:Chapter 1;9:Chapter 2;"},
      {"references and space",
       "<ComicInfo><Series>  A &amp; B &lt;&#65;&#x42;&gt; &bogus; </Series><Title>\n\tx\n</Title></ComicInfo>",
       "A & B <AB> &bogus;", nullptr, "x", ""},
      {"only under the root", "<ComicInfo><Other><Title>no</Title></Other><Title>yes</Title></ComicInfo>", nullptr,
       nullptr, "yes", ""},
      {"the first of each", "<ComicInfo><Number>1</Number><Number>2</Number></ComicInfo>", nullptr, "1", nullptr,
       ""},
      {"comments, CDATA and declarations are no elements",
       "<!DOCTYPE x [<!ENTITY a \"aaaa\">]><ComicInfo><!-- <Title>no</Title> --><Series>S&a;</Series></ComicInfo>",
       "S&a;", nullptr, nullptr, ""},
      {"a '>' in a quoted value", "<ComicInfo><Pages><Page Bookmark=\"a>b\" Image=\"1\"/></Pages></ComicInfo>",
       nullptr, nullptr, nullptr, "1:a>b;"},
      {"bad page numbers and empty names are left out",
       "<ComicInfo><Page Image=\"-1\" Bookmark=\"x\"/><Page Image=\"1e3\" Bookmark=\"x\"/>"
       "<Page Image=\"99999999\" Bookmark=\"x\"/><Page Image=\"2\" Bookmark=\"  \"/><Page Image=\" 4 \" "
       "Bookmark=\"ok\"/></ComicInfo>",
       nullptr, nullptr, nullptr, "4:ok;"},
      {"invalid bytes and control characters become spaces",
       std::string("<ComicInfo><Title>a\xff\xc0\x80" "b\x01" "c&#1;d&#xD800;e</Title></ComicInfo>"), nullptr,
       nullptr, "a b c d e", ""},
      {"cut short", "<ComicInfo><Series>Cut", nullptr, nullptr, nullptr, ""},
      {"not XML at all", "\x89PNG\r\n\x1a\n<<<>>>&&&;", nullptr, nullptr, nullptr, ""},
      {"empty", "", nullptr, nullptr, nullptr, ""},
  };
  // Each case gets its own arena, because the parsed texts live in it; it is released only after
  // the checks.
  for (const Case& c : cases) {
    Arena arena{};
    // The input is passed as bytes with an explicit length and needs no terminating NUL.
    ComicInfo info = parseComicInfo(&arena, reinterpret_cast<const u8*>(c.xml.data()), c.xml.size());
    EXPECT_EQ(show(info.series), show(c.series)) << c.what;
    EXPECT_EQ(show(info.number), show(c.number)) << c.what;
    EXPECT_EQ(show(info.title), show(c.title)) << c.what;
    std::string marks;
    for (u32 i = 0; i < info.bookmarkCount; ++i)
      marks += std::to_string(info.bookmarks[i].image) + ":" + info.bookmarks[i].name + ";";
    EXPECT_EQ(marks, c.marks) << c.what;
    arenaRelease(&arena);
  }
}

TEST(ComicInfoTest, LimitsHoldForHugeInput) {
  Arena arena{};
  // Long texts are cut at a whole character.
  std::string xml = "<ComicInfo><Title>";
  // 1000 two-byte characters make a 2000-byte title. An even byte length after the cut shows that
  // no character was split.
  for (int i = 0; i < 1000; ++i) xml += "\xc3\xa9";
  xml += "</Title><Pages>";
  // 1000 bookmarks, of which only `kMaxComicBookmarks` may be kept.
  for (int i = 0; i < 1000; ++i) xml += "<Page Image=\"" + std::to_string(i) + "\" Bookmark=\"m\"/>";
  xml += "</Pages></ComicInfo>";
  ComicInfo info = parseComicInfo(&arena, reinterpret_cast<const u8*>(xml.data()), xml.size());
  ASSERT_TRUE(info.title);
  EXPECT_LE(strlen(info.title), kMaxComicInfoText);
  EXPECT_EQ(strlen(info.title) % 2, 0u);
  EXPECT_EQ(info.bookmarkCount, kMaxComicBookmarks);
  // Deep nesting costs nothing but the walk; a file over the limit is not read.
  std::string deep(200000, '<');
  EXPECT_EQ(parseComicInfo(&arena, reinterpret_cast<const u8*>(deep.data()), deep.size()).title, nullptr);
  std::string big(kMaxComicInfoBytes + 1, ' ');
  EXPECT_EQ(parseComicInfo(&arena, reinterpret_cast<const u8*>(big.data()), big.size()).bookmarkCount, 0u);
  arenaRelease(&arena);
}

TEST(ComicInfoTest, TitleAndSortNameFromTheParts) {
  struct Case {
    const char *series, *number, *title, *shown, *sorted;
  };
  // With all three parts, the shown title is "series number: title" and the sort name drops the
  // title. A number without a series is ignored ("Ebb"). When all three are missing, both results
  // are null.
  const Case cases[] = {
      {"Moon", "2", "Ebb", "Moon 2: Ebb", "Moon 2"},  {"Moon", "2", nullptr, "Moon 2", "Moon 2"},
      {"Moon", nullptr, "Ebb", "Moon: Ebb", "Moon"},  {nullptr, "2", "Ebb", "Ebb", "Ebb"},
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    Arena arena{};
    // The fields are initialised in the order series, number, title, bookmark count, bookmarks.
    // const_cast only fits the literals to the struct's char pointers.
    ComicInfo info{const_cast<char*>(c.series), const_cast<char*>(c.number), const_cast<char*>(c.title), 0, nullptr};
    EXPECT_EQ(show(comicInfoTitle(&arena, info)), show(c.shown));
    EXPECT_EQ(show(comicInfoSortName(&arena, info)), show(c.sorted));
    arenaRelease(&arena);
  }
}
