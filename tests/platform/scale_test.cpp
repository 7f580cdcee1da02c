// The desktop's scale comes from the X resources the desktop sets.
#include "platform/x11.h"

#include <gtest/gtest.h>

TEST(DesktopScale, FromXResources) {
  struct Case {
    const char* resources;
    f32 scale;
  } cases[] = {
      {nullptr, 1.0f},
      {"", 1.0f},
      {"Xcursor.size:\t24\n", 1.0f},                         // no Xft.dpi: 1, whatever the monitor
      {"Xft.dpi:\t96\n", 1.0f},
      {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5f},
      {"Xft.dpi: 192\n", 2.0f},
      {"Xft*dpi:\t120\n", 1.25f},                            // wildcards match as X itself matches them
      {"*dpi:\t168\n", 1.75f},
      {"Xft.dpi:\t96\nXft.dpi:\t192\n", 2.0f},               // the last setting wins
      {"Xft.dpi:\tlarge\n", 1.0f},                           // not a number
      {"Xft.dpi:\t0\n", 1.0f},                               // nonsense values are ignored
      {"Xft.dpi:\t-96\n", 1.0f},
      {"Xft.dpi:\t100000\n", 1.0f},
      {"Xft.dpi:\tnan\n", 1.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(desktopScaleFromResources(c.resources), c.scale) << (c.resources ? c.resources : "null");
}
