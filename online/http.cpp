// Blocking HTTPS requests on libcurl, one easy handle per call, so calls on
// different tasks share nothing. Run on the online tasks only.
#include "online/online.h"

#include "platform/platform.h"
#include "platform/task.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <unistd.h>

static constexpr char kUserAgent[] = "Vadovarede_linux";
static constexpr u32 kCookieHeaderBytes = 127;
// Where Debian keeps the system's authorities as hashed files: read beside a
// configured CA file, which alone would replace them.
static constexpr char kSystemCaFolder[] = "/etc/ssl/certs";
static constexpr HttpLimits kDefaultLimits{15, 60, u64(16) << 20};

static std::mutex limitsLock;
static HttpLimits limits = kDefaultLimits;

HttpLimits httpLimits() {
  std::lock_guard<std::mutex> hold(limitsLock);
  return limits;
}

void setHttpLimits(const HttpLimits* wanted) {
  std::lock_guard<std::mutex> hold(limitsLock);
  limits = wanted ? *wanted : kDefaultLimits;
}

static void startCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ---- One request ----

struct Request {
  CURL* curl;
  curl_slist* headers;
  char* url;      // heap
  char* cookie;   // heap header line
};

static void endRequest(Request* r) {
  curl_slist_free_all(r->headers);
  curl_easy_cleanup(r->curl);
  free(r->url);
  free(r->cookie);
}

// Address, headers, TLS and limits: everything both operations share.
static bool beginRequest(Request* r, const ServiceConfig* service, const char* path, const char* cookie) {
  *r = {};
  startCurl();
  if (!serviceConfigured(service) || !path) return false;
  r->curl = curl_easy_init();
  if (!r->curl) return false;
  HttpLimits now = httpLimits();
  r->url = formatToHeap("%s%s", service->endpoint, path);
  curl_easy_setopt(r->curl, CURLOPT_URL, r->url);
  curl_easy_setopt(r->curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(r->curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(r->curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(r->curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(r->curl, CURLOPT_CONNECTTIMEOUT, long(now.connectSeconds));
  curl_easy_setopt(r->curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(r->curl, CURLOPT_LOW_SPEED_TIME, long(now.stallSeconds));
  if (service->caFile[0]) {
    curl_easy_setopt(r->curl, CURLOPT_CAINFO, service->caFile);
    if (access(kSystemCaFolder, R_OK | X_OK) == 0) curl_easy_setopt(r->curl, CURLOPT_CAPATH, kSystemCaFolder);
  }
  // curl would add a form's Content-Type to a POST, and an Expect that waits
  // for the server before a larger body; the service asked for neither.
  r->headers = curl_slist_append(r->headers, "Content-Type:");
  r->headers = curl_slist_append(r->headers, "Expect:");
  if (cookie) {
    char line[kCookieHeaderBytes + 1];
    snprintf(line, sizeof line, "Cookie: %s", cookie);
    r->cookie = formatToHeap("%s", line);
    r->headers = curl_slist_append(r->headers, r->cookie);
  }
  curl_easy_setopt(r->curl, CURLOPT_HTTPHEADER, r->headers);
  return true;
}

static u16 statusOf(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status > 0 && status < 1000 ? u16(status) : 0;
}

// ---- In memory ----

struct BodyBuffer {
  char* bytes;  // heap
  u64 length, capacity, limit;
};

static size_t keepBody(char* data, size_t size, size_t count, void* user) {
  BodyBuffer* b = static_cast<BodyBuffer*>(user);
  u64 n = u64(size) * count;
  if (b->length + n > b->limit) return 0;  // ends the transfer: no reply of ours is this long
  if (b->length + n + 1 > b->capacity) {
    u64 grown = b->capacity ? b->capacity * 2 : 4096;
    while (grown < b->length + n + 1) grown *= 2;
    char* bytes = static_cast<char*>(realloc(b->bytes, grown));
    if (!bytes) return 0;
    b->bytes = bytes, b->capacity = grown;
  }
  memcpy(b->bytes + b->length, data, n);
  b->length += n;
  return n;
}

HttpResponse httpRequest(const ServiceConfig* service, const char* path, const char* cookie, const char* body,
                         u32 bodyLength) {
  Request r{};
  if (!beginRequest(&r, service, path, cookie)) {
    endRequest(&r);
    return {};
  }
  BodyBuffer buffer{nullptr, 0, 0, httpLimits().maxBodyBytes};
  curl_easy_setopt(r.curl, CURLOPT_WRITEFUNCTION, keepBody);
  curl_easy_setopt(r.curl, CURLOPT_WRITEDATA, &buffer);
  if (body) {
    curl_easy_setopt(r.curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bodyLength));
    curl_easy_setopt(r.curl, CURLOPT_POSTFIELDS, body);
  }
  CURLcode result = curl_easy_perform(r.curl);
  HttpResponse response{};
  if (result == CURLE_OK) {
    response.ok = 1;
    response.status = statusOf(r.curl);
    response.length = u32(buffer.length);
    response.body = buffer.bytes ? buffer.bytes : static_cast<char*>(malloc(1));
    if (!response.body) outOfMemory();
    response.body[response.length] = 0;
  } else {
    free(buffer.bytes);
  }
  endRequest(&r);
  return response;
}

void freeHttpResponse(HttpResponse* response) {
  free(response->body);
  *response = {};
}

// ---- Into a file ----

struct FileSink {
  CURL* curl;
  const char* temporaryPath;
  FILE* file;  // opened at the first byte of a 200 reply
  u64 written;
  u64 limit;  // 0: none
  bool failed;
  std::atomic<f32>* progress;
  TaskThread* task;
};

static bool openSink(FileSink* s) {
  if (!s->file) s->file = fopen(s->temporaryPath, "wb");
  return s->file != nullptr;
}

static size_t writeBody(char* data, size_t size, size_t count, void* user) {
  FileSink* s = static_cast<FileSink*>(user);
  u64 n = u64(size) * count;
  // Another status's page is never written anywhere, nor more than the
  // caller said such a file can be.
  if (statusOf(s->curl) != 200 || (s->limit && s->written + n > s->limit) || !openSink(s) ||
      fwrite(data, 1, n, s->file) != n) {
    s->failed = true;
    return 0;
  }
  s->written += n;
  if (s->progress) s->progress->store(s->progress->load(std::memory_order_relaxed) + f32(n), std::memory_order_relaxed);
  if (s->task) {
    AppEvent wake{};
    wake.type = EventTask;
    postAppEvent(wake);
  }
  return n;
}

bool httpGetToFile(const ServiceConfig* service, const char* path, const char* cookie, const char* temporaryPath,
                   const char* finalPath, std::atomic<f32>* progress, TaskThread* task, u64 maxBytes) {
  Request r{};
  if (!temporaryPath || !finalPath || !beginRequest(&r, service, path, cookie)) {
    endRequest(&r);
    return false;
  }
  FileSink sink{r.curl, temporaryPath, nullptr, 0, maxBytes, false, progress, task};
  curl_easy_setopt(r.curl, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(r.curl, CURLOPT_WRITEDATA, &sink);
  // A length told beforehand ends it before any byte; one not told, at the limit.
  if (maxBytes) curl_easy_setopt(r.curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxBytes));
  CURLcode result = curl_easy_perform(r.curl);
  bool ok = result == CURLE_OK && !sink.failed && statusOf(r.curl) == 200;
  // curl reports a body cut short of its Content-Length; checked again here
  // so a miscounting server cannot leave a short book either.
  curl_off_t declared = -1;
  curl_easy_getinfo(r.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  if (ok && declared >= 0 && u64(declared) != sink.written) ok = false;
  if (ok && !openSink(&sink)) ok = false;  // an empty reply is an empty file
  if (sink.file) {
    if (fflush(sink.file) != 0 || fsync(fileno(sink.file)) != 0) ok = false;
    if (fclose(sink.file) != 0) ok = false;
  }
  if (ok && rename(temporaryPath, finalPath) != 0) ok = false;
  if (!ok && sink.file) unlink(temporaryPath);
  endRequest(&r);
  return ok;
}
