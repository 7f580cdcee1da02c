// The window's X side: the scale the desktop asks for, read from the X
// resources, and presentation's own connection to the display. The window
// thread and the Vulkan surface calls in window.cpp use it; tests read the
// resource rules directly.
#pragma once

#include "base/base.h"

struct SDL_Window;

// The scale the desktop asks of its programs: Xft.dpi / 96 from an X resource
// string, 1 when the string is empty or sets no usable Xft.dpi.
f32 desktopScaleFromResources(const char* resources);
// The same, read now from the display the window is on (window thread only).
f32 desktopScaleOf(SDL_Window* window);
// The window's display name and X window id (window thread only).
bool windowXIdentity(SDL_Window* window, char* display, u32 displayCapacity, u32* xWindow);
// A Vulkan surface (VkSurfaceKHR, 0 on failure) on that X window, made on a
// VkInstance through an X connection of the surface's own; any thread.
u64 createPresentationSurface(const char* display, u32 xWindow, void* instance, void* getInstanceProcAddr);
