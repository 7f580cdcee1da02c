// The page loader in the App: its task made at start-up and the three steps
// the frame update runs every frame (collect a finished page, release far
// pages, request the next page). The application thread calls these.
#pragma once

struct App;

// Start-up: the page-loader task with its own decoder, the renderer's
// resources and load queue in its request block.
void createPageLoader(App* app);
// A finished page goes into the open book, or back to the renderer when the
// book it was made for is gone.
void collectPage(App* app);
// Starts the next page around the current one when the loader is idle.
void requestPage(App* app);
// The frame's page step: collectPage, releaseFarPages, releasePagesOverBudget, then requestPage
// while the reading screen is shown.
void updatePages(App* app);
