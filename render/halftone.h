// The fixed inputs of the halftone page programs: the 2 x 2 screen and the
// two 256-entry tables (threshold A, soft B). The start-up resource builder
// uploads them; the program tests use the same data for their references.
#pragma once

#include "base/base.h"

// HalftoneScreen: 2 x 2 R8 texels, row by row, a checkerboard.
extern const u8 halftoneScreenTexels[4];

// Table A: the screen level at which a dot edge lies, per ink amount.
void halftone_threshold_table(f32 out[256]);
// Table B: the offset added to the screen value for the soft pattern, per tone.
void halftone_soft_table(f32 out[256]);
