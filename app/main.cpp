// The process's entry: the options that end at once are answered here; then
// the main thread becomes the window thread.
#include "app/app.h"

#include <cstdio>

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
  return windowThreadMain(argc, argv, applicationThread);
}
