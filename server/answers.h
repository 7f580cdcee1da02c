// The answers every route gives: a short text with its status, and a file
// streamed from disk. Shared by the reader's routes and the OPDS feeds.
#pragma once

#include <httplib.h>

#include <string>

void reply(httplib::Response& res, int status, const std::string& body, const char* type = "text/plain");
// Streams the file in pieces with its length; the file stays open (and so
// readable, even when a rescan replaces it) until the response ends. 404 when
// it does not open.
void sendFile(httplib::Response& res, const std::string& path, const char* type);
