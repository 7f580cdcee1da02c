// The window's X side: the desktop's scale and presentation's connection.
#include "platform/x11.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xresource.h>
#include <xcb/xcb.h>
#define VK_USE_PLATFORM_XCB_KHR
#include <vulkan/vulkan.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

// ---- Desktop scale ----

// Desktops set the scale they want in the resource "Xft.dpi" (96 means 1).
// The GDK_SCALE and QT_SCALE_FACTOR variables are left alone: they are
// addressed to those toolkits, and the program takes no configuration from
// the environment. A resource outside 48-384 dpi is taken as a mistake.
f32 desktopScaleFromResources(const char* resources) {
  if (!resources || !*resources) return 1.0f;
  static std::once_flag initialised;
  std::call_once(initialised, [] { XrmInitialize(); });
  XrmDatabase database = XrmGetStringDatabase(resources);
  if (!database) return 1.0f;
  char* type = nullptr;
  XrmValue value{};
  f32 scale = 1.0f;
  if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
    char* end = nullptr;
    double dpi = strtod(value.addr, &end);
    if (end != value.addr && std::isfinite(dpi) && dpi >= 48.0 && dpi <= 384.0) scale = f32(dpi / 96.0);
  }
  XrmDestroyDatabase(database);
  return scale;
}

static Display* displayOf(SDL_Window* window, Window* xWindow) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  if (xWindow) *xWindow = info.info.x11.window;
  return info.info.x11.display;
}

// The root window's RESOURCE_MANAGER property is read afresh, unlike Xlib's
// copy taken when the connection opened, so a changed setting is seen at the
// next size change.
f32 desktopScaleOf(SDL_Window* window) {
  Display* display = displayOf(window, nullptr);
  if (!display) return 1.0f;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, 0, 1 << 20, False,
                                  XA_STRING, &type, &format, &count, &after, &data);
  f32 scale = 1.0f;
  if (status == Success && data && type == XA_STRING && format == 8) {
    std::string text(reinterpret_cast<const char*>(data), count);
    scale = desktopScaleFromResources(text.c_str());
  }
  if (data) XFree(data);
  return scale;
}

// ---- Presentation ----

bool windowXIdentity(SDL_Window* window, char* display, u32 displayCapacity, u32* xWindow) {
  Window id = 0;
  Display* x = displayOf(window, &id);
  if (!x) return false;
  const char* name = DisplayString(x);
  if (!name || strlen(name) + 1 > displayCapacity) return false;
  strcpy(display, name);
  *xWindow = u32(id);
  return true;
}

// Presentation gets an X connection of its own. On the window's connection the
// driver's waits for presentation events read the window's events off the
// socket into Xlib's queue while the window thread sleeps on that socket, so
// the window thread would have to poll. Owned by the process: the surface on
// it lives until the process ends.
static xcb_connection_t* gPresentConnection;

u64 createPresentationSurface(const char* display, u32 xWindow, void* instance, void* getInstanceProcAddr) {
  auto getProc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(getInstanceProcAddr);
  if (!getProc) return 0;
  auto create = reinterpret_cast<PFN_vkCreateXcbSurfaceKHR>(getProc(static_cast<VkInstance>(instance), "vkCreateXcbSurfaceKHR"));
  if (!create) return 0;
  // A display server under load now and then drops a new connection during
  // its handshake; a few more tries cost nothing next to failing to start.
  for (int attempt = 0; !gPresentConnection && attempt < 20; ++attempt) {
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    if (!xcb_connection_has_error(connection)) gPresentConnection = connection;
    else {
      xcb_disconnect(connection);
      SDL_Delay(50);
    }
  }
  if (!gPresentConnection) {
    fprintf(stderr, "vadovarede: no connection to display %s for presentation\n", display);
    return 0;
  }
  VkXcbSurfaceCreateInfoKHR info{VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR, nullptr, 0, gPresentConnection, xWindow};
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (create(static_cast<VkInstance>(instance), &info, nullptr, &surface) != VK_SUCCESS) return 0;
  return u64(reinterpret_cast<uintptr_t>(surface));
}
