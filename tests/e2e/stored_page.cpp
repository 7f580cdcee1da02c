// Prints the page a bookmarks database holds for one book, or "none" when it
// has no row (or no database is there). Opened read-only: looking changes nothing.
#include "library/bookmarks.h"

#include <cstdio>
#include <sqlite3.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: stored_page <bookmarksdb> <book name>\n");
    return 2;
  }
  BookmarkStore store{};
  if (sqlite3_open_v2(argv[1], &store.database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) closeBookmarkStore(&store);
  StoredPosition stored = readStoredPosition(store, argv[2], 0);
  if (stored.found) printf("%d\n", stored.pageIndex);
  else printf("none\n");
  closeBookmarkStore(&store);
  return 0;
}
