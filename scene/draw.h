// Drawing the open book: every visible page side bent by its leaf's pose, with
// the program and image size each layer calls for, the fall-backs while pages
// load and the shadow of the binding; and the bookmark badge. The frame update
// calls these on the application thread inside the scene pass of the main
// context, after the book viewport is set; layout.h and page.h decide, these record.
#pragma once

#include "base/base.h"
#include "render/resources.h"
#include "scene/model.h"
#include "view/camera.h"
#include "view/reading.h"

struct Book;

// Records the draws of all visible page sides on the main context. cover is the
// library's cover image of this book (empty when there is none).
void book_draw(const BookModel* model, const Book* book, RenderResources* resources, const Camera* camera,
               const ReadingState* reading, const GpuTexture* cover);

// One side s of the leaf: its layers, or a fall-back image, then the binding
// shadow. facing: drawn with the back-culling set; shift: the book's sideways slide.
void page_side_draw(const BookModel* model, RenderResources* resources, const Camera* camera, const Book* book,
                    u32 side, const LeafState* leaf, bool facing, f32 shift, const GpuTexture* cover,
                    const PagePipelines* pipelines);

// The badge of bookmark slot colourIndex (0..2) at (x, y) in book units,
// relative to the shown pan; nothing for any other slot.
void bookmark_badge_draw(RenderResources* resources, const Camera* camera, u32 colourIndex, f32 x, f32 y,
                         f32 alpha);

// Body and pattern colours of a badge (RGB, 0..1); false for a slot outside 0..2.
bool bookmarkBadgeColours(u32 colourIndex, f32 body[3], f32 pattern[3]);
