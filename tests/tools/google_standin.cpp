// A stand-in for Google's OAuth 2.0 endpoints and the Drive v3 REST
// interface, on loopback, for tests, the demo and the upload benchmark.
//
//   google_standin --state-dir DIR [--host ADDRESS] [--port N] [options]
//
// It listens on ADDRESS (127.0.0.1, or ::1 say).
// It writes DIR/port once it listens (and prints the port), and rewrites
// DIR/record.json after every request it handled: the authorisations, token
// grants, folders, files (name, parents, size, MD5), permissions and the
// requests themselves. Options (faults fire once, on the K-th data-carrying
// upload request, counted from 1 over the whole run):
//
//   --client-id ID --client-secret S   the OAuth client (kp-client-id / kp-client-secret)
//   --auth-mode normal|deny|wrong-state|error-page
//                                      how the authorisation endpoint redirects; error-page:
//                                      it shows an error page and never redirects, as for a
//                                      domain whose policy blocks the app
//   --drive-unticked N                 the user leaves Drive unticked on the first N consent
//                                      screens: those tokens grant no Drive access
//   --client-auth any|basic|form       how the token endpoint wants the client to log in
//   --access-token T / --refresh-token R   tokens that are valid from the start
//   --expire-refresh-tokens            the refresh tokens given with --refresh-token have
//                                      expired: renewing with them is invalid_grant
//   --foreign-refresh-token R          a refresh token Google issued to another OAuth client:
//                                      renewing with it is unauthorized_client
//   --driveless-refresh-token R        a refresh token of a consent that left Drive unticked
//   --token-lifetime SECONDS           expires_in of issued access tokens (3599)
//   --expire-after N                   after N authorised Drive requests every access
//                                      token handed out so far is refused with 401
//   --refuse-issued-tokens             access tokens from the token endpoint are refused
//                                      with 401 from the start (a clock far off, say)
//   --chunk-status K=CODE[:REASON]     answer the K-th chunk with CODE, keeping nothing
//   --chunk-drop K[=BYTES]             keep BYTES of the K-th chunk (by default the whole
//                                      256 KiB units of its first half), then cut the
//                                      connection
//   --chunk-delay K=MS                 answer the K-th chunk MS milliseconds late
//   --expire-session K[=CODE]          the session of the K-th chunk expires before it
//                                      arrives: it is forgotten and the chunk answered
//                                      CODE (404, or 410)
//   --folder-status CODE               answer folder creation with CODE
//   --seed-folder NAME                 a folder of this name, made a moment before the run
//                                      (as a failed run before it left it)
//   --clock-offset SECONDS             Google's clock runs SECONDS ahead of this machine's
//                                      (negative: behind); it stamps createdTime
//   --fault WHAT:K=CODE[:REASON][+made] answer the K-th request of WHAT (folder: a folder
//   --fault WHAT:K=drop                creation; start: an upload start; permission: a
//                                      permissions.create) with CODE, or cut its
//                                      connection; "+made" and "drop" first do what was
//                                      asked, as a server that fails after the fact
//   --permission-status CODE[:REASON]  answer permissions.create with CODE (and REASON)
//   --wrong-md5                        report a wrong md5Checksum for finished files
//   --store-content                    keep uploaded bytes in DIR/files/<ID>
//   --no-web-view-link                 resources come without a webViewLink
//   --web-view-link TEXT               resources come with TEXT as their webViewLink
//   --fault-message TEXT               the message of the failures --fault and
//                                      --chunk-status play ("Injected failure")
//   --client-type installed|web        the kind of OAuth client (installed): an installed
//                                      client may be redirected to any port of a loopback
//                                      http address, a web client only to a registered one
//   --redirect-uri URI                 a registered redirect address (repeatable; an
//                                      installed client has "http://localhost")
//   --flood KIND[=BYTES]               answer every request of KIND with an endless body
//                                      (or one of BYTES bytes) instead; KIND is token,
//                                      folder (a folder creation), search, start (an
//                                      upload start), permission, query (a status query
//                                      of a session) or chunk (after its bytes are taken)
//   --drip KIND                        ... with a body of two bytes a second for a minute
//   --header-flood KIND                ... with some 450 KB of header lines
//   --session-base URL                 upload sessions are named on this server
//                                      ("http://host:port", where {PORT} is the
//                                      stand-in's own) instead of the one asked
//
// As Google does, a web client gets a refresh token on its first consent
// only, unless it asks for consent again (prompt=consent); an installed
// client gets one every time. A chunk answered with a 4xx other than a
// rate limit ends its upload session. Errors carry Google's own messages
// for the reasons it uses them with.
//
// DIR/credentials.json is the client's file as Google's console hands it out.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

// Used in two places in handleChunk: a chunk that does not reach the end of the file must be a
// multiple of this, and a dropped chunk keeps by default a whole number of these units, so the
// client can resume at a valid offset.
constexpr std::int64_t kQuantum = 256 * 1024;  // Drive keeps whole 256 KiB units

// A failure the stand-in plays once, on the K-th request of a kind.
struct Fault {
  // Not used when drop is set, because the connection is then cut before an answer goes out.
  int status = 0;
  std::string reason;
  bool made = false;  // the request takes effect before it fails
  bool drop = false;  // ... and its connection is cut instead of answered
};

struct Options {
  std::string stateDir;
  std::string host = "127.0.0.1";
  int port = 0;
  std::string clientId = "kp-client-id";
  std::string clientSecret = "kp-client-secret";
  std::string authMode = "normal";
  std::string clientAuth = "any";
  std::vector<std::string> accessTokens;
  std::vector<std::string> refreshTokens;
  bool expireRefreshTokens = false;
  std::vector<std::string> foreignRefreshTokens;
  std::vector<std::string> drivelessRefreshTokens;
  int driveUnticked = 0;
  std::int64_t tokenLifetime = 3599;
  std::int64_t expireAfter = -1;
  bool refuseIssuedTokens = false;
  std::map<int, std::pair<int, std::string>> chunkStatus;
  int chunkDrop = -1;
  std::int64_t chunkDropKeep = -1;
  std::map<int, int> chunkDelay;
  std::map<int, int> sessionExpiry;
  int folderStatus = 0;
  std::vector<std::string> seedFolders;
  int clockOffset = 0;
  int permissionStatus = 0;
  std::string permissionReason;
  std::map<std::string, std::map<int, Fault>> faults;
  bool wrongMd5 = false;
  bool storeContent = false;
  bool webViewLink = true;
  std::string webViewLinkText;
  std::string faultMessage = "Injected failure";
  std::string clientType = "installed";
  std::vector<std::string> redirectUris;
  std::string sessionBase;
  std::map<std::string, std::int64_t> floods;  // kind -> bytes, -1 without end
  std::set<std::string> drips;
  std::set<std::string> headerFloods;
};

// Written by parseArguments and main before the server starts to listen and just read afterwards,
// which is why the handlers use it without a lock. A setting changed while requests run would need
// stateMutex.
Options options;

// ---- small helpers ---------------------------------------------------------

std::string base64Url(const unsigned char* data, std::size_t size) {
  // The URL-safe alphabet, and no '=' padding at the end, is the form in which a PKCE S256
  // challenge is written. Bits collect in value and leave six at a time. One byte 0xFF gives 63,
  // '_', with two bits left; these are shifted up to 48, 'w', so the result is "_w".
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    value = (value << 8) | data[i];
    bits += 8;
    while (bits >= 6) {
      out.push_back(kAlphabet[(value >> (bits - 6)) & 63]);
      bits -= 6;
    }
  }
  if (bits > 0) {
    out.push_back(kAlphabet[(value << (6 - bits)) & 63]);
  }
  return out;
}

std::string decodeBase64(const std::string& text) {
  // Takes both the standard and the URL-safe alphabet. "TWE=" runs as follows: T and W make 12
  // bits, of which the top eight are 77, 'M'; E brings the four left over to ten, giving 97, 'a';
  // the last two bits are dropped.
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= 'A' && c <= 'Z')
      digit = c - 'A';
    else if (c >= 'a' && c <= 'z')
      digit = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      digit = c - '0' + 52;
    else if (c == '+' || c == '-')
      digit = 62;
    else if (c == '/' || c == '_')
      digit = 63;
    // Skips '=' padding, line breaks and other characters outside the alphabets instead of failing
    // on them.
    if (digit < 0) continue;
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      out.push_back(static_cast<char>((value >> (bits - 8)) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

std::string sha256Url(const std::string& text) {
  // A SHA-256 digest has 32 bytes, so the text has 43 characters: 42 full groups of six bits and
  // one for the remaining four. handleToken compares it directly with the challenge sent to the
  // authorisation endpoint.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return base64Url(digest, length);
}

std::string hex(const unsigned char* data, unsigned int size) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 15]);
  }
  return out;
}

std::string md5Hex(EVP_MD_CTX* context) {
  // Finalising ends a digest context, so the work is done on a copy and the caller's running
  // checksum stays usable.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  EVP_MD_CTX_copy_ex(copy, context);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(copy, digest, &length);
  EVP_MD_CTX_free(copy);
  return hex(digest, length);
}

// Header names go out in lower case, as Google's servers send them over
// HTTP/2: a client must not depend on their spelling.
void reply(httplib::Response& res, const std::string& body, const std::string& type) {
  res.body = body;
  res.set_header("content-type", type);
}

void googleError(httplib::Response& res, int status, const std::string& message,
                 const std::string& reason) {
  ordered_json error = {{"code", status}, {"message", message}};
  // Without a reason the "errors" array is left out entirely, so a client then has just the code
  // and message to go by.
  if (!reason.empty()) {
    error["errors"] =
        ordered_json::array({{{"domain", "global"}, {"reason", reason}, {"message", message}}});
  }
  res.status = status;
  reply(res, ordered_json({{"error", error}}).dump(), "application/json; charset=UTF-8");
}

// Google's own message for an error reason; `fallback` for the others.
std::string messageFor(const std::string& reason, const std::string& fallback) {
  static const std::map<std::string, std::string> messages = {
      {"publishOutNotPermitted", "The user does not have sufficient permissions for this file."},
      {"shareOutNotPermitted", "The user does not have sufficient permissions for this file."},
      {"sharingRateLimitExceeded",
       "Rate limit exceeded. User message: \"These item(s) could not be shared because a rate "
       "limit was exceeded\""},
      {"storageQuotaExceeded", "The user's Drive storage quota has been exceeded."},
      {"forbidden", "Forbidden"},
      {"insufficientPermissions", "Insufficient Permission"},
  };
  const auto it = messages.find(reason);
  return it == messages.end() ? fallback : it->second;
}

// A 4xx that is not a rate limit: Google ends the upload session with it.
bool endsSession(int status, const std::string& reason) {
  return status / 100 == 4 && status != 408 && status != 429 && reason != "rateLimitExceeded" &&
         reason != "userRateLimitExceeded";
}

std::string defaultReason(int status) {
  switch (status) {
    case 401:
      return "authError";
    case 403:
      return "forbidden";
    case 404:
      return "notFound";
    case 429:
      return "rateLimitExceeded";
    case 500:
      return "backendError";
    case 503:
      return "backendError";
    default:
      return "badRequest";
  }
}

// Cuts the TCP connection a request came on: finds its socket by the
// client's port, resets it and lets the server's own close finish it.
void dropConnection(const httplib::Request& req) {
  // Descriptors 0 to 2 are the standard streams. The server library does not hand its socket to a
  // handler, so the open descriptors are searched instead.
  for (int fd = 3; fd < 65536; ++fd) {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localLength = sizeof(local);
    socklen_t peerLength = sizeof(peer);
    // getpeername fails for closed descriptors, files and the listening socket, which has no peer,
    // so what remains are connected sockets.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
      continue;
    }
    auto port = [](const sockaddr_storage& address) {
      return address.ss_family == AF_INET6
                 ? ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port)
                 : ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    };
    // Both ends must match: the local port picks out this server's connections, and the client's
    // port tells them apart from each other.
    if (port(local) == options.port && port(peer) == req.remote_port) {
      // Linger switched on with a time of 0 makes the later close abort the connection instead of
      // delivering what is unsent. The shutdown takes effect at once, but the descriptor is not
      // closed here: the server still owns it and would otherwise close a number that might
      // already belong to another connection.
      const linger reset{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

// ---- state -----------------------------------------------------------------

struct AuthCode {
  std::string challenge;
  std::string redirectUri;
  bool used = false;
  bool drive = true;    // the user ticked Drive on the consent screen
  bool refresh = true;  // the exchange hands out a refresh token
};

// What a refresh token stands for.
struct Grant {
  bool valid = true;
  bool drive = true;     // it grants Drive access
  bool foreign = false;  // Google issued it to another OAuth client
};

// One resumable upload, created by handleStartUpload and advanced by handleChunk. The mutex guards
// its progress and is taken before stateMutex when both are needed; the opposite order could
// deadlock with finishSession. Sessions are held through shared_ptr, so a request that is using
// one keeps it alive even after another request erased it from the map.
struct Session {
  std::mutex mutex;
  std::string id;
  std::string name;
  ordered_json parents = ordered_json::array();
  std::string mimeType;
  // Size from X-Upload-Content-Length, or -1 when the client did not announce one. When known, the
  // total of each later request is checked against it.
  std::int64_t declared = -1;
  // The `fields` of the start request. It is checked there and applied much later, when the
  // finished file is answered.
  std::string fields;
  // Length of the unbroken run of bytes held from offset 0, which makes it also the offset at
  // which the next chunk must start.
  std::int64_t committed = 0;
  // Running MD5 over exactly the first `committed` bytes. The two must change together, or the
  // checksum reported at the end would not belong to the content.
  EVP_MD_CTX* md5 = nullptr;
  std::string fileId;  // set once finished
  ordered_json resource;
};

std::mutex stateMutex;
ordered_json record = {
    {"authorizations", ordered_json::array()}, {"tokens", ordered_json::array()},
    {"folders", ordered_json::array()},        {"uploads", ordered_json::array()},
    {"files", ordered_json::array()},          {"permissions", ordered_json::array()},
    {"searches", ordered_json::array()},       {"requests", ordered_json::array()}};
std::map<std::string, AuthCode> codes;
std::map<std::string, bool> accessTokens;  // token -> still valid
std::set<std::string> drivelessTokens;     // access tokens without Drive access
std::map<std::string, Grant> refreshTokens;
int consents = 0;           // consent screens shown
bool webConsented = false;  // a web client has been granted access before
std::map<std::string, std::shared_ptr<Session>> sessions;
// Ids of created folders and finished files. handlePermission tests for the key alone, not the
// value.
std::map<std::string, bool> knownIds;
ordered_json resources = ordered_json::array();  // every file and folder, for searches
std::map<std::string, int> faultCounters;
// Shared by all prefixes, so a number is not repeated between kinds. In a fresh run a login might
// yield code-1, then rt-2 and at-3 from the token exchange, and folder-4 for the first folder.
int counter = 0;
int chunkCounter = 0;
std::int64_t authorisedRequests = 0;

std::string nextId(const std::string& prefix) { return prefix + "-" + std::to_string(++counter); }

// Where Drive's web interface shows a resource, as Drive writes it.
std::string webViewLink(const std::string& id, bool folder) {
  if (!options.webViewLinkText.empty()) {
    return options.webViewLinkText;
  }
  return folder ? "https://drive.google.com/drive/folders/" + id + "?usp=drivesdk"
                : "https://drive.google.com/file/d/" + id + "/view?usp=drivesdk";
}

// The current time as Drive writes it: UTC with milliseconds.
std::string nowRfc3339(std::chrono::seconds shift = std::chrono::seconds(0)) {
  const auto now =
      std::chrono::system_clock::now() + std::chrono::seconds(options.clockOffset) + shift;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[80];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return text;
}

// Writes to a second name and renames it over the first, so a test reading record.json meanwhile
// sees either the old or the new document whole. The inner block closes the stream, and so flushes
// it, before the rename. The temporary name is fixed, which is one more reason for the state lock.
void saveRecord() {
  const fs::path path = fs::path(options.stateDir) / "record.json";
  const fs::path temporary = fs::path(options.stateDir) / "record.json.tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << record.dump(2) << "\n";
  }
  fs::rename(temporary, path);
}

// Each Drive handler ends here, once its status is final. As the whole record is saved, entries
// the handler added earlier (searches, folders, uploads, files) reach the disk with this call. A
// status of -1 stands for a connection that was cut.
void noteRequest(const httplib::Request& req, int status, const std::string& bearer) {
  ordered_json entry = {
      {"method", req.method}, {"path", req.path}, {"status", status}, {"bearer", bearer}};
  if (req.has_header("Content-Range")) {
    entry["contentRange"] = req.get_header_value("Content-Range");
  }
  record["requests"].push_back(entry);
  saveRecord();
}

// Checks the Bearer token of a Drive request (state lock held); returns the
// token, or "" after answering 401.
std::string authorise(const httplib::Request& req, httplib::Response& res, bool* ok) {
  const std::string header = req.get_header_value("Authorization");
  const std::string token = header.rfind("Bearer ", 0) == 0 ? header.substr(7) : "";
  const auto it = accessTokens.find(token);
  *ok = it != accessTokens.end() && it->second;
  if (!*ok) {
    googleError(res, 401,
                "Request had invalid authentication credentials. Expected OAuth 2 access token, "
                "login cookie or other valid authentication credential.",
                "authError");
    return token;
  }
  if (drivelessTokens.count(token) != 0) {
    *ok = false;
    googleError(res, 403, "Request had insufficient authentication scopes.",
                "insufficientPermissions");
    return token;
  }
  ++authorisedRequests;
  if (authorisedRequests == options.expireAfter) {
    for (auto& [name, valid] : accessTokens) {
      valid = false;
    }
  }
  return token;
}

// ---- field selection -------------------------------------------------------
//
// Drive's `fields` parameter: names separated by commas, each with an
// optional sub-selection in parentheses ("files(id,webViewLink)") or a path
// ("capabilities/canEdit"), or "*" for everything. A name that the resource
// does not have is refused with 400, as Google refuses it.

enum class Shape { kFile, kFileList, kPermission, kOpaque };

bool knownField(Shape shape, const std::string& name) {
  // Holds many more names than the resources built here have. A name in the table that a resource
  // lacks passes this check and is simply missing from the answer; a name outside the table is
  // refused.
  static const std::set<std::string> file = {"kind",
                                             "id",
                                             "name",
                                             "mimeType",
                                             "description",
                                             "starred",
                                             "trashed",
                                             "explicitlyTrashed",
                                             "parents",
                                             "properties",
                                             "appProperties",
                                             "spaces",
                                             "version",
                                             "webContentLink",
                                             "webViewLink",
                                             "iconLink",
                                             "hasThumbnail",
                                             "thumbnailLink",
                                             "thumbnailVersion",
                                             "viewedByMe",
                                             "viewedByMeTime",
                                             "createdTime",
                                             "modifiedTime",
                                             "modifiedByMeTime",
                                             "modifiedByMe",
                                             "sharedWithMeTime",
                                             "sharingUser",
                                             "owners",
                                             "driveId",
                                             "lastModifyingUser",
                                             "shared",
                                             "ownedByMe",
                                             "capabilities",
                                             "viewersCanCopyContent",
                                             "copyRequiresWriterPermission",
                                             "writersCanShare",
                                             "permissions",
                                             "permissionIds",
                                             "hasAugmentedPermissions",
                                             "folderColorRgb",
                                             "originalFilename",
                                             "fullFileExtension",
                                             "fileExtension",
                                             "md5Checksum",
                                             "sha1Checksum",
                                             "sha256Checksum",
                                             "size",
                                             "quotaBytesUsed",
                                             "headRevisionId",
                                             "contentHints",
                                             "imageMediaMetadata",
                                             "videoMediaMetadata",
                                             "isAppAuthorized",
                                             "exportLinks",
                                             "shortcutDetails",
                                             "contentRestrictions",
                                             "resourceKey",
                                             "linkShareMetadata",
                                             "labelInfo",
                                             "trashedTime",
                                             "trashingUser",
                                             "downloadRestrictions"};
  static const std::set<std::string> list = {"kind", "nextPageToken", "incompleteSearch", "files"};
  static const std::set<std::string> permission = {"kind",
                                                   "id",
                                                   "type",
                                                   "emailAddress",
                                                   "domain",
                                                   "role",
                                                   "allowFileDiscovery",
                                                   "displayName",
                                                   "photoLink",
                                                   "expirationTime",
                                                   "deleted",
                                                   "pendingOwner",
                                                   "view",
                                                   "permissionDetails"};
  // Values nested in a file or permission are not described by a table, so any name inside them
  // passes.
  switch (shape) {
    case Shape::kFile:
      return file.count(name) != 0;
    case Shape::kFileList:
      return list.count(name) != 0;
    case Shape::kPermission:
      return permission.count(name) != 0;
    case Shape::kOpaque:
      return true;
  }
  return false;
}

Shape innerShape(Shape shape, const std::string& name) {
  // Only the "files" member of a list leads to names that are checked again. So "files(id,bogus)"
  // is refused because of bogus, while "capabilities/bogus" is accepted.
  return shape == Shape::kFileList && name == "files" ? Shape::kFile : Shape::kOpaque;
}

// A tree of wanted names. Paths and parentheses build the same shape: "capabilities/canEdit" and
// "capabilities(canEdit)" both give a member capabilities that holds canEdit.
struct Selection {
  bool all = false;                        // "*"
  std::map<std::string, Selection> names;  // empty and not all: the whole value
};

// Reads a selection from `pos` up to a ')' or the end; false with the
// offending part in `bad` when it does not parse or names an unknown field.
bool parseSelection(const std::string& text, std::size_t& pos, Shape shape, Selection& out,
                    std::string& bad) {
  // Each turn reads one item of the comma list. For "files(id,webViewLink),kind" the outer call
  // reads files, and a nested call with the file shape reads the two names and stops on ')'. The
  // outer call steps over that, meets the comma and goes on to kind.
  for (;;) {
    const std::size_t start = pos;
    if (pos < text.size() && text[pos] == '*') {
      ++pos;
      out.all = true;
    } else {
      while (pos < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[pos])) != 0 || text[pos] == '_')) {
        ++pos;
      }
      const std::string name = text.substr(start, pos - start);
      // An empty name arises from doubled or trailing commas. For "id,,name" the second item
      // starts at the second comma, so bad becomes ",name".
      if (name.empty() || !knownField(shape, name)) {
        bad = name.empty() ? text.substr(start) : name;
        return false;
      }
      // Naming a member twice extends the same entry, so "files(id),files(name)" selects both. The
      // pointer stays valid while more names are added, since std::map does not move its elements.
      Selection* member = &out.names[name];
      Shape memberShape = innerShape(shape, name);
      while (pos < text.size() && text[pos] == '/') {  // a path into the value
        const std::size_t next = ++pos;
        while (pos < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[pos])) != 0 || text[pos] == '_')) {
          ++pos;
        }
        const std::string inner = text.substr(next, pos - next);
        if (inner.empty() || !knownField(memberShape, inner)) {
          bad = text.substr(start, pos - start);
          return false;
        }
        member = &member->names[inner];
        memberShape = innerShape(memberShape, inner);
      }
      if (pos < text.size() && text[pos] == '(') {
        ++pos;
        if (!parseSelection(text, pos, memberShape, *member, bad)) {
          return false;
        }
        // The nested call also returns true at the end of the text or at a character it does not
        // know, so the closing bracket has to be checked here.
        if (pos >= text.size() || text[pos] != ')') {
          bad = text.substr(start);
          return false;
        }
        ++pos;
      }
    }
    if (pos < text.size() && text[pos] == ',') {
      ++pos;
      continue;
    }
    // Leaves pos on the first character that cannot continue the list. Whether that character is
    // right is the caller's decision: a nested call must stand on ')', and checkFields demands the
    // end of the text.
    return true;
  }
}

ordered_json applySelection(const ordered_json& value, const Selection& selection) {
  // An empty selection is a leaf, meaning the member was named without a sub-selection, so its
  // value is passed on whole.
  if (selection.all || selection.names.empty()) {
    return value;
  }
  // A selection on an array applies to its elements. With "files(id)" a list of two files keeps
  // just the member files, holding two objects with an id each.
  if (value.is_array()) {
    ordered_json out = ordered_json::array();
    for (const ordered_json& item : value) out.push_back(applySelection(item, selection));
    return out;
  }
  if (!value.is_object()) {
    return value;
  }
  ordered_json out = ordered_json::object();
  for (const auto& [name, inner] : selection.names) {
    // Members are written in the sorted order of the selection's map, not in the order of the
    // request or the resource.
    if (value.contains(name)) out[name] = applySelection(value[name], inner);
  }
  return out;
}

// The fields a method answers with when none are asked for.
std::string defaultFields(Shape shape) {
  switch (shape) {
    case Shape::kFileList:
      return "kind,incompleteSearch,files(kind,id,name,mimeType)";
    case Shape::kPermission:
      return "kind,id,type,role";
    default:
      return "kind,id,name,mimeType";
  }
}

// Checks a request's `fields` (state lock held); false after answering 400.
bool checkFields(const std::string& fields, Shape shape, httplib::Response& res) {
  // The handlers call this before they change anything, so a refused selection leaves no folder,
  // permission or session behind. The selection parsed here is thrown away; selectFields parses
  // the same text again when the answer is built.
  Selection selection;
  std::size_t pos = 0;
  std::string bad;
  // Parsing can succeed and still stop early, for example at a stray ')' in "id)". Comparing pos
  // with the full length catches that.
  if (!parseSelection(fields.empty() ? defaultFields(shape) : fields, pos, shape, selection, bad) ||
      pos != (fields.empty() ? defaultFields(shape) : fields).size()) {
    // bad is empty when the text ended where a name was due, as in "id,", or when parsing stopped
    // early. The message then quotes the whole parameter.
    googleError(res, 400, "Invalid field selection " + (bad.empty() ? fields : bad),
                "invalidParameter");
    return false;
  }
  return true;
}

ordered_json selectFields(const ordered_json& resource, const std::string& fields, Shape shape) {
  Selection selection;
  std::size_t pos = 0;
  std::string bad;
  // The result is not tested because checkFields has already accepted the same text for the same
  // shape. For uploads that happened in the request that opened the session.
  parseSelection(fields.empty() ? defaultFields(shape) : fields, pos, shape, selection, bad);
  return applySelection(resource, selection);
}

// The fault to play on this request of `kind`, if any (state lock held).
std::optional<Fault> nextFault(const std::string& kind) {
  // Counts whether or not a fault is configured for the kind. A request turned away before this
  // call, for a bad token or field selection for instance, does not use up a number. Since the
  // number just grows, each configured fault can match once.
  const int number = ++faultCounters[kind];
  const auto of = options.faults.find(kind);
  if (of == options.faults.end()) return std::nullopt;
  const auto it = of->second.find(number);
  if (it == of->second.end()) return std::nullopt;
  return it->second;
}

// Answers with the fault after the request took effect, or cuts the
// connection (state lock held).
void playFault(const Fault& fault, const httplib::Request& req, httplib::Response& res) {
  if (fault.drop) {
    dropConnection(req);
    res.status = -1;
    return;
  }
  googleError(res, fault.status, messageFor(fault.reason, options.faultMessage), fault.reason);
}

// ---- searches --------------------------------------------------------------
//
// files.list's `q`: terms joined by "and", each a field, an operator and a
// value ('text' with \' and \\ escapes, or true/false). The fields and
// operators the program may use are served; anything else is refused.

struct Term {
  std::string field;
  std::string op;
  std::string value;
  std::string key;  // appProperties has { key=... and value=... }
};

// RFC 3339 as milliseconds since 1970 (no zone: UTC).
std::optional<std::int64_t> parseTime(const std::string& text) {
  // Accepts upper and lower case T and Z, and the whole text must match. Compiled once, on the
  // first call.
  static const std::regex pattern(
      R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(\.\d+)?(Z|[+-]\d\d:\d\d)?)", std::regex::icase);
  std::smatch m;
  if (!std::regex_match(text, m, pattern)) return std::nullopt;
  std::tm tm{};
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  // timegm reads the broken-down time as UTC whatever the zone of the machine, so tests give the
  // same result everywhere.
  std::int64_t ms = static_cast<std::int64_t>(timegm(&tm)) * 1000;
  // The group includes its dot, so ".5" becomes "0.5" and adds 500 ms. Digits beyond the
  // milliseconds are cut off.
  if (m[7].matched) ms += static_cast<std::int64_t>(std::stod("0" + m[7].str()) * 1000);
  const std::string zone = m[8].matched ? m[8].str() : "Z";
  if (zone != "Z" && zone != "z") {
    const int offset = (std::stoi(zone.substr(1, 2)) * 60 + std::stoi(zone.substr(4, 2))) * 60000;
    // Local time ahead of UTC has to be moved back. 1970-01-01T02:00:00+02:00 first gives 7200000
    // ms; the offset is 120 minutes, also 7200000 ms, and the result is 0.
    ms -= zone[0] == '+' ? offset : -offset;
  }
  return ms;
}

bool parseQuery(const std::string& q, std::vector<Term>& terms) {
  std::size_t pos = 0;
  auto skip = [&] {
    while (pos < q.size() && q[pos] == ' ') ++pos;
  };
  // A quoted text at `pos`, with \' and \\ escapes.
  auto quoted = [&](std::string& out) {
    if (pos >= q.size() || q[pos] != '\'') return false;
    for (++pos; pos < q.size() && q[pos] != '\''; ++pos) {
      if (q[pos] == '\\' && ++pos >= q.size()) return false;
      out.push_back(q[pos]);
    }
    if (pos >= q.size()) return false;
    ++pos;
    return true;
  };
  auto word = [&](const char* text) {
    skip();
    if (q.compare(pos, std::strlen(text), text) != 0) return false;
    pos += std::strlen(text);
    skip();
    return true;
  };
  for (;;) {
    skip();
    Term term;
    if (q.compare(pos, 13, "appProperties") == 0) {
      pos += 13;
      term.field = "appProperties";
      term.op = "has";
      if (!word("has") || !word("{") || !word("key") || !word("=") || !quoted(term.key) ||
          !word("and") || !word("value") || !word("=") || !quoted(term.value) || !word("}")) {
        return false;
      }
      terms.push_back(term);
      skip();
      if (pos == q.size()) return true;
      if (q.compare(pos, 4, "and ") != 0) return false;
      pos += 4;
      continue;
    }
    while (pos < q.size() && std::isalpha(static_cast<unsigned char>(q[pos])) != 0) {
      term.field.push_back(q[pos++]);
    }
    skip();
    for (const char* op : {"contains", "!=", "<=", ">=", "=", "<", ">"}) {
      if (q.compare(pos, std::strlen(op), op) == 0) {
        term.op = op;
        pos += term.op.size();
        break;
      }
    }
    skip();
    const bool text = pos < q.size() && q[pos] == '\'';
    if (text) {
      ++pos;
      for (; pos < q.size() && q[pos] != '\''; ++pos) {
        if (q[pos] == '\\') {
          if (++pos >= q.size()) return false;
        }
        term.value.push_back(q[pos]);
      }
      if (pos >= q.size()) return false;
      ++pos;
    } else {
      while (pos < q.size() && std::isalpha(static_cast<unsigned char>(q[pos])) != 0) {
        term.value.push_back(q[pos++]);
      }
    }
    const bool known = ((term.field == "name" || term.field == "mimeType") && text &&
                        (term.op == "=" || term.op == "!=" || term.op == "contains")) ||
                       ((term.field == "createdTime" || term.field == "modifiedTime") && text &&
                        term.op != "contains" && parseTime(term.value)) ||
                       (term.field == "trashed" && !text && (term.op == "=" || term.op == "!=") &&
                        (term.value == "true" || term.value == "false"));
    if (!known) return false;
    terms.push_back(term);
    skip();
    if (pos == q.size()) return true;
    if (q.compare(pos, 4, "and ") != 0) return false;
    pos += 4;
  }
}

bool matches(const ordered_json& resource, const Term& term) {
  if (term.field == "appProperties") {
    const ordered_json properties = resource.value("appProperties", ordered_json::object());
    return properties.contains(term.key) && properties[term.key] == term.value;
  }
  if (term.field == "trashed") {
    return (term.op == "=") == (term.value == "false");
  }
  if (term.field == "createdTime" || term.field == "modifiedTime") {
    const std::int64_t have = *parseTime(resource.value("createdTime", ""));
    const std::int64_t want = *parseTime(term.value);
    return term.op == "="    ? have == want
           : term.op == "!=" ? have != want
           : term.op == "<"  ? have < want
           : term.op == "<=" ? have <= want
           : term.op == ">"  ? have > want
                             : have >= want;
  }
  const std::string have = resource.value(term.field, "");
  return term.op == "="    ? have == term.value
         : term.op == "!=" ? have != term.value
                           : have.find(term.value) != std::string::npos;
}

// ---- answers that do not end ----------------------------------------------

// Answers a request of `kind` with a flood, a drip or a flood of header
// lines when one was asked for (the state lock not held); the request is
// recorded and has no other effect. False when the request is to be served.
bool playStream(const std::string& kind, const httplib::Request& req, httplib::Response& res) {
  const auto flood = options.floods.find(kind);
  const bool drip = options.drips.count(kind) != 0;
  if (flood == options.floods.end() && !drip && options.headerFloods.count(kind) == 0) {
    return false;
  }
  res.status = 200;
  // Of a type that goes as it comes, not compressed on the way.
  if (flood != options.floods.end()) {
    const std::int64_t total = flood->second;
    res.set_chunked_content_provider(
        "application/octet-stream",
        [total, sent = std::int64_t{0}](std::size_t, httplib::DataSink& sink) mutable {
          static const std::string block(64 * 1024, ' ');
          if (total >= 0 && sent >= total) {
            sink.done();
            return true;
          }
          const auto n = static_cast<std::size_t>(
              total < 0
                  ? static_cast<std::int64_t>(block.size())
                  : std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), total - sent));
          sent += static_cast<std::int64_t>(n);
          return sink.write(block.data(), n);
        });
  } else if (drip) {
    // Two bytes a second, more than a stall guard of one byte a second
    // asks, for a minute: a client without a deadline of its own waits it out.
    res.set_chunked_content_provider("application/octet-stream",
                                     [sent = 0](std::size_t, httplib::DataSink& sink) mutable {
                                       if (sent == 120) {
                                         sink.done();
                                         return true;
                                       }
                                       std::this_thread::sleep_for(std::chrono::milliseconds(500));
                                       ++sent;
                                       return sink.write(" ", 1);
                                     });
  } else {
    for (int i = 0; i < 4000; ++i) {
      res.set_header("x-filler-" + std::to_string(i), std::string(100, 'x'));
    }
    reply(res, "{}", "application/json; charset=UTF-8");
  }
  std::lock_guard lock(stateMutex);
  noteRequest(req, res.status, "");
  return true;
}

void handleList(const httplib::Request& req, httplib::Response& res) {
  if (playStream("search", req, res)) {
    return;
  }
  std::lock_guard lock(stateMutex);
  bool ok = false;
  const std::string bearer = authorise(req, res, &ok);
  if (ok) {
    std::vector<Term> terms;
    const std::string q = req.get_param_value("q");
    const std::string order = req.get_param_value("orderBy");
    record["searches"].push_back(q);
    if (!checkFields(req.get_param_value("fields"), Shape::kFileList, res)) {
    } else if (!q.empty() && !parseQuery(q, terms)) {
      googleError(res, 400, "Invalid Value", "invalid");
    } else if (!order.empty() && order != "createdTime" && order != "createdTime desc") {
      googleError(res, 400, "Invalid Value", "invalid");
    } else {
      std::vector<ordered_json> found;
      for (const ordered_json& resource : resources) {
        bool all = true;
        for (const Term& term : terms) all = all && matches(resource, term);
        if (all) found.push_back(resource);
      }
      if (!order.empty()) {
        std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
          const std::int64_t x = *parseTime(a.value("createdTime", ""));
          const std::int64_t y = *parseTime(b.value("createdTime", ""));
          return order == "createdTime" ? x < y : x > y;
        });
      }
      const ordered_json list = {
          {"kind", "drive#fileList"}, {"incompleteSearch", false}, {"files", found}};
      res.status = 200;
      reply(res, selectFields(list, req.get_param_value("fields"), Shape::kFileList).dump(),
            "application/json; charset=UTF-8");
    }
  }
  noteRequest(req, res.status, bearer);
}

// ---- OAuth -----------------------------------------------------------------

// An installed client may be sent to a loopback http address on any port;
// a web client only to one of its registered addresses, exactly.
bool redirectAllowed(const std::string& redirect) {
  if (options.clientType == "web") {
    // The address must equal a registered one character for character, including port and path.
    return std::find(options.redirectUris.begin(), options.redirectUris.end(), redirect) !=
           options.redirectUris.end();
  }
  // The whole address must match, so after the host there can be just a port and a path; https or
  // a longer host name beginning with localhost fails. The registered addresses are not consulted
  // for this type of client.
  static const std::regex loopback(R"(http://(localhost|127\.0\.0\.1|\[::1\])(:[0-9]+)?(/.*)?)",
                                   std::regex::icase);
  return std::regex_match(redirect, loopback);
}

void handleAuthorize(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(stateMutex);
  ordered_json entry;
  for (const char* name : {"response_type", "client_id", "redirect_uri", "scope", "state",
                           "access_type", "prompt", "code_challenge", "code_challenge_method"}) {
    entry[name] = req.get_param_value(name);
  }
  std::string problem;
  if (req.get_param_value("client_id") != options.clientId)
    problem = "unknown client_id";
  else if (req.get_param_value("response_type") != "code")
    problem = "response_type must be code";
  else if (req.get_param_value("redirect_uri").empty())
    problem = "missing redirect_uri";
  else if (!redirectAllowed(req.get_param_value("redirect_uri")))
    problem = "redirect_uri_mismatch";
  else if (req.get_param_value("code_challenge_method") != "S256" ||
           req.get_param_value("code_challenge").empty())
    problem = "a PKCE S256 code_challenge is required";
  if (!problem.empty()) {
    entry["outcome"] = problem;
    record["authorizations"].push_back(entry);
    res.status = 400;
    reply(res, "invalid_request: " + problem, "text/plain");
    saveRecord();
    return;
  }
  const std::string redirect = req.get_param_value("redirect_uri");
  const std::string state = req.get_param_value("state");
  if (options.authMode == "error-page") {
    // Google explains on its own page and sends the browser nowhere.
    entry["outcome"] = "error page";
    record["authorizations"].push_back(entry);
    saveRecord();
    res.status = 400;
    reply(res,
          "<html><body><h1>Access blocked: kelto-packager's request does not comply with your "
          "organization's policy</h1><p>Error 400: admin_policy_enforced</p></body></html>",
          "text/html; charset=utf-8");
    return;
  }
  // The consent screen: Drive ticked unless the user left it; a web client
  // that was granted access before gets no new refresh token unless it
  // asks for consent again.
  const bool drive = ++consents > options.driveUnticked;
  const bool refresh = options.clientType == "installed" || !webConsented ||
                       req.get_param_value("prompt") == "consent";
  webConsented = true;
  std::string granted;
  for (const std::string& scope : [&] {
         std::vector<std::string> scopes;
         std::istringstream in(req.get_param_value("scope"));
         for (std::string one; in >> one;) scopes.push_back(one);
         return scopes;
       }()) {
    if (drive || scope != "https://www.googleapis.com/auth/drive") {
      granted += (granted.empty() ? "" : " ") + scope;
    }
  }
  std::string query;
  if (options.authMode == "deny") {
    query = "error=access_denied&state=" + httplib::detail::encode_query_param(state);
    entry["outcome"] = "denied";
  } else {
    const std::string code = nextId("code");
    codes[code] = {req.get_param_value("code_challenge"), redirect, false, drive, refresh};
    const std::string sentState = options.authMode == "wrong-state" ? "not-" + state : state;
    query = "state=" + httplib::detail::encode_query_param(sentState) + "&code=" + code +
            "&scope=" + httplib::detail::encode_query_param(granted);
    entry["outcome"] = "code";
    entry["code"] = code;
  }
  record["authorizations"].push_back(entry);
  saveRecord();
  res.status = 302;
  res.set_header("location",
                 redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + query);
}

void tokenError(httplib::Response& res, int status, const std::string& error,
                const std::string& description) {
  res.status = status;
  reply(res, ordered_json({{"error", error}, {"error_description", description}}).dump(),
        "application/json; charset=utf-8");
}

void handleToken(const httplib::Request& req, httplib::Response& res) {
  if (playStream("token", req, res)) {
    return;
  }
  std::lock_guard lock(stateMutex);
  ordered_json entry = {{"grant_type", req.get_param_value("grant_type")}};
  std::string id;
  std::string secret;
  const std::string header = req.get_header_value("Authorization");
  if (header.rfind("Basic ", 0) == 0) {
    const std::string pair = decodeBase64(header.substr(6));
    const std::size_t colon = pair.find(':');
    id = httplib::detail::decode_url(pair.substr(0, colon), true);
    secret =
        colon == std::string::npos ? "" : httplib::detail::decode_url(pair.substr(colon + 1), true);
    entry["client_auth"] = "basic";
  } else if (req.has_param("client_id")) {
    id = req.get_param_value("client_id");
    secret = req.get_param_value("client_secret");
    entry["client_auth"] = "form";
  } else {
    entry["client_auth"] = "none";
  }
  auto finish = [&](const std::string& outcome) {
    entry["outcome"] = outcome;
    entry["status"] = res.status;
    record["tokens"].push_back(entry);
    saveRecord();
  };
  if ((options.clientAuth != "any" && entry["client_auth"] != options.clientAuth) ||
      id != options.clientId || secret != options.clientSecret) {
    tokenError(res, 401, "invalid_client", "The OAuth client was not found.");
    return finish("invalid_client");
  }
  ordered_json answer;
  bool drive = true;
  const std::string grant = req.get_param_value("grant_type");
  if (grant == "authorization_code") {
    const std::string code = req.get_param_value("code");
    const std::string verifier = req.get_param_value("code_verifier");
    entry["code"] = code;
    const auto it = codes.find(code);
    if (it == codes.end() || it->second.used) {
      tokenError(res, 400, "invalid_grant", "Malformed auth code.");
      return finish("unknown code");
    }
    it->second.used = true;
    if (req.get_param_value("redirect_uri") != it->second.redirectUri) {
      tokenError(res, 400, "redirect_uri_mismatch", "Bad Request");
      return finish("redirect_uri mismatch");
    }
    entry["verifier_ok"] = !verifier.empty() && sha256Url(verifier) == it->second.challenge;
    if (!entry["verifier_ok"].get<bool>()) {
      tokenError(res, 400, "invalid_grant", "Invalid code verifier.");
      return finish("bad verifier");
    }
    drive = it->second.drive;
    if (it->second.refresh) {
      const std::string refresh = nextId("rt");
      refreshTokens[refresh] = {true, drive, false};
      answer["refresh_token"] = refresh;
    }
  } else if (grant == "refresh_token") {
    const std::string refresh = req.get_param_value("refresh_token");
    entry["refresh_token"] = refresh;
    const auto it = refreshTokens.find(refresh);
    if (it != refreshTokens.end() && it->second.foreign) {
      tokenError(res, 401, "unauthorized_client", "Unauthorized");
      return finish("another client's refresh token");
    }
    if (it == refreshTokens.end() || !it->second.valid) {
      tokenError(res, 400, "invalid_grant", "Token has been expired or revoked.");
      return finish("unknown refresh token");
    }
    drive = it->second.drive;
  } else {
    tokenError(res, 400, "unsupported_grant_type", "Invalid grant_type: " + grant);
    return finish("unsupported grant");
  }
  const std::string access = nextId("at");
  accessTokens[access] = !options.refuseIssuedTokens;
  if (!drive) {
    drivelessTokens.insert(access);
  }
  answer["access_token"] = access;
  answer["expires_in"] = options.tokenLifetime;
  answer["scope"] = drive ? "https://www.googleapis.com/auth/drive" : "";
  answer["token_type"] = "Bearer";
  entry["access_token"] = access;
  entry["scope"] = answer["scope"];
  entry["refresh_token_issued"] = answer.contains("refresh_token");
  res.status = 200;
  reply(res, answer.dump(), "application/json; charset=utf-8");
  finish("issued");
}

// ---- Drive -----------------------------------------------------------------

void handleCreate(const httplib::Request& req, httplib::Response& res) {
  if (playStream("folder", req, res)) {
    return;
  }
  std::lock_guard lock(stateMutex);
  bool ok = false;
  const std::string bearer = authorise(req, res, &ok);
  if (ok) {
    ordered_json body = ordered_json::parse(req.body, nullptr, false);
    if (!checkFields(req.get_param_value("fields"), Shape::kFile, res)) {
    } else if (!body.is_object() || !body.contains("name")) {
      googleError(res, 400, "Invalid metadata", "badRequest");
    } else if (body.value("mimeType", "") == "application/vnd.google-apps.folder" &&
               options.folderStatus != 0) {
      googleError(res, options.folderStatus, "Internal Error", defaultReason(options.folderStatus));
    } else if (const std::optional<Fault> fault =
                   body.value("mimeType", "") == "application/vnd.google-apps.folder"
                       ? nextFault("folder")
                       : std::nullopt;
               fault && !fault->made) {
      playFault(*fault, req, res);
    } else {
      const bool folder = body.value("mimeType", "") == "application/vnd.google-apps.folder";
      const std::string id = nextId(folder ? "folder" : "file");
      ordered_json resource = {{"kind", "drive#file"},
                               {"id", id},
                               {"name", body["name"]},
                               {"mimeType", body.value("mimeType", "application/octet-stream")},
                               {"parents", body.value("parents", ordered_json::array())},
                               {"createdTime", nowRfc3339()}};
      if (body.contains("appProperties")) {
        resource["appProperties"] = body["appProperties"];
      }
      if (options.webViewLink) {
        resource["webViewLink"] = webViewLink(id, folder);
      }
      knownIds[resource["id"]] = true;
      record[folder ? "folders" : "files"].push_back(resource);
      resources.push_back(resource);
      if (fault) {
        playFault(*fault, req, res);
      } else {
        res.status = 200;
        reply(res, selectFields(resource, req.get_param_value("fields"), Shape::kFile).dump(),
              "application/json; charset=UTF-8");
      }
    }
  }
  noteRequest(req, res.status, bearer);
}

void handlePermission(const httplib::Request& req, httplib::Response& res) {
  if (playStream("permission", req, res)) {
    return;
  }
  std::lock_guard lock(stateMutex);
  bool ok = false;
  const std::string bearer = authorise(req, res, &ok);
  const std::string fileId = req.matches[1];
  if (ok) {
    ordered_json body = ordered_json::parse(req.body, nullptr, false);
    if (!checkFields(req.get_param_value("fields"), Shape::kPermission, res)) {
    } else if (options.permissionStatus != 0) {
      const std::string reason = options.permissionReason.empty()
                                     ? defaultReason(options.permissionStatus)
                                     : options.permissionReason;
      googleError(res, options.permissionStatus, messageFor(reason, "Internal Error"), reason);
    } else if (const std::optional<Fault> fault = nextFault("permission")) {
      playFault(*fault, req, res);
    } else if (!knownIds.count(fileId)) {
      googleError(res, 404, "File not found: " + fileId + ".", "notFound");
    } else if (!body.is_object()) {
      googleError(res, 400, "Invalid permission", "badRequest");
    } else {
      ordered_json permission = {
          {"fileId", fileId}, {"type", body.value("type", "")}, {"role", body.value("role", "")}};
      record["permissions"].push_back(permission);
      res.status = 200;
      const ordered_json resource = {{"kind", "drive#permission"},
                                     {"id", "anyoneWithLink"},
                                     {"type", permission["type"]},
                                     {"role", permission["role"]},
                                     {"allowFileDiscovery", false}};
      reply(res, selectFields(resource, req.get_param_value("fields"), Shape::kPermission).dump(),
            "application/json; charset=UTF-8");
    }
  }
  noteRequest(req, res.status, bearer);
}

void handleStartUpload(const httplib::Request& req, httplib::Response& res) {
  if (playStream("start", req, res)) {
    return;
  }
  std::lock_guard lock(stateMutex);
  bool ok = false;
  const std::string bearer = authorise(req, res, &ok);
  if (ok) {
    ordered_json body = ordered_json::parse(req.body, nullptr, false);
    if (!checkFields(req.get_param_value("fields"), Shape::kFile, res)) {
    } else if (req.get_param_value("uploadType") != "resumable") {
      googleError(res, 400, "Only resumable uploads are served here", "badRequest");
    } else if (const std::optional<Fault> fault = nextFault("start")) {
      playFault(*fault, req, res);
    } else if (!body.is_object()) {
      googleError(res, 400, "Invalid metadata", "badRequest");
    } else {
      auto session = std::make_shared<Session>();
      session->id = nextId("upload");
      session->name = body.value("name", "Untitled");
      session->parents = body.value("parents", ordered_json::array());
      session->mimeType = req.get_header_value("X-Upload-Content-Type");
      if (req.has_header("X-Upload-Content-Length")) {
        session->declared = std::stoll(req.get_header_value("X-Upload-Content-Length"));
      }
      session->fields = req.get_param_value("fields");
      session->md5 = EVP_MD_CTX_new();
      EVP_DigestInit_ex(session->md5, EVP_md5(), nullptr);
      sessions[session->id] = session;
      record["uploads"].push_back({{"session", session->id},
                                   {"name", session->name},
                                   {"parents", session->parents},
                                   {"mimeType", session->mimeType},
                                   {"declaredSize", session->declared},
                                   {"fields", session->fields}});
      res.status = 200;
      std::string base = "http://" + req.get_header_value("Host");
      if (!options.sessionBase.empty()) {
        base = std::regex_replace(options.sessionBase, std::regex("\\{PORT\\}"),
                                  std::to_string(options.port));
      }
      res.set_header("location",
                     base + "/upload/drive/v3/files?uploadType=resumable&upload_id=" + session->id);
    }
  }
  noteRequest(req, res.status, bearer);
}

// Completes a session whose bytes are all in (session lock held).
void finishSession(Session& session) {
  // Taken while the caller holds the session's mutex, which is the lock order used throughout. The
  // caller must not hold stateMutex already.
  std::lock_guard lock(stateMutex);
  session.fileId = nextId("file");
  knownIds[session.fileId] = true;
  std::string md5 = md5Hex(session.md5);
  ordered_json file = {{"id", session.fileId},       {"name", session.name},
                       {"parents", session.parents}, {"mimeType", session.mimeType},
                       {"size", session.committed},  {"md5", md5}};
  // The content was stored under the upload id while it arrived, before the file had an id of its
  // own, so the record gives the path.
  if (options.storeContent) {
    file["content"] = (fs::path(options.stateDir) / "files" / session.id).string();
  }
  record["files"].push_back(file);
  // Changes the first digit so that it surely differs: '0' becomes '1', and anything else becomes
  // '0'. The record above already has the true checksum.
  if (options.wrongMd5) {
    md5[0] = md5[0] == '0' ? '1' : '0';
  }
  // The size is a text here, as Drive writes 64-bit numbers in JSON, while the record keeps it as
  // a number.
  session.resource = {{"kind", "drive#file"},       {"id", session.fileId},
                      {"name", session.name},       {"mimeType", session.mimeType},
                      {"parents", session.parents}, {"createdTime", nowRfc3339()},
                      {"md5Checksum", md5},         {"size", std::to_string(session.committed)}};
  if (options.webViewLink) {
    session.resource["webViewLink"] = webViewLink(session.fileId, false);
  }
  resources.push_back(session.resource);
}

void answerSession(Session& session, httplib::Response& res) {
  if (!session.fileId.empty()) {
    res.status = 200;
    reply(res, selectFields(session.resource, session.fields, Shape::kFile).dump(),
          "application/json; charset=UTF-8");
    return;
  }
  // 308 tells the client to go on. With 524288 bytes held the range is "bytes=0-524287", so the
  // next chunk starts one past its end. When nothing is held the header is left out, as a range
  // cannot express zero bytes.
  res.status = 308;
  if (session.committed > 0) {
    res.set_header("range", "bytes=0-" + std::to_string(session.committed - 1));
  }
}

void handleChunk(const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader& reader) {
  std::shared_ptr<Session> session;
  std::string bearer;
  bool ok = false;
  {
    std::lock_guard lock(stateMutex);
    bearer = authorise(req, res, &ok);
    const auto it = sessions.find(req.get_param_value("upload_id"));
    if (ok && it == sessions.end()) {
      googleError(res, 404, "No such upload session", "notFound");
      ok = false;
    }
    if (ok) {
      session = it->second;
    }
  }
  auto discard = [&] { reader([](const char*, std::size_t) { return true; }); };
  if (!ok) {
    discard();
    std::lock_guard lock(stateMutex);
    return noteRequest(req, res.status, bearer);
  }

  std::lock_guard sessionLock(session->mutex);
  const std::string range = req.get_header_value("Content-Range");
  const std::int64_t length =
      req.has_header("Content-Length") ? std::stoll(req.get_header_value("Content-Length")) : 0;
  std::int64_t first = 0;
  std::int64_t total = session->declared;
  bool query = false;
  if (range.rfind("bytes */", 0) == 0) {
    query = true;
    total = std::stoll(range.substr(8));
  } else if (range.rfind("bytes ", 0) == 0) {
    std::int64_t last = 0;
    long long a = 0, b = 0, t = 0;
    if (std::sscanf(range.c_str(), "bytes %lld-%lld/%lld", &a, &b, &t) != 3) {
      googleError(res, 400, "Invalid Content-Range " + range, "badRequest");
    }
    first = a;
    last = b;
    total = t;
    if (last - first + 1 != length) {
      googleError(res, 400, "Content-Range does not match Content-Length", "badRequest");
    }
  } else if (total < 0) {
    total = length;  // one request with the whole file
  }
  if (res.status == -1 && session->declared >= 0 && total != session->declared) {
    googleError(res, 400, "The total size differs from the announced one", "badRequest");
  }
  if (res.status == -1 && !query && session->fileId.empty()) {
    if (first != session->committed) {
      googleError(res, 400,
                  "The chunk starts at " + std::to_string(first) + ", expected " +
                      std::to_string(session->committed),
                  "badRequest");
    } else if (first + length != total && length % kQuantum != 0) {
      googleError(res, 400, "Chunks must be multiples of 256 KiB", "badRequest");
    }
  }
  if (res.status != -1) {
    discard();
    std::lock_guard lock(stateMutex);
    return noteRequest(req, res.status, bearer);
  }

  if (query) {
    discard();
    if (playStream("query", req, res)) {
      return;
    }
    if (session->fileId.empty() && session->committed == total) {
      finishSession(*session);
    }
    answerSession(*session, res);
    std::lock_guard lock(stateMutex);
    return noteRequest(req, res.status, bearer);
  }

  int number = 0;
  {
    std::lock_guard lock(stateMutex);
    number = ++chunkCounter;
  }
  if (const auto expiry = options.sessionExpiry.find(number);
      expiry != options.sessionExpiry.end()) {
    discard();
    std::lock_guard lock(stateMutex);
    sessions.erase(session->id);
    googleError(res, expiry->second, "The upload session has expired.",
                expiry->second == 410 ? "gone" : "notFound");
    return noteRequest(req, res.status, bearer);
  }
  if (const auto fault = options.chunkStatus.find(number); fault != options.chunkStatus.end()) {
    discard();
    const std::string reason =
        fault->second.second.empty() ? defaultReason(fault->second.first) : fault->second.second;
    googleError(res, fault->second.first, messageFor(reason, options.faultMessage), reason);
    std::lock_guard lock(stateMutex);
    if (endsSession(fault->second.first, reason)) {
      sessions.erase(session->id);
    }
    return noteRequest(req, res.status, bearer);
  }
  if (!session->fileId.empty()) {
    discard();
    answerSession(*session, res);
    std::lock_guard lock(stateMutex);
    return noteRequest(req, res.status, bearer);
  }

  // Take the bytes into a copy of the checksum, kept only if they all come.
  const bool drop = number == options.chunkDrop;
  const std::int64_t keep = !drop                        ? length
                            : options.chunkDropKeep >= 0 ? std::min(options.chunkDropKeep, length)
                                                         : (length / 2) / kQuantum * kQuantum;
  EVP_MD_CTX* md5 = EVP_MD_CTX_new();
  EVP_MD_CTX_copy_ex(md5, session->md5);
  std::FILE* store = nullptr;
  if (options.storeContent) {
    const fs::path path = fs::path(options.stateDir) / "files" / session->id;
    fs::create_directories(path.parent_path());
    store = std::fopen(path.c_str(), fs::exists(path) ? "r+b" : "w+b");
    std::fseek(store, static_cast<long>(first), SEEK_SET);
  }
  std::int64_t received = 0;
  const bool complete = reader([&](const char* data, std::size_t size) {
    const auto take = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(size), keep - received));
    EVP_DigestUpdate(md5, data, take);
    if (store != nullptr) {
      std::fwrite(data, 1, take, store);
    }
    received += static_cast<std::int64_t>(take);
    return !(drop && received >= keep);
  });
  if (store != nullptr) {
    std::fclose(store);
  }
  if ((complete && received == length) || drop) {
    EVP_MD_CTX_free(session->md5);
    session->md5 = md5;
    session->committed += received;
  } else {
    EVP_MD_CTX_free(md5);
  }
  if (drop) {
    dropConnection(req);
    std::lock_guard lock(stateMutex);
    return noteRequest(req, -1, bearer);
  }
  if (session->committed == total) {
    finishSession(*session);
  }
  if (const auto delay = options.chunkDelay.find(number); delay != options.chunkDelay.end()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay->second));
  }
  if (playStream("chunk", req, res)) {
    return;
  }
  answerSession(*session, res);
  std::lock_guard lock(stateMutex);
  noteRequest(req, res.status, bearer);
}

// ---- start -----------------------------------------------------------------

void parseArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "google_standin: " << name << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    auto keyed = [&](const std::string& text) {
      const std::size_t equals = text.find('=');
      return std::make_pair(std::stoi(text.substr(0, equals)), text.substr(equals + 1));
    };
    if (name == "--state-dir")
      options.stateDir = value();
    else if (name == "--host")
      options.host = value();
    else if (name == "--port")
      options.port = std::stoi(value());
    else if (name == "--client-id")
      options.clientId = value();
    else if (name == "--client-secret")
      options.clientSecret = value();
    else if (name == "--auth-mode")
      options.authMode = value();
    else if (name == "--client-auth")
      options.clientAuth = value();
    else if (name == "--access-token")
      options.accessTokens.push_back(value());
    else if (name == "--refresh-token")
      options.refreshTokens.push_back(value());
    else if (name == "--token-lifetime")
      options.tokenLifetime = std::stoll(value());
    else if (name == "--expire-after")
      options.expireAfter = std::stoll(value());
    else if (name == "--expire-refresh-tokens")
      options.expireRefreshTokens = true;
    else if (name == "--foreign-refresh-token")
      options.foreignRefreshTokens.push_back(value());
    else if (name == "--driveless-refresh-token")
      options.drivelessRefreshTokens.push_back(value());
    else if (name == "--drive-unticked")
      options.driveUnticked = std::stoi(value());
    else if (name == "--refuse-issued-tokens")
      options.refuseIssuedTokens = true;
    else if (name == "--chunk-status") {
      const auto [k, rest] = keyed(value());
      const std::size_t colon = rest.find(':');
      options.chunkStatus[k] = {std::stoi(rest.substr(0, colon)),
                                colon == std::string::npos ? "" : rest.substr(colon + 1)};
    } else if (name == "--chunk-drop") {
      const std::string text = value();
      options.chunkDrop = std::stoi(text);
      if (text.find('=') != std::string::npos) {
        options.chunkDropKeep = std::stoll(text.substr(text.find('=') + 1));
      }
    } else if (name == "--chunk-delay") {
      const auto [k, ms] = keyed(value());
      options.chunkDelay[k] = std::stoi(ms);
    } else if (name == "--expire-session") {
      const std::string text = value();
      options.sessionExpiry[std::stoi(text)] =
          text.find('=') == std::string::npos ? 404 : std::stoi(text.substr(text.find('=') + 1));
    } else if (name == "--fault") {
      const std::string text = value();
      const std::size_t colon = text.find(':');
      const std::size_t equals = text.find('=');
      std::string setting = text.substr(equals + 1);
      Fault fault;
      if (setting == "drop") {
        fault.drop = fault.made = true;
      } else {
        if (setting.size() > 5 && setting.substr(setting.size() - 5) == "+made") {
          fault.made = true;
          setting.resize(setting.size() - 5);
        }
        const std::size_t reason = setting.find(':');
        fault.status = std::stoi(setting.substr(0, reason));
        fault.reason =
            reason == std::string::npos ? defaultReason(fault.status) : setting.substr(reason + 1);
      }
      options.faults[text.substr(0, colon)][std::stoi(text.substr(colon + 1, equals))] = fault;
    } else if (name == "--folder-status")
      options.folderStatus = std::stoi(value());
    else if (name == "--seed-folder")
      options.seedFolders.push_back(value());
    else if (name == "--clock-offset")
      options.clockOffset = std::stoi(value());
    else if (name == "--permission-status") {
      const std::string text = value();
      options.permissionStatus = std::stoi(text);
      if (text.find(':') != std::string::npos) {
        options.permissionReason = text.substr(text.find(':') + 1);
      }
    } else if (name == "--wrong-md5")
      options.wrongMd5 = true;
    else if (name == "--store-content")
      options.storeContent = true;
    else if (name == "--no-web-view-link")
      options.webViewLink = false;
    else if (name == "--web-view-link")
      options.webViewLinkText = value();
    else if (name == "--fault-message")
      options.faultMessage = value();
    else if (name == "--client-type")
      options.clientType = value();
    else if (name == "--redirect-uri")
      options.redirectUris.push_back(value());
    else if (name == "--session-base")
      options.sessionBase = value();
    else if (name == "--flood") {
      const std::string text = value();
      const std::size_t equals = text.find('=');
      options.floods[text.substr(0, equals)] =
          equals == std::string::npos ? -1 : std::stoll(text.substr(equals + 1));
    } else if (name == "--drip")
      options.drips.insert(value());
    else if (name == "--header-flood")
      options.headerFloods.insert(value());
    else {
      std::cerr << "google_standin: unknown option " << name << "\n";
      std::exit(2);
    }
  }
  if (options.stateDir.empty() ||
      (options.clientType != "installed" && options.clientType != "web")) {
    std::cerr << "usage: google_standin --state-dir DIR [--port N] [options]\n";
    std::exit(2);
  }
  if (options.redirectUris.empty() && options.clientType == "installed") {
    options.redirectUris.push_back("http://localhost");
  }
}

}  // namespace

int main(int argc, char** argv) {
  parseArguments(argc, argv);
  std::signal(SIGPIPE, SIG_IGN);
  fs::create_directories(options.stateDir);
  for (const std::string& token : options.accessTokens) accessTokens[token] = true;
  for (const std::string& token : options.foreignRefreshTokens) {
    refreshTokens[token] = {true, true, true};
  }
  for (const std::string& token : options.drivelessRefreshTokens) {
    refreshTokens[token] = {true, false, false};
  }
  for (const std::string& name : options.seedFolders) {
    const std::string id = nextId("folder");
    resources.push_back({{"kind", "drive#file"},
                         {"id", id},
                         {"name", name},
                         {"mimeType", "application/vnd.google-apps.folder"},
                         {"parents", ordered_json::array()},
                         {"createdTime", nowRfc3339(std::chrono::seconds(-60))},
                         {"webViewLink", webViewLink(id, true)}});
    knownIds[id] = true;
  }
  for (const std::string& token : options.refreshTokens) {
    refreshTokens[token] = {!options.expireRefreshTokens, true, false};
  }

  auto* server = new httplib::Server();
  server->set_payload_max_length(std::numeric_limits<std::size_t>::max());
  server->set_read_timeout(30);
  server->set_write_timeout(30);
  server->Get("/o/oauth2/auth", handleAuthorize);
  server->Post("/token", handleToken);
  server->Get("/drive/v3/files", handleList);
  server->Post("/drive/v3/files", handleCreate);
  server->Post(R"(/drive/v3/files/([^/]+)/permissions)", handlePermission);
  server->Post("/upload/drive/v3/files", handleStartUpload);
  server->Put("/upload/drive/v3/files", handleChunk);
  server->Get("/standin/record", [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(stateMutex);
    reply(res, record.dump(2), "application/json");
  });

  if (options.port == 0) {
    options.port = server->bind_to_any_port(options.host);
  } else if (!server->bind_to_port(options.host, options.port)) {
    options.port = -1;
  }
  if (options.port <= 0) {
    std::cerr << "google_standin: cannot listen on " << options.host << "\n";
    return 1;
  }
  {
    std::lock_guard lock(stateMutex);
    saveRecord();
  }
  const std::string hostAndPort =
      (options.host.find(':') == std::string::npos ? options.host : "[" + options.host + "]") +
      ":" + std::to_string(options.port);
  {
    const std::string base = "http://" + hostAndPort;
    ordered_json client = {{"client_id", options.clientId},
                           {"project_id", "kp-standin"},
                           {"auth_uri", base + "/o/oauth2/auth"},
                           {"token_uri", base + "/token"},
                           {"auth_provider_x509_cert_url", base + "/oauth2/v1/certs"},
                           {"client_secret", options.clientSecret},
                           {"redirect_uris", options.redirectUris}};
    std::ofstream(fs::path(options.stateDir) / "credentials.json")
        << ordered_json({{options.clientType, client}}).dump() << "\n";
  }
  {
    const fs::path temporary = fs::path(options.stateDir) / "port.tmp";
    std::ofstream(temporary) << options.port << "\n";
    fs::rename(temporary, fs::path(options.stateDir) / "port");
  }
  std::cout << "google_standin listening on " << hostAndPort << std::endl;

  // Ends on SIGTERM or SIGINT, at once: every answer has been recorded
  // before it was sent.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int received = 0;
    sigwait(&signals, &received);
    std::_Exit(0);
  }).detach();
  server->listen_after_bind();
  return 0;
}
