// The covers OPDS clients are given: phone and e-reader apps show JPEG, not
// the JPEG XL cover the reader takes, so a JPEG of the packed cover (and a
// smaller one for lists) is made on first request and kept beside it in the
// packs folder. The OPDS routes call this; the catalogue forgets the copies
// with the rest of a book's packed files.
#pragma once

#include "server/catalog.h"

#include <httplib.h>

// The long side of an OPDS thumbnail; the cover itself keeps its packed size.
constexpr u32 kOpdsThumbnailSide = 240;

enum CoverJpeg : u32 { CoverJpegWhole = 0, CoverJpegThumbnail };

// Answers with the JPEG of a ready book's cover: the kept copy while it was
// made from the cover as it is now, else a new one, kept when the data folder
// takes it and answered from memory when it does not. 404 when the packed
// cover cannot be read.
void sendCoverJpeg(Catalog* catalog, const CatalogBook& book, CoverJpeg kind, httplib::Response& res);
