// The book service's "serve" command: TLS, the routes the reader and OPDS
// clients use, and the process's life (SIGHUP rescans, SIGTERM and SIGINT
// stop it cleanly). main.cpp parses the command line into ServiceOptions.
#pragma once

#include "base/base.h"

#include <string>

struct ServiceOptions {
  std::string library;      // the folder of books served
  std::string data;         // database, packed books, own certificates
  std::string host;         // listen address; "127.0.0.1" by default
  u32 port;                 // 0: any free port (printed)
  std::string cert, key;    // the owner's certificate; empty: our own CA's
  std::string database;     // a postgresql:// address; empty: SQLite in the data folder
  std::string packed;       // the packed books; empty: packs in the data folder
  u32 leaseSeconds;         // a packing claim lasts this long unrenewed; 0: 60
  u32 readTimeoutSeconds;   // a request must arrive whole within this; 0: 10
  u32 effort;               // JPEG XL effort of the packer; 0: its default
  u32 packThreads;          // pages packed at once; 0: one per core
};

// Runs until SIGTERM or SIGINT; the exit status.
int serve(const ServiceOptions& options);
