// The GUI: a fixed table of 230 widget slots whose index is their role, the
// pointer, wheel and key handling that keeps hover, press, click, focus and
// scroll state, label textures made with Pango and Cairo, the icon atlas and
// the drawing of every live slot over the scene. The event handler feeds it
// events, the frame update draws it; both run on the application thread only.
#pragma once

#include "base/base.h"
#include "render/render.h"

struct RenderResources;
struct JxlContext;
struct Book;
struct Library;
struct Settings;
struct ReadingState;

// Shown in the about dialog and by --version.
constexpr const char* kProductVersion = "1.9";
// The about dialog's text; a click on it opens the user guide.
constexpr const char* kAboutText = "Version 1.9\n\nClick here to open\nthe user guide.";

enum Screen : i32 { ScreenLibrary = 0, ScreenReading = 1 };

enum WidgetKind : u32 {
  WidgetNone = 0, WidgetPanel = 1, WidgetImage = 2, WidgetButton = 3, WidgetButtonLeft = 4, WidgetButtonRight = 5,
  WidgetButtonTop = 6, WidgetButtonTopLeft = 7, WidgetButtonTopRight = 8, WidgetButtonSquare = 9,
  WidgetButtonBottom = 10, WidgetCheckbox = 11, WidgetRadio = 12, WidgetSlider = 13, WidgetCover = 14,
  WidgetScrollArea = 15, WidgetModal = 16,
};

// GoToPage asks the reading screen for a page number; Help lists every key and
// gesture over the screen shown until the next key or press.
enum Dialog : i32 {
  DialogNone = 0, DialogSignIn = 1, DialogSignOut = 2, DialogDownload = 3, DialogAbout = 4, DialogGoToPage = 5,
  DialogHelp = 6,
};

// Digits the go-to dialog's field holds at most: more than any book's page count.
constexpr u32 kPageEntryDigits = 6;

constexpr u32 kSlotCount = 230;

// ---- Slot roles ----

// The slots other code names. Every role is listed with its kind, parent and
// label in kSlotRoles (slots.cpp), the one table the builders and tests share.
enum Slot : u32 {
  SlotCoverGrid = 1, SlotCoverHitArea = 2, SlotFirstCover = 3, SlotLastCover = 102,
  SlotTopBar = 103, SlotSignIn = 104, SlotAccount = 105, SlotBooksFolder = 106, SlotRefresh = 107,
  SlotCoverSize = 108, SlotAbout = 109, SlotLibraryFullScreen = 110,
  SlotSidebar = 111, SlotShowSidebar = 112, SlotSidebarContent = 113, SlotSettingsGroup = 114,
  SlotZoomOut = 115, SlotZoomIn = 116, SlotFullScreen = 117, SlotSettingsToggle = 118,
  SlotScrollToZoom = 119, SlotFollowPageTurn = 120, SlotPointerGrab = 121, SlotPointerPush = 122,
  SlotPointerLook = 123, SlotLeftToRight = 124, SlotRightToLeft = 125, SlotUninstall = 126,
  SlotPageNumber = 127, SlotPageEntry = 128, SlotKeysHelp = 129,
  SlotNextPage = 130, SlotPreviousPage = 131, SlotSetBookmark1 = 132, SlotBookmarkMarker1 = 135,
  SlotPagePosition = 138, SlotFirstContents = 139, SlotLastContents = 218,
  SlotHideSidebar = 219, SlotBack = 220, SlotEmptyLibraryHint = 221, SlotDialogLayer = 223, SlotCancel = 224,
  SlotSignInWithGoogle = 225, SlotSignOut = 226, SlotAboutText = 227, SlotDownloadHigh = 228, SlotDownloadLow = 229,
};

struct SlotRole {
  u32 first, last;     // a range of slots with one role
  WidgetKind kind;     // the usual kind (None: not used, or varies)
  u32 parent;          // slot of the container, 0 = canvas
  const char* label;   // fixed label, or null
  u32 icon;            // IconAtlas number 1..24, or 0
  const char* role;
};
extern const SlotRole kSlotRoles[];
extern const u32 kSlotRoleCount;
// The role that covers slot (never null for 0..229).
const SlotRole* slotRole(u32 slot);

// ---- Records ----

// A label rendered once into its own texture; made again only when the text,
// the width or the font size changes.
struct TextSlot {
  f32 cachedWidth;
  f32 cachedMaxHeight;  // 0: as tall as the text
  f32 fontSizeKey;
  GpuTexture texture;  // Rgba8, white text, straight alpha; width 0 = no label
  u32 width, height;   // the label, in the texture's top-left corner (see textToTexture)
  char* text;          // heap copy of the UTF-8 text, or null
};

struct TextFonts;  // Pango's font map and description (text.cpp)

struct TextFormat {
  TextFonts* fonts;  // null until remakeTextFormat first runs
  f32 sizeKey;       // 16 × scale, not rounded
};

enum IconId : u32 {
  IconCornerTopLeft = 1, IconCornerTopRight, IconCornerBottomLeft, IconCornerBottomRight, IconCheckboxOff,
  IconCheckboxOn, IconRadioOff, IconRadioOn, IconSliderKnob, IconUnused10, IconUnused11, IconShowSidebar,
  IconHideSidebar, IconBack, IconZoomIn, IconZoomOut, IconFullScreen, IconSettings, IconBookmark1,
  IconBookmark2, IconBookmark3, IconBookmarkMarker, IconBooksFolder, IconRefresh, IconCount = 24,
};

struct AtlasRect {
  f32 u, v, w, h;  // atlas units 0..1
};
// The 24 regions of the atlas picture by IconId - 1; the generator draws into them.
extern const AtlasRect kIconRects[IconCount];

struct IconAtlas {
  GpuTexture texture;  // Rgba8 1024 × 1024; empty when the picture did not decode
  AtlasRect rects[IconCount];
};

// One slot. Fields belong to kinds as marked; a slot's fields other than the
// kind persist across rebuilds (states, values, scroll offsets, label caches).
struct Widget {
  f32 x, y, w, h;        // for a ScrollArea: the whole content rectangle
  u32 parent;            // slot of the container, 0 = canvas
  u32 kind;              // WidgetKind; None = empty slot
  f32 colour[4];         // background or tint
  f32 hoverColour[4];    // button kinds: fill while hovered
  // Button kinds and Panel: the icon's place and atlas rectangle. Image: iconX..iconH unused, the picture's rect.
  f32 iconX, iconY, iconW, iconH;
  AtlasRect icon;
  u8 state;              // Checkbox, Radio: ticked or selected
  f32 value;             // Slider: 0..1
  u32 entryIndex;        // Cover: library entry
  char* entryName;       // Cover: heap copy of the entry's name; owned by the layout builder
  GpuTexture cover;      // Cover: the library's texture (not owned)
  f32 trackX, trackY, trackW, trackH;  // ScrollArea: scrollbar track; y and h are the visible window's
  f32 scroll;            // ScrollArea: offset, >= 0
  TextSlot text;         // button kinds, Checkbox, Radio: the label; Cover: the placeholder's title
  u8 dimmed;             // label and icon drawn grey
};

struct WidgetStyle {
  f32 margin;
  f32 colour[4];
  f32 hoverColour[4];
};

enum CursorDirection : u32 { CursorRight = 0, CursorDown = 1, CursorStay = 2 };

struct LayoutCursor {
  f32 x, y, w, h;  // the next widget's rectangle
  u32 parent;
  u32 direction;   // CursorDirection
};

struct Gui {
  i32 screen;             // Screen
  f32 screenTransition;   // 0..1 through the slide between screens; 1 = settled
  u32 clicked;            // released over the slot it was pressed on, or Enter; reset by every pointer event
  u32 hovered;            // under the pointer while no button is held
  u32 pressed;            // took the current press
  u32 released;           // let go by the last release; the frame applies a slider's last value and clears it
  u32 dragScrollArea;     // scroll area being dragged by its content
  u32 focused;            // keyboard focus, 0 for none
  u32 dialogOpener;       // cover slot whose download dialog is open
  f32 pressX, pressY;     // canvas position of the last press
  f32 lastX, lastY;       // canvas position of the previous pointer event
  f32 canvasWidth, canvasHeight;
  f32 scale;              // dpiScale × uiScale
  f32 offsetX, offsetY;   // canvas offset while sliding; offsetY stays 0
  i32 dialog;             // Dialog
  u8 pointerDown;         // button or contact held after the previous pointer event
  u8 layoutWanted;        // a dialog closed: the caller rebuilds the layout and clears this
  char pageEntry[kPageEntryDigits + 1];  // the go-to dialog's digits, NUL-terminated
  u8 pageEntryRefused;    // the number typed is no page of the book: the field says so
  u32 numberedPage;       // the position the page number was laid out for
  Widget widgets[kSlotCount];
  TextFormat textFormat;
  IconAtlas iconAtlas;
  Renderer* renderer;          // labels are made on it; null: no labels (tests of input alone)
  TextBridge* textBridge;      // serialises label drawing
  CommandContext* drawContext; // the main context: replaced labels go to its deferred list
};

// ---- Building slots ----

// Fills a Panel, Image or button slot; a label is centred and may grow the slot's height.
void guiAddButton(Gui* gui, u32 slot, const char* text, WidgetKind kind, LayoutCursor* cursor,
                  const WidgetStyle* style, const AtlasRect* icon);
void guiAddCheckbox(Gui* gui, u32 slot, const char* text, LayoutCursor* cursor, const WidgetStyle* style);
void guiAddRadio(Gui* gui, u32 slot, const char* text, LayoutCursor* cursor, const WidgetStyle* style);

// ---- Layout ----

// Every slot emptied, then filled from the application's state at the GUI's
// scale and canvas size: the library screen (top bar, cover grid), the reading
// screen's sidebar and the open dialog. Any pointer may be null (nothing open,
// an empty library). Values, states, scroll offsets and label caches persist.
void buildLayout(Gui* gui, const Book* book, const Library* library, const Settings* settings,
                 const ReadingState* reading);
// The cover grid alone (slots 1 to 102) below the top bar as it stands: justified
// rows at the height slot 108's value asks for, slots for the visible covers only.
void layoutLibraryGrid(Gui* gui, const Library* library);
// What the page-number label says for the position: "page 12 of 30", or
// "12–13 of 30" for a spread; empty without pages.
void pageNumberText(char* out, u32 size, const ReadingState* reading);
// Every key and gesture, one a line, as the help overlay shows them.
extern const char* const kKeysHelpText;

// ---- Input ----

// The slot that takes input at a canvas point (0 = none).
u32 guiHitTest(const Gui* gui, f32 x, f32 y, bool touch);
// The last ScrollArea of the active layer whose content contains the point (0 = none).
u32 guiScrollAreaAt(const Gui* gui, f32 x, f32 y);
// Offers a pointer event to the widgets: the position in client pixels, whether
// a button or contact is held after the event, a touch flag and a wheel amount
// (negated notches). Returns whether a widget took it; the book gets only what
// the GUI declines. A press outside an open dialog closes it and sets layoutWanted.
bool guiPointer(Gui* gui, f32 x, f32 y, bool down, bool touch, f32 wheel);

enum GuiKey : u32 { GuiKeyNone = 0, GuiKeyTab = 1, GuiKeyEnter = 2 };
struct GuiKeyResult {
  bool rebuild;       // lay out the GUI
  bool runClicks;     // run the click actions (Enter)
};
// Tab (Shift: backwards) moves the focus, Enter activates the focused slot.
GuiKeyResult guiKey(Gui* gui, GuiKey key, bool shift);
// Whether a focus frame is drawn: the focused slot is live and of a kind that acts.
bool guiFocusShown(const Gui* gui);
// Closes the open dialog and empties its slots at once.
void guiCloseDialog(Gui* gui);
u32 guiFocusNext(const Gui* gui);
u32 guiFocusPrevious(const Gui* gui);
// Scrolls the focused slot's ScrollArea so that the slot is in view.
void guiRevealFocused(Gui* gui);

// ---- Scale and text ----

// GUI scale = dpiScale × uiScale; the text format follows it.
void guiSetScale(Gui* gui, f32 dpiScale, f32 uiScale);
// A new font at 16 × scale pixels: every label is made again at its next refresh.
void remakeTextFormat(TextFormat* format, f32 scale);
void textFormatDestroy(TextFormat* format);

enum TextAlignment : u32 { AlignLeading = 0, AlignTrailing = 1, AlignCentred = 2 };

// White-on-transparent RGBA of one label, straight alpha (the colour is white
// throughout); width = layout width truncated, height = 2 × margin + text
// height. With maxHeight above 0 the label is at most that tall: the lines
// that fit, the last cut with an ellipsis. Pixels come from the arena.
struct TextImage {
  u8* pixels;
  u32 width, height;
};
TextImage textToPixels(Arena* arena, TextBridge* bridge, const TextFormat* format, const char* text, f32 width,
                       f32 margin, TextAlignment alignment, f32 maxHeight = 0.0f);
// The same uploaded as an Rgba8 texture (empty record when width truncates to 0),
// in the top-left corner of a texture whose sides are powers of two, the rest
// transparent; labelSize, when given, receives the label's width and height.
// A rasteriser on the CPU compiles a program once for each mix of
// power-of-two and other sides among the textures it reads, and the GUI's
// other images (the icon atlas, the white texel) have such sides: one program
// then draws all of the GUI, and a first frame compiles it once.
GpuTexture textToTexture(Renderer* renderer, CommandContext* context, TextBridge* bridge, const TextFormat* format,
                         const char* text, f32 width, f32 margin, TextAlignment alignment, u32 labelSize[2],
                         f32 maxHeight = 0.0f);
// Makes the slot's texture again only when text, width, height limit or font
// size changed; the old texture goes to the context's deferred list.
void refreshTextSlot(Renderer* renderer, CommandContext* context, TextBridge* bridge, const TextFormat* format,
                     TextSlot* slot, const char* text, f32 width, f32 margin, TextAlignment alignment,
                     f32 maxHeight = 0.0f);
// Where a slot's label is drawn: one texel a pixel, at a whole pixel, centred
// across the slot's height; x and w are the slot's (the label is centred or
// aligned inside its own width). A label drawn wider than its texture is blurred.
struct LabelPlace {
  f32 x, y, w, h;
};
LabelPlace labelPlace(const TextSlot& text, f32 x, f32 y, f32 h);
// What the font machinery made of a text: glyphs with no face that covers
// them, and glyphs after shaping (conjuncts and ligatures make fewer).
u32 textUnknownGlyphs(const TextFormat* format, const char* text);
u32 textGlyphCount(const TextFormat* format, const char* text);
// Frees every slot's label (deferred) and text copy; for shutdown and tests.
void guiReleaseLabels(Gui* gui);

// ---- Drawing ----

// The embedded atlas picture, decoded with the caller's decoder and uploaded on
// the context; the rectangles are set even when decoding fails.
IconAtlas loadIconAtlas(Renderer* renderer, CommandContext* context, JxlContext* jxl);
// The same in two steps, so that the decode can run before the device exists:
// the picture decoded from the heap (empty when it fails), then uploaded, its
// pixels freed.
PageImage decodeIconAtlas(JxlContext* jxl);
IconAtlas uploadIconAtlas(Renderer* renderer, CommandContext* context, PageImage* image);
// Every live slot, then the focus frame, on the main context inside the scene
// pass; downloadingName's cover shows a ring at downloadProgress.
void guiDraw(Gui* gui, RenderResources* resources, const char* downloadingName, f32 downloadProgress);
// A ring filled to fraction on a dark disc in the middle of the canvas, in
// front of everything: something is under way that the screen does not show yet.
void guiDrawBusyRing(Gui* gui, RenderResources* resources, f32 fraction);
void guiDrawQuad(const Gui* gui, RenderResources* resources, const f32 rect[4], const AtlasRect* texRect,
                 const f32 colour[4], const GpuTexture* texture, f32 offsetX, f32 offsetY, f32 depth);
