// Shared between the platform's own files (the window thread and the
// desktop's dialogs); not for the program, which uses platform.h.
#pragma once

// Runs fn(data) on the window thread and waits; without one (tools, tests) on the caller.
void runOnWindowThreadOrHere(void (*fn)(void* data), void* data);
// Whether a command of that name is on PATH.
bool commandExists(const char* name);
