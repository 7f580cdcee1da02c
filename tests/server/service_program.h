// The real vadovarede-server as the service's tests drive it: started on a
// loopback port with a library and a data folder of the test's own, stopped
// with SIGTERM, its accounts made with "user add", and a libcurl client that
// speaks TLS to it as the reader and a browser do.
#pragma once

#include "server/wire.h"
#include "tests/server/reader_list.h"
#include "tests/tools/image_files.h"

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <libpq-fe.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn so the program runs with this test process's environment.
extern char** environ;

using Clock = std::chrono::steady_clock;

// The program and the "user add" command are looked for here: VD_BUILD_DIR when it is set, else
// the current directory.
inline std::string buildDir() {
  const char* dir = getenv("VD_BUILD_DIR");
  return dir ? dir : ".";
}

// The whole file as bytes. A file that cannot be opened gives an empty string, which startServer
// relies on while it polls an output file the program has not yet written to.
inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// If the file cannot be opened, the assertion ends only this helper. The failure is still recorded
// for the test.
inline void writeText(const std::string& path, const std::vector<u8>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// A JPEG page whose colour comes from the shade and its complement, so that different shades give
// different pages. A dark block is drawn on it.
inline std::vector<u8> page(u32 w, u32 h, u8 shade) {
  Rgba image = solid(w, h, shade, u8(255 - shade), 90);
  fillRect(&image, w / 4, h / 4, w / 2, h / 2, 10, 10, 10);
  return jpegBytes(image);
}

// ---- The database ----

// The PostgreSQL database of this process's tests ("" on SQLite): every
// command the tests run is given it.
inline std::string gDatabase;

// Looks for a server binary of any installed major version. The glob result is freed even when
// nothing matches, since it starts zeroed.
inline bool postgresInstalled() {
  glob_t found{};
  bool any = glob("/usr/lib/postgresql/*/bin/postgres", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any;
}

#ifdef VD_TEST_POSTGRESQL
// Where pg_cluster.sh wrote the folder (and socket) of the cluster in use:
// the one the tests share, or a test's own.
inline std::string gClusterState = VD_PG_STATE;

// Trailing newlines written by the script are dropped. The result is empty when the state file is
// missing or blank, and freshDatabaseFor reports that case.
inline std::string clusterFolder() {
  std::string text = readText(gClusterState);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

inline std::string clusterAddress(const std::string& database) {
  return "postgresql:///" + database + "?host=" + clusterFolder() + "&user=vadovarede";
}

// Connects to the "postgres" database so that it can create or drop others. Notices such as "does
// not exist, skipping" are silenced. A failure is a non-fatal expectation and returns false.
inline bool clusterRun(const std::string& sql) {
  PGconn* c = PQconnectdb(clusterAddress("postgres").c_str());
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  PGresult* r = PQexec(c, sql.c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  EXPECT_TRUE(ok) << sql << ": " << PQerrorMessage(c);
  PQclear(r);
  PQfinish(c);
  return ok;
}

// A new empty database for one test; tests run as separate processes at once,
// so its name carries the process.
inline std::string freshDatabase(const std::string& tag) {
  // For example, tag "suite" in process 4321 gives vd_suite_4321.
  std::string name = "vd_" + tag + "_" + std::to_string(getpid());
  // A database of the same name left behind by an earlier process is dropped first. "with (force)"
  // ends its sessions.
  clusterRun("drop database if exists " + name + " with (force)");
  clusterRun("create database " + name);
  return clusterAddress(name);
}

inline void dropDatabase(const std::string& address) {
  u64 start = strlen("postgresql:///"), end = address.find('?');
  clusterRun("drop database if exists " + address.substr(start, end - start) + " with (force)");
}

// Runs the cluster script with the verb and the state file, discarding its output. A nonzero exit
// fails the calling test.
inline void cluster(const char* verb) {
  std::string command = std::string(VD_PG_SCRIPT) + " " + verb + " " + gClusterState + " >/dev/null";
  ASSERT_EQ(system(command.c_str()), 0) << command;
}
#endif

// Skips the test when this build runs on PostgreSQL and there is none;
// otherwise gives the test's database, "" for SQLite.
#define USE_DATABASE(tag, address)                                                          \
  do {                                                                                      \
    if (kPostgres && !postgresInstalled())                                                  \
      GTEST_SKIP() << "PostgreSQL's server binaries are missing (Debian package postgresql)"; \
    address = freshDatabaseFor(tag);                                                        \
  } while (0)

#ifdef VD_TEST_POSTGRESQL
inline constexpr bool kPostgres = true;
// A cluster that did not start is reported, but a database address is still returned.
inline std::string freshDatabaseFor(const std::string& tag) {
  EXPECT_FALSE(clusterFolder().empty()) << "the tests' PostgreSQL server did not start";
  return freshDatabase(tag);
}
#else
inline constexpr bool kPostgres = false;
// On SQLite the address is empty, so no --database option is passed and dropDatabase does nothing.
inline std::string freshDatabaseFor(const std::string&) { return ""; }
inline void dropDatabase(const std::string&) {}
#endif

// ---- The program ----

struct Running {
  // 0 means not running; stopServer sets it back to 0 once the process is reaped.
  pid_t pid = 0;
  // Stays 0 until the program's "listening on" line is seen.
  u32 port = 0;
  // Path of the file that receives the program's stderr.
  std::string log;
};

// The program on dir/library and dir/<data> (on the tests' database when
// there is one); `extra` options follow the usual ones.
inline Running startServer(const std::string& dir, const std::string& tag, std::vector<std::string> extra = {},
                           const std::string& data = "data") {
  Running r;
  std::string program = buildDir() + "/vadovarede-server";
  std::string out = dir + "/" + tag + ".out";
  r.log = dir + "/" + tag + ".err";
  // Port 0 lets the system pick a free port, which the program then prints on stdout.
  std::vector<std::string> args = {program,    "serve",            "--library",      dir + "/library",
                                   "--data",   dir + "/" + data, "--listen",       "127.0.0.1:0",
                                   "--effort", "1",                "--read-timeout", "2"};
  if (!gDatabase.empty()) args.insert(args.end(), {"--database", gDatabase});
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must outlive posix_spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // stdout goes to <tag>.out, which is polled for the port, and stderr to <tag>.err. Both are
  // truncated on each start.
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, 2, r.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A failed spawn is only an expectation, so the loop below then waits out its full minute and
  // the port stays 0.
  EXPECT_EQ(posix_spawn(&r.pid, program.c_str(), &files, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&files);
  const std::string listening = "listening on https://127.0.0.1:";
  // Re-reads the whole output every 50 ms for up to 60 s. strtoul stops at the first non-digit, so
  // "...127.0.0.1:40123\n" gives 40123.
  for (auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until && !r.port;) {
    std::string text = readText(out);
    u64 at = text.find(listening);
    if (at != std::string::npos)
      r.port = u32(strtoul(text.c_str() + at + listening.size(), nullptr, 10));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // On timeout the port is 0 and the program's stderr is shown.
  EXPECT_NE(r.port, 0u) << readText(r.log);
  return r;
}

// SIGTERM, and the exit status (-1 when it did not end within a minute).
inline int stopServer(Running* r) {
  // Nothing to stop: -1, the same as a stop that took too long.
  if (!r->pid) return -1;
  kill(r->pid, SIGTERM);
  int status = 0;
  for (auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;) {
    if (waitpid(r->pid, &status, WNOHANG) == r->pid) {
      r->pid = 0;
      // Death by a signal maps to 128 plus the signal number, as shells do. SIGTERM (15) gives
      // 143, so an expected 0 needs a clean exit.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // After a minute the process is killed and reaped so that no zombie is left.
  kill(r->pid, SIGKILL);
  waitpid(r->pid, &status, 0);
  r->pid = 0;
  return -1;
}

// The password goes to the command's stdin followed by a newline. The name is single-quoted for
// the shell. The result is pclose's wait status, so 0 means exit 0, and -1 means popen failed.
inline int addUser(const std::string& dir, const std::string& name, const std::string& password) {
  std::string command = buildDir() + "/vadovarede-server user add '" + name + "' --data " + dir + "/data";
  if (!gDatabase.empty()) command += " --database '" + gDatabase + "'";
  FILE* pipe = popen(command.c_str(), "w");
  if (!pipe) return -1;
  fprintf(pipe, "%s\n", password.c_str());
  return pclose(pipe);
}

// ---- The client ----

struct Answer {
  // Stays 0 when the transfer failed, for example when a sink aborted it.
  long status = 0;
  std::string body, location, contentType;
  // -1 unless curl learned the body's length.
  curl_off_t length = -1;
};

// Returning the full size lets curl go on. A sink returning less makes curl abort the transfer.
inline size_t collectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Answer*>(user)->body.append(data, size * count);
  return size * count;
}

// Called once per header line, the status line included. The name before the first colon is
// lowercased. The value after it loses leading spaces and trailing CR/LF, so "Location: /x\r\n"
// gives "/x". A line with no colon yields an empty value and matches nothing.
inline size_t collectHeader(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  Answer* a = static_cast<Answer*>(user);
  std::string lower = line.substr(0, line.find(':'));
  for (char& c : lower) c = char(tolower(u8(c)));
  std::string value = line.find(':') == std::string::npos ? "" : line.substr(line.find(':') + 1);
  while (!value.empty() && (value[0] == ' ')) value.erase(0, 1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
  if (lower == "location") a->location = value;
  if (lower == "content-type") a->contentType = value;
  return size * count;
}

// The text between a prefix and a suffix that make up the whole, when it is
// first..last characters of the URL-safe alphabet; else empty.
inline std::string between(const std::string& text, const std::string& prefix, const std::string& suffix, u64 first,
                           u64 last) {
  // Empty unless the text starts with the prefix and ends with the suffix, with room for both.
  if (text.size() < prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
    return "";
  std::string middle = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  bool alphabet =
      middle.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
  // The middle must also be first..last characters long. With first 20, a three-character token
  // gives "".
  return alphabet && middle.size() >= first && middle.size() <= last ? middle : "";
}

struct Request {
  std::string method = "GET", path, cookie, body, user, password;
  curl_write_callback sink = nullptr;  // instead of collecting the body
  void* sinkUser = nullptr;
};

struct Client {
  u32 port;
  std::string ca;

  // Uses a new easy handle for each call, so no connection is reused between requests.
  Answer call(const Request& q) const {
    Answer a;
    CURL* curl = curl_easy_init();
    std::string url = "https://127.0.0.1:" + std::to_string(port) + "/" + q.path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // Sends the path without curl resolving dot segments in it.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // A given sink replaces body collection and receives sinkUser instead of the Answer.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, q.sink ? q.sink : collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, q.sink ? q.sinkUser : &a);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &a);
    if (!q.cookie.empty()) curl_easy_setopt(curl, CURLOPT_COOKIE, q.cookie.c_str());
    if (!q.user.empty()) {
      curl_easy_setopt(curl, CURLOPT_USERNAME, q.user.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, q.password.c_str());
    }
    // Only "POST" sends a body; any other method string is sent as curl's default GET.
    if (q.method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, q.body.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(q.body.size()));
    }
    // An empty "Expect:" header stops curl from waiting for a 100 Continue before sending a larger
    // body, such as the 5000-byte one in the tests.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Status and length are read only after a successful transfer. A failure leaves them at 0 and
    // -1.
    if (curl_easy_perform(curl) == CURLE_OK) {
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &a.length);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return a;
  }
  // The token travels as the access_token cookie, as in the reader.
  Answer get(const std::string& path, const std::string& token = "") const {
    Request q;
    q.path = path;
    if (!token.empty()) q.cookie = "access_token=" + token;
    return call(q);
  }
  Answer post(const std::string& path, const std::string& body, const std::string& token = "") const {
    Request q;
    q.method = "POST", q.path = path, q.body = body;
    if (!token.empty()) q.cookie = "access_token=" + token;
    return call(q);
  }

  // The browser's part and the reader's part of signing in; the code on the way.
  std::string codeFor(const std::string& name, const std::string& password, long* status = nullptr) const {
    Answer a = post("o/oauth2/v2/auth", "username=" + percentEncode(name) + "&password=" + percentEncode(password) +
                                            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A8001&state=st&scope=openid");
    // The status is given even when no code comes back, for example 401 or 429.
    if (status) *status = a.status;
    // A code is taken only from exactly that redirect, with 1 to 200 URL-safe characters; anything
    // else gives "".
    return between(a.location, "http://127.0.0.1:8001/?code=", "&state=st&scope=openid", 1, 200);
  }
  std::string signIn(const std::string& name, const std::string& password) const {
    std::string code = codeFor(name, password);
    // The reader's part: it redeems the code for the same port 8001 as the redirect.
    Answer a = post("signin-google-code-desktop", "{\"Port\":8001,\"Code\":\"" + code + "\"}");
    // The token must sit in a reply of exactly this form and be 20 to 63 characters long;
    // otherwise the result is "".
    return a.status == 200 ? between(a.body, "{\"name\":\"" + name + "\",\"accessToken\":\"", "\"}", 20, 63) : "";
  }
};

// readerParse sizes its result by the count of '}' and leaves default entries after a failure.
// Keeping only named entries leaves those parsed in full.
inline std::vector<ReaderEntry> named(const std::vector<ReaderEntry>& entries) {
  std::vector<ReaderEntry> out;
  for (const ReaderEntry& e : entries)
    if (!e.name.empty()) out.push_back(e);
  return out;
}

// The list once it holds `count` books, or whatever it holds when the time runs out.
inline std::vector<ReaderEntry> listWhenPacked(const Client& c, const std::string& token, u64 count) {
  std::vector<ReaderEntry> books;
  for (auto until = Clock::now() + std::chrono::seconds(240); Clock::now() < until;) {
    books = named(readerParse(c.get("my-library-list", token).body));
    // Only an exact count stops the polling, so too many books keeps it going as well as too few.
    if (books.size() == count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return books;
}

// File name to modification time in nanoseconds: 5 s and 7 ns gives 5000000007. A missing folder
// gives an empty map.
inline std::map<std::string, i64> modifiedTimes(const std::string& folder) {
  std::map<std::string, i64> times;
  DIR* dir = opendir(folder.c_str());
  while (dirent* e = dir ? readdir(dir) : nullptr) {
    struct stat s;
    // Names starting with '.' are skipped, which includes "." and "..".
    if (e->d_name[0] != '.' && stat((folder + "/" + e->d_name).c_str(), &s) == 0)
      times[e->d_name] = i64(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
  }
  if (dir) closedir(dir);
  return times;
}
