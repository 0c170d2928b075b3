#include "http/http_client.hpp"
#include "http/transfer_failure.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/url.hpp"
#include "platform/sockets.hpp"

// How a request runs:
//   1. The address is parsed and its scheme checked against the client's
//      allowed schemes; a refused address never reaches libcurl's transfer.
//   2. An easy handle is taken from the client's pool (or made), reset and
//      given every option anew, so nothing of an earlier request carries over
//      except what libcurl keeps by design: open connections, TLS sessions,
//      DNS entries and, when asked for, cookies.
//   3. The header callback parses the status line and headers; the blank line
//      that ends a final (non-1xx) header block marks "status arrived". From
//      then on a failure is a body failure and carries the status.
//   4. After the transfer the header list is wiped (it may hold a bearer
//      token) and the handle goes back to the pool.
//
// Why a pool of easy handles and not one shared connection cache: libcurl
// does not support sharing its connection cache between threads running
// transfers at the same time. Each easy handle keeps its own connections
// alive, so a handle reused for the next request reuses its connection.

namespace tesmora::http {

namespace {

// libcurl's global set-up, once per process before the first handle.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

constexpr std::size_t kMaxIdleHandles = 4;

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

bool breaks_header_line(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Frees a header list after wiping every copied line.
struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    for (curl_slist* node = list; node; node = node->next) {
      if (node->data) tesmora::detail::wipe(node->data, std::strlen(node->data));
    }
    curl_slist_free_all(list);
  }
  bool add(std::string_view line) {
    SecretString text(line);  // NUL-terminated copy, wiped when freed
    curl_slist* next = curl_slist_append(list, text.data());
    if (!next) return false;
    list = next;
    return true;
  }
};

struct MimeHandle {
  curl_mime* mime = nullptr;
  ~MimeHandle() { curl_mime_free(mime); }
};

// State of one transfer, seen by the callbacks.
struct Transfer {
  const StreamHandler* handler = nullptr;
  ResponseHead head;
  bool head_done = false;
  bool stopped = false;
  bool too_large = false;
  bool request_started = false;  // the pre-request hook ran
  std::size_t max_body_bytes = 0;  // 0: no cap
  std::size_t body_bytes = 0;
};

// libcurl's progress callback: a non-zero answer aborts the transfer
// (CURLE_ABORTED_BY_CALLBACK, reported as `stopped`).
int on_progress_poll(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.handler->keep_going()) return 0;
  t.stopped = true;
  return 1;
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  const std::string_view text = trim_ascii(line);
  if (text.starts_with("HTTP/")) {
    // A new status line: a 1xx answer before the final one is forgotten.
    t.head = ResponseHead{};
    const auto space = text.find(' ');
    if (space != std::string_view::npos) {
      long status = 0;
      for (std::size_t i = space + 1; i < text.size() && i < space + 4; ++i) {
        if (text[i] < '0' || text[i] > '9') return length;
        status = status * 10 + (text[i] - '0');
      }
      t.head.status = status;
    }
    return length;
  }
  if (text.empty()) {
    if (t.head.status >= 200 && !t.head_done) {
      t.head_done = true;
      if (t.handler->on_head && !t.handler->on_head(t.head)) {
        t.stopped = true;
        return 0;
      }
    }
    return length;
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return length;
  t.head.headers.emplace_back(lower_ascii(text.substr(0, colon)),
                              std::string(trim_ascii(text.substr(colon + 1))));
  return length;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (t.max_body_bytes != 0 && length > t.max_body_bytes - t.body_bytes) {
    t.too_large = true;
    return 0;
  }
  t.body_bytes += length;
  if (t.handler->on_data && !t.handler->on_data(std::string_view(data, length))) {
    t.stopped = true;
    return 0;
  }
  return length;
}

// libcurl's pre-request hook: the connection (TLS included) is up and the
// request is about to be written.
int on_request_start(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->request_started = true;
  return CURL_PREREQFUNC_OK;
}

curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  const int fd =
      platform::open_cloexec_socket(address->family, address->socktype, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// Adds the extra CA file to the trust store libcurl built from the system's
// roots, so the system's roots stay trusted as well.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  const auto* path = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (!store || X509_STORE_load_file(store, path->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

// The scheme of `url` when libcurl can parse it, in lower case.
std::optional<std::string> url_scheme(const std::string& url) {
  CURLU* handle = curl_url();
  if (!handle) return std::nullopt;
  std::optional<std::string> scheme;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(handle, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part) {
      scheme = lower_ascii(part);
    }
    curl_free(part);
  }
  curl_url_cleanup(handle);
  return scheme;
}

// One cookie of the store as libcurl lists it (its Netscape line).
struct StoredCookie {
  std::string_view domain;  // without the leading "." of a domain cookie
  bool host_only = true;
  std::string_view path;
  bool secure = false;
  long long expires = 0;  // seconds since 1970; 0 for a session cookie
  std::string_view name;
  std::string_view value;
};

// Reads "domain \t tailmatch \t path \t secure \t expires \t name \t value".
// The value is the rest of the line, tabs included.
std::optional<StoredCookie> read_cookie_line(std::string_view line) {
  std::string_view fields[6];
  for (auto& field : fields) {
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    field = line.substr(0, tab);
    line.remove_prefix(tab + 1);
  }
  StoredCookie cookie;
  cookie.domain = fields[0];
  if (cookie.domain.starts_with("#HttpOnly_")) cookie.domain.remove_prefix(10);
  cookie.host_only = fields[1] != "TRUE";
  if (!cookie.host_only && cookie.domain.starts_with('.')) cookie.domain.remove_prefix(1);
  cookie.path = fields[2];
  cookie.secure = fields[3] == "TRUE";
  for (const char c : fields[4]) {
    if (c < '0' || c > '9') return std::nullopt;
    cookie.expires = cookie.expires * 10 + (c - '0');
    if (cookie.expires > (1LL << 40)) return std::nullopt;
  }
  cookie.name = fields[5];
  cookie.value = line;
  return cookie;
}

bool is_ip_host(std::string_view host) {
  if (host.starts_with('[')) return true;
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// The domain-match of the cookie rules: the same host, or (for a domain
// cookie) a host that ends with "." and the domain and is not an address.
bool domain_matches(const StoredCookie& cookie, std::string_view host) {
  const std::string domain = lower_ascii(cookie.domain);
  if (host == domain) return true;
  if (cookie.host_only || is_ip_host(host) || domain.empty()) return false;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// The path-match of the cookie rules.
bool path_matches(std::string_view cookie_path, std::string_view request_path) {
  if (cookie_path.empty()) cookie_path = "/";
  if (!request_path.starts_with(cookie_path)) return false;
  return request_path.size() == cookie_path.size() || cookie_path.back() == '/' ||
         request_path[cookie_path.size()] == '/';
}

// Frees libcurl's cookie list after wiping every line (they hold values).
struct CookieLines {
  curl_slist* list = nullptr;
  CookieLines() = default;
  CookieLines(const CookieLines&) = delete;
  CookieLines& operator=(const CookieLines&) = delete;
  ~CookieLines() {
    for (curl_slist* node = list; node; node = node->next) {
      if (node->data) tesmora::detail::wipe(node->data, std::strlen(node->data));
    }
    curl_slist_free_all(list);
  }
};

// Sets options on one handle; after the first refusal it sets no more and
// `ok` stays false.
struct OptionSetter {
  CURL* handle;
  bool ok = true;

  template <class Value>
  void operator()(CURLoption option, Value value) {
    if (ok) ok = curl_easy_setopt(handle, option, value) == CURLE_OK;
  }
};

// Where and how a transfer goes: the address and its protocols, no
// redirects, full TLS checks, the share, the time-outs, the callbacks
// reporting to `transfer`, the body cap, the user agent, the proxy, the
// extra CA (`extra_ca`, empty for none) and the pinned addresses, whose
// list is left in `resolve` for the caller to free.
void set_transfer_options(OptionSetter& set, const ClientSettings& settings, CURLSH* share,
                          const std::string& extra_ca, const Request& request, Transfer& transfer,
                          curl_slist*& resolve) {
  const char* protocols = settings.https_only ? "https" : "http,https";
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, protocols);
  set(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SHARE, share);
  set(CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.value_or(settings.total_timeout).count()));
  set(CURLOPT_PREREQFUNCTION, &on_request_start);
  set(CURLOPT_PREREQDATA, &transfer);
  set(CURLOPT_HEADERFUNCTION, &on_header_line);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, &on_body_data);
  set(CURLOPT_WRITEDATA, &transfer);
  if (transfer.handler->keep_going) {
    set(CURLOPT_XFERINFOFUNCTION, &on_progress_poll);
    set(CURLOPT_XFERINFODATA, &transfer);
    set(CURLOPT_NOPROGRESS, 0L);
  }
  if (transfer.max_body_bytes != 0)
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.max_body_bytes));
  if (!settings.user_agent.empty()) set(CURLOPT_USERAGENT, settings.user_agent.c_str());
  // An empty proxy name switches off every proxy, the environment's too.
  if (settings.no_proxy) set(CURLOPT_PROXY, "");
  if (!extra_ca.empty()) {
    // The callback changes the trust store of each new TLS context; a cached
    // store would be shared with contexts that must not see the change.
    set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
    set(CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
    set(CURLOPT_SSL_CTX_DATA, &extra_ca);
  }
  for (const auto& pin : settings.resolve) {
    if (curl_slist* next = curl_slist_append(resolve, pin.c_str())) {
      resolve = next;
    } else {
      set.ok = false;
    }
  }
  if (resolve) set(CURLOPT_RESOLVE, resolve);
}

// The request's method and body: a multipart body is built in `mime`.
void set_method_and_body(OptionSetter& set, const Request& request, MimeHandle& mime) {
  const bool has_multipart = !request.multipart.empty();
  const bool has_body = has_multipart || request.body.has_value();
  if (has_multipart) {
    mime.mime = curl_mime_init(set.handle);
    if (!mime.mime) set.ok = false;
    for (const auto& part : request.multipart) {
      if (!set.ok) break;
      curl_mimepart* p = curl_mime_addpart(mime.mime);
      const std::string name(part.name);
      set.ok = p && curl_mime_name(p, name.c_str()) == CURLE_OK &&
               curl_mime_data(p, part.data.data(), part.data.size()) == CURLE_OK;
      if (set.ok && part.file_name)
        set.ok = curl_mime_filename(p, std::string(*part.file_name).c_str()) == CURLE_OK;
      if (set.ok && part.content_type)
        set.ok = curl_mime_type(p, std::string(*part.content_type).c_str()) == CURLE_OK;
    }
    set(CURLOPT_MIMEPOST, mime.mime);
  } else if (request.body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->data());
  }
  switch (request.method) {
    case Method::get:
      if (!has_body)
        set(CURLOPT_HTTPGET, 1L);
      else
        set(CURLOPT_CUSTOMREQUEST, "GET");
      break;
    case Method::head:
      set(CURLOPT_NOBODY, 1L);
      break;
    case Method::post:
      if (!has_body) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        set(CURLOPT_POSTFIELDS, "");
      }
      break;
    case Method::put:
    case Method::patch:
    case Method::del: {
      const char* name = request.method == Method::put     ? "PUT"
                         : request.method == Method::patch ? "PATCH"
                                                           : "DELETE";
      set(CURLOPT_CUSTOMREQUEST, name);
      break;
    }
  }
}

// The request's headers, built in `headers`: no "Expect: 100-continue"
// round trip; the body's type; the caller's headers.
void set_headers(OptionSetter& set, const Request& request, HeaderList& headers) {
  set.ok = set.ok && headers.add("Expect:");
  if (request.body && request.multipart.empty() && !request.content_type.empty()) {
    set.ok = set.ok && headers.add(std::string("Content-Type: ").append(request.content_type));
  }
  for (const auto& header : request.headers) {
    // libcurl drops a header written "Name:" with nothing after it; the
    // form "Name;" is how it sends one whose value is empty.
    SecretString line(header.name);
    line.append(header.value.empty() ? ";" : ": ");
    line.append(header.value);
    set.ok = set.ok && headers.add(line.view());
  }
  set(CURLOPT_HTTPHEADER, headers.list);
}

// Runs the transfer set up on `handle`: the final status, or the failure
// it met.
HttpResult<long> run_transfer(CURL* handle, const Transfer& transfer) {
  const CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK && transfer.head_done) return transfer.head.status;
  // A transfer that ended without a final status (HTTP/0.9 or a broken
  // peer) is not an answer either.
  long os_errno = 0;
  if (code != CURLE_OK) curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
  return std::unexpected(transfer_failure(code, {.request_started = transfer.request_started,
                                                 .head_done = transfer.head_done,
                                                 .status = transfer.head.status,
                                                 .too_large = transfer.too_large,
                                                 .stopped = transfer.stopped,
                                                 .os_errno = os_errno}));
}

}  // namespace

struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::string extra_ca;  // the extra CA file's path, for add_extra_ca
  bool cookies = false;  // new handles switch the cookie engine on
  std::mutex cookie_mu;  // held for a whole request when cookies is set
  std::mutex pool_mu;    // guards idle
  std::vector<CURL*> idle;

  ~Shared() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
    if (share) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  CURL* take() {
    if (cookies) {
      CURL* handle = curl_easy_init();
      if (handle && curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "") != CURLE_OK) {
        curl_easy_cleanup(handle);
        return nullptr;
      }
      return handle;
    }
    {
      std::lock_guard lock(pool_mu);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        curl_easy_reset(handle);
        return handle;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* handle) {
    std::lock_guard lock(pool_mu);
    if (!cookies && idle.size() < kMaxIdleHandles) {
      idle.push_back(handle);
    } else {
      curl_easy_cleanup(handle);
    }
  }
};

std::optional<std::string_view> ResponseHead::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_case_name) return std::string_view(value);
  }
  return std::nullopt;
}

HttpResult<std::unique_ptr<HttpClient>> HttpClient::create(ClientSettings settings) {
  if (!curl_ready()) return std::unexpected(HttpError{HttpErrorKind::unavailable});
  auto shared = std::make_unique<Shared>();
  shared->share = curl_share_init();
  if (!shared->share) return std::unexpected(HttpError{HttpErrorKind::unavailable});
  bool ok =
      curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock) == CURLSHE_OK &&
      curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock) == CURLSHE_OK &&
      curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get()) == CURLSHE_OK &&
      curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
      curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (ok && settings.cookies) {
    // Requests of a cookie client run one at a time (cookie_mu), so its
    // connection cache may live in the share as well.
    ok = curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) == CURLSHE_OK &&
         curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK;
  }
  if (!ok) return std::unexpected(HttpError{HttpErrorKind::unavailable});
  if (settings.extra_ca_file) shared->extra_ca = settings.extra_ca_file->string();
  shared->cookies = settings.cookies;
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(settings), std::move(shared)));
}

HttpClient::HttpClient(ClientSettings settings, std::unique_ptr<Shared> shared)
    : settings_(std::move(settings)), shared_(std::move(shared)) {}

HttpClient::~HttpClient() = default;

HttpResult<Response> HttpClient::fetch(const Request& request, std::size_t max_body_bytes) {
  Response response;
  StreamHandler handler{
      .on_head =
          [&](const ResponseHead& head) {
            response.head = head;
            return true;
          },
      .on_data =
          [&](std::string_view chunk) {
            response.body.append(chunk);
            return true;
          },
  };
  // A cap of 0 would mean "no cap" below; an empty allowance is one byte
  // short of any body, which is what the caller asked for.
  auto status = perform(request, handler, std::max<std::size_t>(max_body_bytes, 1));
  if (!status) return std::unexpected(status.error());
  if (max_body_bytes == 0 && !response.body.empty()) {
    return std::unexpected(HttpError{HttpErrorKind::body_too_large, *status});
  }
  response.head.status = *status;
  return response;
}

HttpResult<long> HttpClient::stream(const Request& request, const StreamHandler& handler) {
  return perform(request, handler, 0);
}

HttpResult<std::optional<SecretString>> HttpClient::cookie_header_for(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed || !parsed->special() || !parsed->host) {
    return std::unexpected(HttpError{HttpErrorKind::refused_address});
  }
  if (!settings_.cookies) return std::unexpected(HttpError{HttpErrorKind::unavailable});
  const std::string& host = *parsed->host;
  const std::string path = parsed->pathname();
  const bool secure = parsed->scheme == "https";
  const long long now = static_cast<long long>(std::time(nullptr));

  CookieLines lines;
  {
    // A handle on the share sees the share's cookie store.
    std::lock_guard turn(shared_->cookie_mu);
    CURL* handle = curl_easy_init();
    if (!handle) return std::unexpected(HttpError{HttpErrorKind::unavailable});
    const bool ok = curl_easy_setopt(handle, CURLOPT_SHARE, shared_->share) == CURLE_OK &&
                    curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &lines.list) == CURLE_OK;
    curl_easy_cleanup(handle);
    if (!ok) return std::unexpected(HttpError{HttpErrorKind::unavailable});
  }

  // libcurl lists one host's cookies in the order they were made (a
  // replaced cookie keeps its place), so a stable sort by path length
  // gives the standard order.
  std::vector<StoredCookie> matching;
  for (curl_slist* node = lines.list; node; node = node->next) {
    if (!node->data) continue;
    auto cookie = read_cookie_line(node->data);
    if (!cookie) continue;
    if (!domain_matches(*cookie, host) || !path_matches(cookie->path, path)) continue;
    if (cookie->secure && !secure) continue;
    if (cookie->expires != 0 && cookie->expires <= now) continue;
    matching.push_back(*cookie);
  }
  if (matching.empty()) return std::optional<SecretString>();
  std::stable_sort(matching.begin(), matching.end(), [](const StoredCookie& a, const StoredCookie& b) {
    return a.path.size() > b.path.size();
  });
  SecretString header;
  for (const auto& cookie : matching) {
    if (!header.empty()) header.append("; ");
    header.append(cookie.name);
    header.append("=");
    header.append(cookie.value);
  }
  return std::optional<SecretString>(std::move(header));
}

HttpResult<long> HttpClient::perform(const Request& request, const StreamHandler& handler,
                                     std::size_t max_body_bytes) {
  const auto scheme = url_scheme(request.url);
  const bool allowed =
      scheme && (*scheme == "https" || (!settings_.https_only && *scheme == "http"));
  if (!allowed) return std::unexpected(HttpError{HttpErrorKind::refused_address});
  // A CR or LF in a header would end it early and start another header (or
  // the body) of the sender's choosing; a NUL would cut it short.
  for (const auto& header : request.headers) {
    if (breaks_header_line(header.name) || breaks_header_line(header.value))
      return std::unexpected(HttpError{HttpErrorKind::refused_header});
  }

  // Cookies, when asked for, live in the share handle. libcurl 7.88 leaks
  // the cookie-file list of a handle that is reset, so a cookie client
  // makes a new handle for every request (take()) and its connections live
  // in the share instead; its requests run one at a time.
  std::unique_lock<std::mutex> cookie_turn;
  if (settings_.cookies) cookie_turn = std::unique_lock(shared_->cookie_mu);
  CURL* handle = shared_->take();
  if (!handle) return std::unexpected(HttpError{HttpErrorKind::unavailable});

  HttpResult<long> result = std::unexpected(HttpError{HttpErrorKind::unavailable});
  {
    Transfer transfer;
    transfer.handler = &handler;
    transfer.max_body_bytes = max_body_bytes;
    HeaderList headers;
    MimeHandle mime;
    curl_slist* resolve = nullptr;
    OptionSetter set{handle};
    set_transfer_options(set, settings_, shared_->share, shared_->extra_ca, request, transfer, resolve);
    set_method_and_body(set, request, mime);
    set_headers(set, request, headers);
    if (set.ok) result = run_transfer(handle, transfer);
    // The handle still points at this call's header list, body and mime; the
    // reset in take() clears them before the handle is used again.
    curl_slist_free_all(resolve);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_RESOLVE, nullptr);
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, nullptr);
  }
  shared_->give_back(handle);
  return result;
}

}  // namespace tesmora::http
