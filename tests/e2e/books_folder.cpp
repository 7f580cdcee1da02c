// Writes a "settings" file whose book folder is the argument, as the folder
// picker's answer would leave it, into the program's folder under
// XDG_DATA_HOME (made when missing). Everything else keeps its default.
#include "library/files.h"
#include "library/storage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: books_folder <folder>\n");
    return 2;
  }
  Arena messages{};
  char* message = createStorageFolders(&messages);
  Settings settings{};
  settings.booksFolder = strdup(argv[1]);
  if (!message) message = writeSettings(&messages, &settings);
  if (message) fprintf(stderr, "books_folder: %s\n", message);
  releaseSettings(&settings);
  arenaRelease(&messages);
  return message ? 1 : 0;
}
