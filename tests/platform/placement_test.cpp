// Where the window opens: the first time fitted to the screen's work area,
// then where it was, cut to the screens there are now.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(WindowPlacement, OpensWhereItWasOrFittedToTheWorkArea) {
  const WorkArea large{0, 0, 1920, 1050};        // a 1920 x 1080 screen less a panel
  const WorkArea small{0, 28, 1280, 772};        // a 1280 x 800 screen less a top panel
  const WorkArea right{1920, 0, 1280, 1024};     // a second screen to the right
  const WindowPlacement none{};
  const WindowPlacement saved{2000, 100, 1000, 900, 1, 0, 0};
  struct Case {
    const char* what;
    WindowPlacement saved;
    std::vector<WorkArea> areas;
    WindowPlacement want;
  } cases[] = {
      {"first start, room to spare", none, {large}, {0, 0, 1280, 800, 0, 0, 0}},
      {"first start, a small screen", none, {small}, {0, 0, 1280, 708, 0, 1, 0}},
      {"first start, no screen known", none, {}, {0, 0, 1280, 800, 0, 0, 0}},
      {"where it was, on the second screen", saved, {large, right}, {2000, 100, 1000, 900, 1, 0, 0}},
      {"the second screen is gone", saved, {large}, {2000, 100, 1000, 900, 0, 0, 0}},
      {"now on a small screen", saved, {small}, {2000, 100, 1000, 708, 0, 0, 0}},
      {"maximised and full screen are kept", {10, 40, 800, 600, 1, 1, 1}, {small}, {10, 40, 800, 600, 1, 1, 1}},
      {"wider than the screen it is on", {10, 40, 3000, 600, 1, 0, 0}, {small}, {10, 40, 1280, 600, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WindowPlacement p = openingPlacement(c.saved, c.areas.data(), u32(c.areas.size()));
    EXPECT_EQ(p.positioned, c.want.positioned);
    if (c.want.positioned) {
      EXPECT_EQ(p.x, c.want.x);
      EXPECT_EQ(p.y, c.want.y);
    }
    EXPECT_EQ(p.width, c.want.width);
    EXPECT_EQ(p.height, c.want.height);
    EXPECT_EQ(p.maximised, c.want.maximised);
    EXPECT_EQ(p.fullScreen, c.want.fullScreen);
  }
}

}  // namespace
