// The fixed roles of the 230 slots and the regions of the icon atlas: data the
// layout builders, the input code, the atlas generator and the tests share.
#include "gui/gui.h"

// Roles by slot range: each row covers the slots from its first to its last number, and the rows
// run from 0 to 229 back to back, with no gap or overlap. So every slot in that span has exactly
// one role, for example 100 cover slots (3 to 102) and 80 contents slots (139 to 218). The fourth
// value matches the parent the layout builder gives those widgets: 1 for covers, 113 for sidebar
// content and 223 for dialog parts. A label with %.1f is used as a snprintf format and takes the
// size in MB.
const SlotRole kSlotRoles[] = {
    {0, 0, WidgetNone, 0, nullptr, 0, "canvas root (never used)"},
    {1, 1, WidgetScrollArea, 0, nullptr, 0, "library cover grid (None when the rows fit)"},
    {2, 2, WidgetPanel, 0, nullptr, 0, "hit area behind the covers"},
    {3, 102, WidgetCover, 1, nullptr, 0, "visible covers"},
    {103, 103, WidgetPanel, 0, nullptr, 0, "library top bar background"},
    {104, 104, WidgetButton, 0, "Sign in", 0, "sign in"},
    {105, 105, WidgetButton, 0, nullptr, 0, "account (the user's name)"},
    {106, 106, WidgetButtonLeft, 0, nullptr, IconBooksFolder, "choose the books folder"},
    {107, 107, WidgetButtonRight, 0, nullptr, IconRefresh, "refresh the library"},
    {108, 108, WidgetSlider, 0, nullptr, 0, "cover size"},
    {109, 109, WidgetButton, 0, "?", 0, "about"},
    {110, 110, WidgetButton, 0, nullptr, IconFullScreen, "full screen (library)"},
    {111, 111, WidgetPanel, 0, nullptr, 0, "sidebar background"},
    {112, 112, WidgetButtonSquare, 0, nullptr, IconShowSidebar, "show-sidebar strip"},
    {113, 113, WidgetScrollArea, 0, nullptr, 0, "sidebar content (None when it fits)"},
    {114, 114, WidgetPanel, 113, nullptr, 0, "settings group background"},
    {115, 115, WidgetButtonTopLeft, 113, nullptr, IconZoomOut, "zoom out"},
    {116, 116, WidgetButtonSquare, 113, nullptr, IconZoomIn, "zoom in"},
    {117, 117, WidgetButtonSquare, 113, nullptr, IconFullScreen, "full screen"},
    {118, 118, WidgetButtonTopRight, 113, nullptr, IconSettings, "show or hide the settings group"},
    {119, 119, WidgetCheckbox, 113, "Scroll to zoom", 0, "scrollToZoom"},
    {120, 120, WidgetCheckbox, 113, "Follow page turn", 0, "followPageTurn"},
    {121, 121, WidgetRadio, 113, "Grab", 0, "pointer mode 0"},
    {122, 122, WidgetRadio, 113, "Push with mouse", 0, "pointer mode 1"},
    {123, 123, WidgetRadio, 113, "Look with mouse", 0, "pointer mode 2"},
    {124, 124, WidgetRadio, 113, "Left to right", 0, "reading direction left to right"},
    {125, 125, WidgetRadio, 113, "Right to left", 0, "reading direction right to left"},
    {126, 126, WidgetButton, 113, "Uninstall Book", 0, "remove the downloaded book"},
    {127, 127, WidgetButton, 113, nullptr, 0, "page number (a click asks for a page)"},
    {128, 128, WidgetButtonTop, 223, nullptr, 0, "go-to-page field (Enter or a click goes)"},
    {129, 129, WidgetButton, 223, nullptr, 0, "keys and gestures help"},
    {130, 130, WidgetButtonSquare, 113, "Next Page", 0, "next page"},
    {131, 131, WidgetButtonBottom, 113, "Previous Page", 0, "previous page"},
    {132, 132, WidgetButtonLeft, 113, nullptr, IconBookmark1, "set bookmark 1"},
    {133, 133, WidgetButtonSquare, 113, nullptr, IconBookmark2, "set bookmark 2"},
    {134, 134, WidgetButtonRight, 113, nullptr, IconBookmark3, "set bookmark 3"},
    {135, 137, WidgetImage, 113, nullptr, IconBookmarkMarker, "bookmark markers 1, 2, 3"},
    {138, 138, WidgetSlider, 113, nullptr, 0, "page position"},
    {139, 218, WidgetButtonSquare, 113, nullptr, 0, "table of contents (first ButtonTop, last ButtonBottom)"},
    {219, 219, WidgetButtonSquare, 0, "Hide Sidebar", IconHideSidebar, "hide the sidebar"},
    {220, 220, WidgetButtonSquare, 0, "Back", IconBack, "back to the library"},
    {221, 221, WidgetButton, 0, nullptr, 0, "what to do with an empty library (a label, no action)"},
    {222, 222, WidgetNone, 0, nullptr, 0, "not used"},
    {223, 223, WidgetModal, 0, nullptr, 0, "dialog layer"},
    {224, 224, WidgetButtonBottom, 223, "Cancel", 0, "cancel (every dialog)"},
    {225, 225, WidgetButtonTop, 223, "Sign in", 0, "sign in"},
    {226, 226, WidgetButtonTop, 223, "Sign out", 0, "sign out"},
    {227, 227, WidgetButton, 223, nullptr, 0, "about text"},
    {228, 228, WidgetButtonTop, 223, "Download high resolution (%.1fMB)", 0, "download high resolution"},
    {229, 229, WidgetButtonSquare, 223, "Download low resolution (%.1fMB)", 0, "download low resolution"},
};
// Derived from the array itself, so adding or removing a row keeps the count right without further
// edits.
const u32 kSlotRoleCount = sizeof kSlotRoles / sizeof kSlotRoles[0];

// Finds a slot's role by its range, so one row serves a whole block of slots; for example, slot
// 150 falls in 139 to 218 and gets the table-of-contents row.
const SlotRole* slotRole(u32 slot) {
  // A linear scan that returns the first row whose range holds the slot. Because the ranges are
  // disjoint, order only affects speed. The scan runs once for each labelled or iconic widget on
  // every rebuild.
  for (const SlotRole& role : kSlotRoles)
    if (slot >= role.first && slot <= role.last) return &role;
  // Only slots above 229 reach this. The layout helpers (button, iconOf) use the result without
  // checking it, so they must pass slots within the table.
  return nullptr;
}

// Indexed by icon number minus one, as iconOf and bookmarkMarkers do, so icon 0 in a role means no
// icon and never reads this array. placeIcon takes an icon's drawn width from its region's w over
// h. A region half as wide as it is tall, drawn 20 units high, therefore takes 10 units of width.
const AtlasRect kIconRects[IconCount] = {
    {0, 0, 1 / 32.0f, 1 / 32.0f},          {1 / 32.0f, 0, 1 / 32.0f, 1 / 32.0f},
    {0, 1 / 32.0f, 1 / 32.0f, 1 / 32.0f},  {1 / 32.0f, 1 / 32.0f, 1 / 32.0f, 1 / 32.0f},
    {0.25f, 0, 0.125f, 0.125f},            {0.125f, 0, 0.125f, 0.125f},
    {0, 0.125f, 0.125f, 0.125f},           {0.375f, 0, 0.125f, 0.125f},
    {0.125f, 0.125f, 0.125f, 0.125f},      {0.25f, 0.125f, 0.125f, 0.125f},
    {0.375f, 0.125f, 0.125f, 0.125f},      {0, 0.25f, 0.0625f, 0.125f},
    {0.125f, 0.375f, 0.125f, 0.125f},      {0.25f, 0.375f, 0.125f, 0.125f},
    {0.25f, 0.25f, 0.125f, 0.125f},        {0.125f, 0.25f, 0.125f, 0.125f},
    {0.375f, 0.25f, 0.125f, 0.125f},       {0, 0.375f, 0.125f, 0.125f},
    {0.5f, 0, 0.0625f, 0.125f},            {0.5625f, 0, 0.0625f, 0.125f},
    {0.625f, 0, 0.0625f, 0.125f},          {0.75f, 0, 0.03125f, 0.0625f},
    {0.375f, 0.375f, 0.125f, 0.125f},      {0.5f, 0.25f, 0.125f, 0.125f},
};
