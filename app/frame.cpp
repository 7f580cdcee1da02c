// The frame update: the program's scheduler, run once per loop pass.
#include "app/app.h"

bool updateFrame(f32, App*) { return false; }
