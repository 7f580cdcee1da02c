// The library as an OPDS 1.2 catalogue under "opds": a navigation feed at the
// root, acquisition feeds of the newest books, of each folder and of a title
// search, covers and the original files, behind HTTP Basic sign-in with the
// service's accounts. The service's router hands every "opds" path here.
#pragma once

#include "server/catalog.h"
#include "server/store.h"

#include <httplib.h>

#include <string>
#include <vector>

// How many entries the newest books' feed holds.
constexpr u32 kNewestBooks = 50;

// segments[0] is "opds"; query is the raw query text.
void opdsAnswer(Catalog* catalog, Store* store, const httplib::Request& req, httplib::Response& res,
                const std::vector<std::string>& segments, const std::string& query);

// The media type a reader's app expects for the original file of a book.
const char* opdsMediaType(const std::string& path);
