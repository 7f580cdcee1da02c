// The process's entry: the options that end at once are answered here; then
// the main thread becomes the window thread.
#include "app/app.h"

#include <csignal>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const CommandLine line = readCommandLine(argc, argv);
  switch (line.action) {
    case CommandLineHelp: fputs(kUsage, stdout); return 0;
    case CommandLineVersion: printf("Vadovarede %s\n", kProductVersion); return 0;
    case CommandLineUnknown:
      fprintf(stderr, "vadovarede: unknown option %s\n%s", line.unknown, kUsage);
      return 2;
    default: break;
  }
  // A service or a message box gone while we write to it is a failed write,
  // never the end of the reader and the pages it has not saved.
  signal(SIGPIPE, SIG_IGN);
  if (line.service) {
    ServiceConfig checked{};
    if (const char* wrong = serviceFromAddress(line.service, &checked)) {
      fprintf(stderr, "vadovarede: --service %s cannot be used: %s\n", line.service, wrong);
      return 2;
    }
    useServiceAddress(line.service);
    // The option and its address are taken out: the first argument left is the book.
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
      if (i > 0 && strcmp(argv[i], "--service") == 0 && i + 1 < argc) ++i;
      else argv[kept++] = argv[i];
    }
    argc = kept;
  }
  return windowThreadMain(argc, argv, applicationThread);
}
