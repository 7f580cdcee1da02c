// OPDS 1.2 feeds (Atom) over the catalogue, and the Basic sign-in in front of
// them. A password checked right is remembered for a few minutes by a hash of
// the credentials, since OPDS clients send them with every request and the
// password hash is made to be slow.
#include "server/opds.h"

#include "server/answers.h"
#include "server/covers.h"
#include "server/passwords.h"
#include "server/wire.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

namespace {

// How long a digest in gRemembered stays accepted without a password check. At 300 seconds, a
// client that sends the same name and password with every request pays for the slow hash at most
// once every five minutes.
constexpr i64 kRememberSeconds = 5 * 60;

// These media types appear in the feeds' links and Content-Type. Navigation feeds link to other
// feeds, and acquisition feeds list books with their downloads.
const char kNavigation[] = "application/atom+xml;profile=opds-catalog;kind=navigation";
const char kAcquisition[] = "application/atom+xml;profile=opds-catalog;kind=acquisition";

// Guards gRemembered, which the server pool's request threads read and write at the same time.
std::mutex gRememberedLock;
std::map<std::string, i64> gRemembered;  // digest of "name:password" -> when it stops counting

// Hashes name and password together into a raw 32-byte BLAKE2b digest, so the memory is keyed by
// the pair and holds neither in plain text. The returned string is binary and serves only as a map
// key.
std::string credentialDigest(const std::string& user, const std::string& password) {
  std::string both = user + '\n' + password;
  u8 hash[32];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const u8*>(both.data()), both.size(), nullptr, 0);
  return std::string(reinterpret_cast<const char*>(hash), sizeof hash);
}

// Reads the Basic credentials and accepts them at once if their digest is remembered and
// unexpired; otherwise it runs the full checkPassword. It returns true only when the request may
// go on. On false it has already filled res with a 429 or 401 answer.
bool basicSignedIn(Store* store, const httplib::Request& req, httplib::Response& res) {
  std::string user, password;
  // Seconds, the same unit as kRememberSeconds and checkPassword's now.
  i64 now = i64(time(nullptr));
  if (parseBasicAuthorization(req.get_header_value("Authorization"), &user, &password)) {
    std::string digest = credentialDigest(user, password);
    {
      std::lock_guard<std::mutex> hold(gRememberedLock);
      auto known = gRemembered.find(digest);
      // A pair remembered at now=1000 expires at 1300. A request at 1299 passes without hashing,
      // while one at 1300 goes back through checkPassword.
      if (known != gRemembered.end() && known->second > now) return true;
    }
    // Runs outside the lock, so the slow hash holds up no other request waiting on gRemembered.
    PasswordCheck check = checkPassword(store, user, password, now);
    if (check == PasswordOk) {
      std::lock_guard<std::mutex> hold(gRememberedLock);
      // Past 1000 entries the whole memory is dropped instead of pruned, and every client then
      // pays one full check on its next request.
      if (gRemembered.size() > 1000) gRemembered.clear();
      gRemembered[digest] = now + kRememberSeconds;
      return true;
    }
    // PasswordWrong and PasswordStoreFailed fall through to the 401 below. So does a missing or
    // unparsable Authorization header.
    if (check == PasswordTooManyTries) {
      reply(res, 429, "too many wrong passwords: try again in a minute\n");
      return false;
    }
  }
  // The challenge asks the client for Basic credentials and tells it to encode them as UTF-8.
  res.set_header("WWW-Authenticate", "Basic realm=\"Vadovarede\", charset=\"UTF-8\"");
  reply(res, 401, "sign in with your name and password\n");
  return false;
}

// Converts nanoseconds since the epoch into Atom's UTC form by truncating to whole seconds. For
// example, 86400000000000 gives "1970-01-02T00:00:00Z". The 32-byte buffer holds the 20
// characters.
std::string timeText(i64 nanoseconds) {
  time_t seconds = time_t(nanoseconds / 1000000000);
  struct tm utc;
  gmtime_r(&seconds, &utc);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Opens a feed with its id, title, update time and self link, plus the start and search links
// every feed shares. The caller appends entries and the closing "</feed>". Caller-supplied strings
// are XML-escaped; kind and the constants go in as they are.
std::string feedStart(const std::string& id, const std::string& title, const std::string& self, const char* kind) {
  // Scaled to nanoseconds so one timeText serves both the current time and the books' modified
  // times.
  std::string now = timeText(i64(time(nullptr)) * 1000000000);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:opds=\"http://opds-spec.org/2010/catalog\">\n"
         "<id>urn:vadovarede:" + xmlEscape(id) + "</id>\n<title>" + xmlEscape(title) + "</title>\n"
         "<updated>" + now + "</updated>\n<author><name>Vadovarede book service</name></author>\n"
         "<link rel=\"self\" href=\"" + xmlEscape(self) + "\" type=\"" + kind + "\"/>\n"
         "<link rel=\"start\" href=\"/opds\" type=\"" + kNavigation + "\"/>\n"
         "<link rel=\"search\" href=\"/opds/search.xml\" type=\"application/opensearchdescription+xml\"/>\n";
}

// One entry pointing to another feed. The title doubles as its text content, and rel tells clients
// whether the link is a subsection or the OPDS sort by newness.
std::string navigationEntry(const std::string& id, const std::string& title, const std::string& href,
                            const char* kind, const char* rel) {
  std::string now = timeText(i64(time(nullptr)) * 1000000000);
  return "<entry><id>urn:vadovarede:" + xmlEscape(id) + "</id><title>" + xmlEscape(title) + "</title><updated>" + now +
         "</updated><content type=\"text\">" + xmlEscape(title) + "</content><link rel=\"" + rel + "\" href=\"" +
         xmlEscape(href) + "\" type=\"" + kind + "\"/></entry>\n";
}

// The name is percent-encoded once for all three paths, and opdsAnswer decodes it back through
// decodeBookName. The category appears only for books inside a folder. Both image links declare
// JPEG, and the acquisition type follows the file's extension.
std::string bookEntry(const CatalogBook& b) {
  std::string name = percentEncode(b.name);
  return "<entry><id>urn:vadovarede:book:" + b.id + "</id><title>" + xmlEscape(b.title) + "</title><updated>" +
         timeText(b.modified) + "</updated>" + (b.folder.empty() ? "" : "<category term=\"" + xmlEscape(b.folder) +
         "\" label=\"" + xmlEscape(b.folder) + "\"/>") +
         "<link rel=\"http://opds-spec.org/image\" href=\"/opds/cover/" + name + "\" type=\"image/jpeg\"/>"
         "<link rel=\"http://opds-spec.org/image/thumbnail\" href=\"/opds/thumbnail/" + name +
         "\" type=\"image/jpeg\"/>"
         "<link rel=\"http://opds-spec.org/acquisition\" href=\"/opds/file/" + name + "\" type=\"" +
         opdsMediaType(b.path) + "\"/></entry>\n";
}

std::string acquisitionFeed(const std::string& id, const std::string& title, const std::string& self,
                            const std::vector<CatalogBook>& books) {
  std::string feed = feedStart(id, title, self, kAcquisition);
  for (const CatalogBook& b : books) feed += bookEntry(b);
  return feed + "</feed>\n";
}

void sendFeed(httplib::Response& res, const std::string& feed, const char* kind) { reply(res, 200, feed, kind); }

// The cast through u8 keeps bytes above 127 inside the range tolower accepts, which makes the
// title search case-insensitive for ASCII letters.
std::string lowerAscii(std::string text) {
  for (char& c : text) c = char(tolower(u8(c)));
  return text;
}

// ---- Feeds ----

void rootFeed(httplib::Response& res) {
  // The root offers exactly two ways in: the newest books as an acquisition feed, and the folder
  // list as a navigation feed.
  std::string feed = feedStart("root", "Vadovarede library", "/opds", kNavigation);
  feed += navigationEntry("new", "Newest books", "/opds/new", kAcquisition, "http://opds-spec.org/sort/new");
  feed += navigationEntry("folders", "By folder", "/opds/folders", kNavigation, "subsection");
  sendFeed(res, feed + "</feed>\n", kNavigation);
}

void newestFeed(Catalog* catalog, httplib::Response& res) {
  std::vector<CatalogBook> books = catalogReady(catalog);
  // Newest first. stable_sort keeps catalogue order among books with equal modified times, so ties
  // come out the same on every request.
  std::stable_sort(books.begin(), books.end(),
                   [](const CatalogBook& a, const CatalogBook& b) { return a.modified > b.modified; });
  // Truncating after sorting keeps exactly the kNewestBooks most recent books, or all of them when
  // there are fewer.
  if (books.size() > kNewestBooks) books.resize(kNewestBooks);
  sendFeed(res, acquisitionFeed("new", "Newest books", "/opds/new", books), kAcquisition);
}

void foldersFeed(Catalog* catalog, httplib::Response& res) {
  std::vector<std::string> folders;
  // Collects the distinct folders in the order they first appear, with a linear search per book.
  // The empty string stands for books at the top of the library and gets its own title below.
  for (const CatalogBook& b : catalogReady(catalog))
    if (std::find(folders.begin(), folders.end(), b.folder) == folders.end()) folders.push_back(b.folder);
  std::string feed = feedStart("folders", "By folder", "/opds/folders", kNavigation);
  for (const std::string& f : folders)
    feed += navigationEntry("folder:" + f, f.empty() ? "Top of the library" : f, "/opds/folder?f=" + percentEncode(f),
                            kAcquisition, "subsection");
  sendFeed(res, feed + "</feed>\n", kNavigation);
}

void folderFeed(Catalog* catalog, const std::string& query, httplib::Response& res) {
  std::vector<std::pair<std::string, std::string>> q;
  // A query parseForm cannot read, or a folder that is not valid UTF-8, is refused before anything
  // reaches the XML.
  if (!parseForm(query, &q) || !validUtf8(formField(q, "f"))) {
    reply(res, 400, "malformed query\n");
    return;
  }
  std::string folder = formField(q, "f");
  std::vector<CatalogBook> books;
  for (const CatalogBook& b : catalogReady(catalog))
    if (b.folder == folder) books.push_back(b);
  // No ready book has this folder, so an unknown folder answers 404 instead of an empty feed.
  if (books.empty()) {
    reply(res, 404, "no such folder\n");
    return;
  }
  sendFeed(res, acquisitionFeed("folder:" + folder, folder.empty() ? "Top of the library" : folder,
                                "/opds/folder?f=" + percentEncode(folder), books),
           kAcquisition);
}

void searchFeed(Catalog* catalog, const std::string& query, httplib::Response& res) {
  std::vector<std::pair<std::string, std::string>> q;
  if (!parseForm(query, &q)) {
    reply(res, 400, "malformed query\n");
    return;
  }
  // Matching is a substring test on lowercased titles; for example, q=bat finds "Batman Returns".
  // An empty q matches every title, since find("") returns 0.
  std::string wanted = lowerAscii(formField(q, "q"));
  std::vector<CatalogBook> books;
  for (const CatalogBook& b : catalogReady(catalog))
    if (lowerAscii(b.title).find(wanted) != std::string::npos) books.push_back(b);
  sendFeed(res, acquisitionFeed("search", "Search: " + formField(q, "q"), "/opds/search?" + query, books),
           kAcquisition);
}

// The OpenSearch description that every feed's search link points to. Clients replace
// {searchTerms} with the typed words and fetch the search acquisition feed.
void searchDescription(httplib::Response& res) {
  reply(res, 200,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<OpenSearchDescription xmlns=\"http://a9.com/-/spec/opensearch/1.1/\">"
        "<ShortName>Vadovarede</ShortName><Description>Search the library by title</Description>"
        "<InputEncoding>UTF-8</InputEncoding><OutputEncoding>UTF-8</OutputEncoding>"
        "<Url type=\"" + std::string(kAcquisition) + "\" template=\"/opds/search?q={searchTerms}\"/>"
        "</OpenSearchDescription>\n",
        "application/opensearchdescription+xml");
}

}  // namespace

// Takes the text from the last dot and lowercases it, so "Vol.1/Book.CBZ" gives ".cbz". With no
// dot, rfind returns npos and std::min turns it into path.size(). substr then yields "", which
// maps to the generic type.
const char* opdsMediaType(const std::string& path) {
  std::string extension = lowerAscii(path.substr(std::min(path.size(), path.rfind('.'))));
  if (extension == ".cbz") return "application/vnd.comicbook+zip";
  if (extension == ".cbr") return "application/vnd.comicbook-rar";
  if (extension == ".cb7") return "application/x-cb7";
  if (extension == ".cbt") return "application/x-cbt";
  if (extension == ".pdf") return "application/pdf";
  return "application/octet-stream";
}

void opdsAnswer(Catalog* catalog, Store* store, const httplib::Request& req, httplib::Response& res,
                const std::vector<std::string>& p, const std::string& query) {
  // Sign-in comes before any routing, so without credentials every path under opds, known or not,
  // answers 401.
  if (!basicSignedIn(store, req, res)) return;
  // p[0] is "opds". Both "/opds" and "/opds/" reach the root feed; the second arrives from
  // segmentsOf with a trailing empty segment.
  if (p.size() == 1 || (p.size() == 2 && p[1].empty())) return rootFeed(res);
  if (p.size() == 2 && p[1] == "new") return newestFeed(catalog, res);
  if (p.size() == 2 && p[1] == "folders") return foldersFeed(catalog, res);
  if (p.size() == 2 && p[1] == "folder") return folderFeed(catalog, query, res);
  if (p.size() == 2 && p[1] == "search") return searchFeed(catalog, query, res);
  if (p.size() == 2 && p[1] == "search.xml") return searchDescription(res);
  // The third segment is the book name as bookEntry percent-encoded it, and it is decoded exactly
  // once here.
  if (p.size() == 3 && (p[1] == "cover" || p[1] == "thumbnail" || p[1] == "file")) {
    std::string name;
    if (decodeBookName(p[2], &name) != NameOk) return reply(res, 400, "not a book name\n");
    CatalogBook book;
    // A book not yet ready answers 404 like one that does not exist.
    if (!catalogFind(catalog, name, &book) || !book.ready) return reply(res, 404, "no such book\n");
    if (p[1] != "file") return sendCoverJpeg(catalog, book, p[1] == "cover" ? CoverJpegWhole : CoverJpegThumbnail, res);
    // The file is read from the library folder itself, not from the packed copies.
    return sendFile(res, catalog->library + "/" + book.path, opdsMediaType(book.path));
  }
  reply(res, 404, "not found\n");
}
