// The client side of the online account: where the book service is (its
// configuration file), blocking HTTPS requests made on the online tasks, the
// loopback listener that receives the sign-in code from the browser, and the
// strict readers of the service's replies. The application's frame steps
// start the online tasks and collect what these return; only the
// configuration is read and the listener started on the application thread.
#pragma once

#include "base/base.h"
#include "library/library.h"

#include <atomic>
#include <thread>

struct TaskThread;

// ---- The service ----

constexpr u32 kServiceUrlBytes = 511;
constexpr u32 kEndpointBytes = kServiceUrlBytes - 32;  // room for the default sign-in page after it
constexpr u32 kClientIdBytes = 127;
constexpr u32 kCaFileBytes = 1023;

// A zero-filled record means "no service configured".
struct ServiceConfig {
  char endpoint[kEndpointBytes + 1];     // "https://HOST[:PORT]/…/", always ending in "/"
  char authorize[kServiceUrlBytes + 1];  // the sign-in page; the endpoint's "o/oauth2/v2/auth" by default
  char clientId[kClientIdBytes + 1];     // "vadovarede" by default
  char caFile[kCaFileBytes + 1];         // trusted besides the system's authorities; "" for none
};

inline bool serviceConfigured(const ServiceConfig* service) { return service->endpoint[0] != 0; }

// $XDG_CONFIG_HOME/vadovarede/service.conf (~/.config when the variable is
// unset or not absolute).
char* serviceConfigPath(Arena* arena);
// "key = value" lines, "#" comments and blank lines. Null when the file was
// read or is absent (then nothing is configured); else a message naming the
// file, the line and what is wrong, and the service stays unconfigured.
char* readServiceConfig(Arena* messages, const char* path, ServiceConfig* service);
// The endpoint of --service URL, with the defaults for everything else; null
// when it is taken, else why not.
const char* serviceFromAddress(const char* address, ServiceConfig* service);

// A book's name as one path segment: every byte but A–Z a–z 0–9 - . _ ~
// percent-encoded.
char* encodeNameForPath(Arena* arena, const char* name);
// Whether a name from the service may become a file name in the books and
// covers folders: 1 to 255 bytes of UTF-8, no "/", no control character,
// not "." or "..".
bool isSafeBookName(const char* name);

// ---- HTTP ----

// What a request brought back. Zero-filled: no response.
struct HttpResponse {
  u32 length;  // bytes of body
  char* body;  // heap, NUL-terminated after length bytes; the caller frees it
  u8 ok;       // a response arrived, whatever its status
  u16 status;
};

// The limits that keep a dead or stalled server from holding a task for
// ever. Tests shorten them.
struct HttpLimits {
  u32 connectSeconds;      // 15
  u32 stallSeconds;        // 60: below one byte a second for this long ends the transfer
  u64 maxBodyBytes;        // 16 MiB for replies kept in memory
};
HttpLimits httpLimits();
void setHttpLimits(const HttpLimits* limits);  // null restores the defaults

// A POST when body is given (exactly bodyLength bytes, no Content-Type
// added), else a GET, of path relative to the endpoint. The cookie, when
// given, is sent as "Cookie: %s" cut to 127 bytes.
HttpResponse httpRequest(const ServiceConfig* service, const char* path, const char* cookie, const char* body,
                         u32 bodyLength);
void freeHttpResponse(HttpResponse* response);
// A GET whose 200 reply is written to temporaryPath and then renamed onto
// finalPath; true when the whole body (as long as its Content-Length said)
// was stored. Otherwise the temporary file is gone and finalPath untouched.
// Each chunk adds its bytes to *progress and, with a task, wakes the
// application thread. A body longer than maxBytes (0: no limit) is cut off
// and counts as failed.
bool httpGetToFile(const ServiceConfig* service, const char* path, const char* cookie, const char* temporaryPath,
                   const char* finalPath, std::atomic<f32>* progress, TaskThread* task, u64 maxBytes = 0);

// ---- Sign-in ----

constexpr u16 kSignInPort = 8001;
constexpr u32 kListenerLifetimeMs = 10 * 60 * 1000;
constexpr u32 kListenerReceiveBytes = 2048;
constexpr u32 kSignInStateBytes = 32;

// The payload of EventSignIn: the code the browser brought back.
struct SignInRequest {
  i32 mode;     // 1; 0 when nothing is pending
  char* text;   // left empty
  char* code;   // heap, as received (still URL-encoded); whoever takes the request frees it
  u16 port;     // the listener's
};
static_assert(sizeof(SignInRequest) <= 32);

// Serves exactly one redirect from the browser on 127.0.0.1, then ends; it
// gives up after its lifetime or when stopped.
struct LoopbackListener {
  int socket;                          // listening; -1 when no port could be had
  int wake[2];                         // a byte written to wake[1] ends the wait
  u16 port;                            // kSignInPort, or the system's choice when that is taken
  char state[kSignInStateBytes + 1];   // random hex; a redirect without it is not ours
  u32 lifetimeMs;
  std::thread thread;
};

// Opens the socket and starts the listener's thread; heap, ended by
// stopLoopbackListener. On a redirect with a code and the right state it posts
// EventSignIn with a SignInRequest.
LoopbackListener* startLoopbackListener(u16 preferredPort, u32 lifetimeMs);
// Ends the wait (if it still runs), joins the thread and frees the record.
void stopLoopbackListener(LoopbackListener* listener);
// The browser's address for signing in through this listener.
char* signInAddress(Arena* arena, const ServiceConfig* service, const LoopbackListener* listener);
// What the listener does with one received request: the code (heap) when the
// request carries "code=" followed by a value, "&", and the listener's state;
// null for a cancelled or foreign one (answered with the cancel page).
char* codeFromRedirect(const char* request, const char* state);

// The pages the browser shows after the redirect.
extern const char kSignInSuccessPage[];
extern const char kSignInCancelPage[];

// ---- Requests and replies ----

// {"Port":p,"Code":"c"}, the code escaped as a JSON string.
char* signInBody(Arena* arena, u16 port, const char* code);
// {"bookmarkIndex":k,"pageIndex":v}
char* bookmarkPostBody(Arena* arena, i32 slot, i32 value);

// {"name":"…","accessToken":"…"} read strictly from its first byte into the
// account fields; false (and both empty) unless both were read whole.
bool accountFromReply(const char* body, u32 length, char userName[26], char accessToken[64]);
// The account's books, location Online. Entries after the first place that
// does not follow the list's one layout are lost, and an entry without a name
// or with a name that is not safe as a file name is left out.
Library onlineListFromReply(const char* body, u32 length);
// "[a,b,c…": true and the three values when all three were read.
bool bookmarksFromReply(const char* body, u32 length, i32 values[3]);

// ---- The online tasks ----
// Each record is the user data of one online TaskThread: the application
// thread fills it while the task is idle and reads the results once it is
// done. service points to the App's configuration, which never changes while
// the program runs.

// A copy of the signed-in account, laid out like the same fields of Settings.
struct OnlineAccount {
  char userName[26];
  char accessToken[64];
};

struct SignInTask {
  SignInRequest request;   // the code is the request's; freed when collected
  OnlineAccount result;    // both empty when the exchange failed
  const ServiceConfig* service;
};
void signInWorker(void* userData, TaskThread* task);

struct OnlineListTask {
  OnlineAccount account;
  const ServiceConfig* service;
  Library list;  // the result; its arena passes to whoever takes the list
  u8 ok;         // a list came: the service answered 200 with one
};
void onlineLibraryWorker(void* userData, TaskThread* task);

constexpr char kDownloadTemporaryName[] = "download-in-progress";

struct DownloadTask {
  char* name;  // heap, the application thread's
  OnlineAccount account;
  const ServiceConfig* service;
  std::atomic<f32> bytesReceived;  // read by the application thread while drawing
  i32 resolution;                  // 1 high, 0 low
  u8 ok;                           // "books/NAME.vmb" was stored whole
};
void downloadWorker(void* userData, TaskThread* task);

// A cover of a book that is only online: "content/NAME/cover-native" into
// the "covers/online" folder under the book's name, whole or not at all.
// Covers are small pictures; a service sending more is not believed.
constexpr u64 kOnlineCoverMaxBytes = 8ull << 20;

struct OnlineCoverTask {
  char* name;  // heap, the application thread's
  const ServiceConfig* service;
  u8 ok;  // the cover was stored whole
};
void onlineCoverWorker(void* userData, TaskThread* task);

struct BookmarkPostTask {
  char* name;  // heap, the application thread's
  i32 slot, value;
  OnlineAccount account;
  const ServiceConfig* service;
  u8 ok;  // the service took it, or told that it never will (no such book, a bad request)
};
void postWorker(void* userData, TaskThread* task);

struct BookmarkFetchTask {
  char* name;  // heap, the application thread's
  i32 values[3];
  OnlineAccount account;
  const ServiceConfig* service;
  u8 ok;  // three values were read
};
void fetchWorker(void* userData, TaskThread* task);

