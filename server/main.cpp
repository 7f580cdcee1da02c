// vadovarede-server: the book service's command line. "serve" runs the
// service; "user add|remove|list" keep its accounts.
#include "server/service.h"
#include "server/store.h"
#include "server/wire.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

static const char kUsage[] =
    "usage: vadovarede-server serve --library DIR [--data DIR] [--listen HOST:PORT]\n"
    "                               [--cert FILE --key FILE] [--database URL] [--packed DIR]\n"
    "       vadovarede-server user add NAME [--data DIR] [--database URL]\n"
    "       vadovarede-server user remove NAME [--data DIR] [--database URL]\n"
    "       vadovarede-server user list [--data DIR] [--database URL]\n"
    "  --library DIR     the books served: every .vmb, .cbz, .cbr, .cb7, .cbt and .pdf\n"
    "                    below it\n"
    "  --data DIR        accounts, bookmarks, packed books and certificates\n"
    "                    (default $XDG_DATA_HOME/vadovarede-server)\n"
    "  --listen H:P      address to listen on (default 127.0.0.1:8443; [::1]:8443 for IPv6;\n"
    "                    port 0 takes any free port)\n"
    "  --cert, --key     a certificate and its key in PEM; without them the service\n"
    "                    makes its own certificate authority in the data folder\n"
    "  --database URL    a PostgreSQL database (postgresql://USER@HOST/NAME) for accounts,\n"
    "                    bookmarks and what is packed, shared by every instance given it\n"
    "                    (default: SQLite, service.db in the data folder)\n"
    "  --packed DIR      the packed books; instances sharing a database share it too\n"
    "                    (default: packs in the data folder)\n"
    "  --lease S         seconds a packing instance holds a book without renewing (default 60)\n"
    "  --effort N        JPEG XL effort of the packer, 1..9 (default 7)\n"
    "  --pack-threads N  pages packed at once (default: one per core)\n"
    "  --read-timeout S  seconds a request may take to arrive (default 10)\n"
    "user add reads the password from the terminal, or one line of standard input.\n";

// $XDG_DATA_HOME/vadovarede-server, or ~/.local/share/vadovarede-server.
static std::string defaultDataFolder() {
  const char* xdg = getenv("XDG_DATA_HOME");
  const char* home = getenv("HOME");
  std::string base = xdg && xdg[0] == '/' ? xdg : std::string(home ? home : ".") + "/.local/share";
  return base + "/vadovarede-server";
}

static void makeFolders(const std::string& path) {
  for (u64 slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0755);
  mkdir(path.c_str(), 0700);
}

static bool parseCount(const char* text, u32 low, u32 high, u32* out) {
  char* end = nullptr;
  unsigned long value = text ? strtoul(text, &end, 10) : 0;
  if (!text || end == text || *end || value < low || value > high) return false;
  *out = u32(value);
  return true;
}

static bool parseListen(const std::string& text, ServiceOptions* o) {
  u64 colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  o->host = host;
  return parseCount(text.c_str() + colon + 1, 0, 65535, &o->port);
}

// The password, without echo from a terminal (asked twice when adding), or one line of standard input.
static bool readPassword(std::string* password) {
  bool terminal = isatty(0);
  auto line = [&](const char* prompt, std::string* out) {
    if (terminal) fputs(prompt, stderr);
    termios saved{}, quiet{};
    if (terminal && tcgetattr(0, &saved) == 0) {
      quiet = saved;
      quiet.c_lflag &= ~tcflag_t(ECHO);
      tcsetattr(0, TCSAFLUSH, &quiet);
    }
    char buffer[1100];
    bool got = fgets(buffer, sizeof buffer, stdin) != nullptr;
    if (terminal) tcsetattr(0, TCSAFLUSH, &saved), fputs("\n", stderr);
    if (!got) return false;
    buffer[strcspn(buffer, "\r\n")] = 0;
    *out = buffer;
    return true;
  };
  std::string again;
  if (!line("Password: ", password)) return false;
  if (terminal && (!line("Once more: ", &again) || again != *password)) {
    fprintf(stderr, "vadovarede-server: the two passwords differ\n");
    return false;
  }
  if (password->empty() || password->size() > 1024) {
    fprintf(stderr, "vadovarede-server: a password has 1 to 1024 bytes\n");
    return false;
  }
  return true;
}

static int userCommand(const std::string& verb, const std::string& name, const std::string& data,
                       const std::string& database) {
  if (database.empty()) makeFolders(data);
  Store store{};
  std::string error;
  if (!storeOpen(&store, database.empty() ? data + "/service.db" : database, &error)) {
    fprintf(stderr, "vadovarede-server: %s\n", error.c_str());
    return 1;
  }
  int status = 0;
  if (verb == "list") {
    std::vector<std::string> names;
    if (!storeListUsers(&store, &names)) status = 1;
    for (const std::string& n : names) printf("%s\n", n.c_str());
  } else if (verb == "add") {
    std::string password;
    if (!userNameAllowed(name)) {
      fprintf(stderr, "vadovarede-server: a name has 1 to 25 bytes of UTF-8, without control characters, quotes,\n"
                      "backslashes or colons\n");
      status = 2;
    } else if (!readPassword(&password)) {
      status = 1;
    } else {
      StoreResult r = storeAddUser(&store, name, password);
      if (r == StoreExists) fprintf(stderr, "vadovarede-server: there is already a user %s\n", name.c_str());
      if (r == StoreFailed) fprintf(stderr, "vadovarede-server: cannot store the user: %s\n", storeError(&store).c_str());
      status = r == StoreOk ? 0 : 1;
    }
  } else {
    StoreResult r = storeRemoveUser(&store, name);
    if (r == StoreNotFound) fprintf(stderr, "vadovarede-server: there is no user %s\n", name.c_str());
    if (r == StoreFailed) fprintf(stderr, "vadovarede-server: cannot remove the user: %s\n", storeError(&store).c_str());
    status = r == StoreOk ? 0 : 1;
  }
  storeClose(&store);
  return status;
}

int main(int argc, char** argv) {
  std::vector<std::string> words;
  ServiceOptions o{};
  o.host = "127.0.0.1";
  o.port = 8443;
  bool usable = true;
  for (int i = 1; i < argc && usable; ++i) {
    std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool takes = a.size() > 2 && a.compare(0, 2, "--") == 0;
    if (takes && !value) usable = false;
    else if (a == "--library") o.library = value, ++i;
    else if (a == "--data") o.data = value, ++i;
    else if (a == "--listen") usable = parseListen(value, &o), ++i;
    else if (a == "--cert") o.cert = value, ++i;
    else if (a == "--key") o.key = value, ++i;
    else if (a == "--database") o.database = value, ++i;
    else if (a == "--packed") o.packed = value, ++i;
    else if (a == "--lease") usable = parseCount(value, 2, 86400, &o.leaseSeconds), ++i;
    else if (a == "--effort") usable = parseCount(value, 1, 9, &o.effort), ++i;
    else if (a == "--pack-threads") usable = parseCount(value, 1, 256, &o.packThreads), ++i;
    else if (a == "--read-timeout") usable = parseCount(value, 1, 3600, &o.readTimeoutSeconds), ++i;
    else if (takes) usable = false;
    else words.push_back(a);
  }
  if (o.data.empty()) o.data = defaultDataFolder();
  bool serving = usable && words.size() == 1 && words[0] == "serve" && !o.library.empty() &&
                 o.cert.empty() == o.key.empty();
  bool user = usable && words.size() >= 2 && words[0] == "user" &&
              ((words[1] == "list" && words.size() == 2) ||
               ((words[1] == "add" || words[1] == "remove") && words.size() == 3));
  if (!serving && !user) {
    fputs(kUsage, stderr);
    return 2;
  }
  if (!o.database.empty() && !isPostgresAddress(o.database)) {
    fprintf(stderr, "vadovarede-server: --database takes a postgresql:// address\n");
    return 2;
  }
  if (user) return userCommand(words[1], words.size() == 3 ? words[2] : "", o.data, o.database);
  makeFolders(o.data);
  return serve(o);
}
