// Load on the book service over loopback, bounded in count and time: N
// clients, each on its own kept-alive connection, mixing the list, bookmark
// reads and writes and cover requests for S seconds; then D parallel
// downloads of one book. Prints requests per second, p50/p99 latency and the
// download rate. bench/server_load.sh starts the service and reads its memory.
//   server_load load PORT CA TOKEN BOOK BIG CLIENTS SECONDS DOWNLOADS
//   server_load make-big PATH MEGABYTES   (a container of that size: one noise page repeated)
#include "bench/bench.h"
#include "tools/pack.h"
#include "tools/vmbwrite.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

// libcurl write callback: adds the chunk's size to the u64 behind `user` and returns the full
// count, since returning less would make libcurl abort the transfer.
static size_t discard(char*, size_t size, size_t count, void* user) {
  *static_cast<u64*>(user) += size * count;
  return size * count;
}

// Shared by every thread: the strings are set before any thread starts and only read after;
// latencies are appended under `lock` once per client; failures is atomic because each request may
// bump it.
struct Shared {
  std::string base, ca, cookie, book, big;
  std::mutex lock;
  std::vector<f64> latencies;  // milliseconds
  std::atomic<u64> failures{0};
};

// One easy handle is reused for every request, which keeps the connection alive. The request kind
// cycles through n % 4 starting at the client's index, so client 0 starts with the list and client
// 2 with a bookmark write.
static void client(Shared* s, u32 index, Clock::time_point until) {
  CURL* curl = curl_easy_init();
  u64 bytes = 0;
  std::vector<f64> mine;
  curl_easy_setopt(curl, CURLOPT_CAINFO, s->ca.c_str());
  curl_easy_setopt(curl, CURLOPT_COOKIE, s->cookie.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // Entries 1 and 2 are the same URL: kind 1 reads the bookmarks with GET, kind 2 writes them with
  // POST.
  const std::string paths[] = {"my-library-list", "bookmarks/" + s->book, "bookmarks/" + s->book,
                               "content/" + s->book + "/cover-native"};
  char body[96];
  for (u32 n = index; Clock::now() < until; ++n) {
    u32 kind = n % 4;
    std::string url = s->base + paths[kind];
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (kind == 2) {
      // For example n = 53 posts bookmarkIndex 2 and pageIndex 6.
      snprintf(body, sizeof body, "{\"bookmarkIndex\":%u,\"pageIndex\":%u}", n % 3, (n % 50) * 2);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
    } else {
      // Needed because the same handle may still carry the previous POST's fields.
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    auto start = Clock::now();
    long status = 0;
    // Status stays 0 when the transfer fails, so transport errors also count as failures; the
    // latency is recorded either way.
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    mine.push_back(std::chrono::duration<f64, std::milli>(Clock::now() - start).count());
    if (status != 200) ++s->failures;
  }
  curl_easy_cleanup(curl);
  // Merged once at the end, so the lock is taken once per client rather than once per request.
  std::lock_guard<std::mutex> hold(s->lock);
  s->latencies.insert(s->latencies.end(), mine.begin(), mine.end());
}

// Fetches the big book's high download on its own handle, counting received bytes through discard;
// ok is true only if the transfer succeeded and the status was 200.
static void download(Shared* s, u64* bytes, bool* ok) {
  CURL* curl = curl_easy_init();
  std::string url = s->base + "content/" + s->big + "/download/high";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, s->ca.c_str());
  curl_easy_setopt(curl, CURLOPT_COOKIE, s->cookie.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, bytes);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 600L);
  long status = 0;
  *ok = curl_easy_perform(curl) == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
        status == 200;
  curl_easy_cleanup(curl);
}

// Takes the values by value, so sorting leaves the caller's vector unchanged. The index is floor(p
// x n) clamped to n - 1: 200 values at 0.99 give index 198, 3 values at 0.5 give index 1; empty
// input gives 0.
static f64 percentile(std::vector<f64> values, f64 p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(p * f64(values.size())))];
}

static int load(char** argv) {
  Shared s;
  s.base = std::string("https://127.0.0.1:") + argv[2] + "/";
  s.ca = argv[3];
  s.cookie = std::string("access_token=") + argv[4];
  s.book = argv[5], s.big = argv[6];
  u32 clients = u32(atoi(argv[7])), seconds = u32(atoi(argv[8])), downloads = u32(atoi(argv[9]));
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // 1. Mixed requests.
  auto start = Clock::now(), until = start + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (u32 i = 0; i < clients; ++i) threads.emplace_back(client, &s, i, until);
  for (std::thread& t : threads) t.join();
  f64 elapsed = std::chrono::duration<f64>(Clock::now() - start).count();
  printf("%u clients for %.1f s: %zu requests, %.0f per second, p50 %.1f ms, p99 %.1f ms, %llu not 200\n", clients,
         elapsed, s.latencies.size(), f64(s.latencies.size()) / elapsed, percentile(s.latencies, 0.5),
         percentile(s.latencies, 0.99), static_cast<unsigned long long>(s.failures.load()));
  // 2. Parallel downloads.
  threads.clear();
  std::vector<u64> bytes(downloads, 0);
  // char rather than bool, because std::vector<bool> packs bits and concurrent writes to different
  // elements would then touch shared storage.
  std::vector<char> ok(downloads, 0);
  start = Clock::now();
  for (u32 i = 0; i < downloads; ++i)
    threads.emplace_back([&, i] {
      bool done = false;
      download(&s, &bytes[i], &done);
      ok[i] = done;
    });
  for (std::thread& t : threads) t.join();
  elapsed = std::chrono::duration<f64>(Clock::now() - start).count();
  u64 total = 0, complete = 0;
  // The total also counts bytes from downloads that did not complete.
  for (u32 i = 0; i < downloads; ++i) total += bytes[i], complete += ok[i] ? 1 : 0;
  printf("%u parallel downloads: %llu complete, %.0f MB in %.1f s, %.0f MB/s\n", downloads,
         static_cast<unsigned long long>(complete), f64(total) / 1e6, elapsed, f64(total) / 1e6 / elapsed);
  curl_global_cleanup();
  // The exit status reflects only the downloads; failed requests in the mixed phase are printed
  // but do not change it.
  return complete == downloads ? 0 : 1;
}

// A container of about `megabytes`: one page of noise (which does not
// compress), repeated; its low resolution is quick to pack.
static int makeBig(const char* path, u32 megabytes) {
  // The noise comes from a linear congruential generator seeded with 12345, each byte being the
  // top byte of the state.
  const u32 w = 1800, h = 1800;
  std::vector<u8> noise(u64(w) * h * 3);
  u32 state = 12345;
  for (u8& b : noise) state = state * 1664525u + 1013904223u, b = u8(state >> 24);
  BookToWrite book{};
  book.title = "Big";
  PackedPage page{{255, 255, 255, 255}, 1, {}};
  page.layers[0].kind = LayerPlainColour;
  page.layers[0].image = encodeJxl(noise.data(), w, h, 3, 0, 1);
  u64 pageBytes = page.layers[0].image.size();
  book.pages = {page};
  // Pages needed to reach the size, at least one: 100 MB with a 5 MB page gives 20. Only one
  // packed page is listed while pageCount carries the count.
  book.pageCount = u32(std::max<u64>(1, u64(megabytes) * 1000000 / pageBytes));
  // Cover and atlas are both encoded from the same 64 x 96 RGBA buffer filled with 200.
  std::vector<u8> cover(u64(64) * 96 * 4, 200);
  book.cover = encodeJxl(cover.data(), 64, 96, 4, 1, 1);
  book.atlas = encodeJxl(cover.data(), 64, 96, 4, 1, 1);
  bool ok = vmbWriteBook(path, book);
  printf("%s: %u pages of %.1f MB\n", path, book.pageCount, f64(pageBytes) / 1e6);
  return ok ? 0 : 1;
}

// Dispatches on the exact argument count; anything else prints the usage and exits with 2.
int main(int argc, char** argv) {
  if (argc == 10 && strcmp(argv[1], "load") == 0) return load(argv);
  if (argc == 4 && strcmp(argv[1], "make-big") == 0) return makeBig(argv[2], u32(atoi(argv[3])));
  fprintf(stderr, "usage: server_load load PORT CA TOKEN BOOK BIG CLIENTS SECONDS DOWNLOADS\n"
                  "       server_load make-big PATH MEGABYTES\n");
  return 2;
}
