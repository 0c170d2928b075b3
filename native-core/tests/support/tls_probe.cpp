/*
 * Opens TCP and TLS connections by hand on blocking sockets and reports how the peer treats them.
 * TlsProbe::connect makes the socket, then the context, then the TLS object, and the destructor
 * frees whichever of them were reached, so a failed step can simply return null. The reading
 * methods share one pattern: use bytes OpenSSL already holds, else poll the socket, then call
 * SSL_read. A failed handshake or read empties OpenSSL's per-thread error queue, so later calls on
 * the thread do not find stale errors.
 */
#include "support/tls_probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace tesmora::testing {

namespace {

bool fill_address(const std::string& text, int port, sockaddr_in& out) {
  out = {};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<std::uint16_t>(port));
  // inet_pton takes a dotted IPv4 address; a host name or an empty text gives 0, hence false.
  return ::inet_pton(AF_INET, text.c_str(), &out.sin_addr) == 1;
}

// Waits until `fd` is readable or `limit` passes.
bool readable_within(int fd, std::chrono::milliseconds limit) {
  pollfd entry{fd, POLLIN, 0};
  // poll also counts a hang-up or a socket error as an event, so a closed peer gives true and the
  // following read finds out. A timeout (0) and a failed poll (-1) both give false.
  return ::poll(&entry, 1, static_cast<int>(limit.count())) > 0;
}

}  // namespace

int tcp_connect(const std::string& address, int port, const std::string& source) {
  sockaddr_in target;
  if (!fill_address(address, port, target)) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!source.empty()) {
    sockaddr_in from;
    // Port 0 lets the system pick the local port. The bind must precede connect, which would
    // otherwise choose the source address itself.
    if (!fill_address(source, 0, from) || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return -1;
    }
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

LoopbackListener listen_on_loopback(int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The bind asks for port 0, so the system picks one; getsockname then writes it back into
  // `address` for the return value.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return {};
  }
  return {fd, ntohs(address.sin_port)};
}

bool closed_within(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline is fixed once, so a peer that keeps sending cannot extend it. A spent limit is
    // caught here because poll takes a negative timeout as waiting forever.
    if (left.count() <= 0 || !readable_within(fd, left)) return false;
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
  }
}

// Puts a one-byte length before each name: "h2" and "http/1.1" give 02 h2 08 http/1.1, 12 bytes in
// all. A name must therefore have 1 to 255 bytes.
std::string alpn_wire(std::initializer_list<std::string_view> protocols) {
  std::string out;
  for (const auto protocol : protocols) {
    out += static_cast<char>(protocol.size());
    out += protocol;
  }
  return out;
}

std::unique_ptr<TlsProbe> TlsProbe::connect(const std::string& address, int port, const TlsProbeOptions& options) {
  // Writing to a connection the server closed must fail, not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<TlsProbe> probe(new TlsProbe());
  probe->fd_ = tcp_connect(address, port, options.source);
  if (probe->fd_ < 0) return nullptr;
  probe->ctx_ = SSL_CTX_new(TLS_client_method());
  if (probe->ctx_ == nullptr) return nullptr;
  // Context settings must be made before SSL_new, because the TLS object takes them over when it
  // is created.
  if (options.min_version != 0) SSL_CTX_set_min_proto_version(probe->ctx_, options.min_version);
  if (options.max_version != 0) {
    SSL_CTX_set_max_proto_version(probe->ctx_, options.max_version);
    // Old versions need the lowest security level to be offered at all.
    SSL_CTX_set_security_level(probe->ctx_, 0);
  }
  if (!options.trusted_pem.empty()) {
    BIO* bio = BIO_new_mem_buf(options.trusted_pem.data(), static_cast<int>(options.trusted_pem.size()));
    X509_STORE* store = SSL_CTX_get_cert_store(probe->ctx_);
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      // The store holds its own reference, so ours is released. The loop ends when no further
      // certificate is found, which leaves an error queued even after good PEM; that is why the
      // queue is cleared below.
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
    BIO_free(bio);
    ERR_clear_error();
  }
  if (!options.cipher_list.empty() && SSL_CTX_set_cipher_list(probe->ctx_, options.cipher_list.c_str()) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  if (!options.alpn_wire.empty())
    SSL_CTX_set_alpn_protos(probe->ctx_, reinterpret_cast<const unsigned char*>(options.alpn_wire.data()),
                            static_cast<unsigned>(options.alpn_wire.size()));
  probe->ssl_ = SSL_new(probe->ctx_);
  if (probe->ssl_ == nullptr) return nullptr;
  // Set before the handshake, which is when the certificate is checked. With the default client
  // mode a failed check does not stop SSL_connect; it shows in verify_result().
  if (!options.expected_ip.empty())
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(probe->ssl_), options.expected_ip.c_str());
  SSL_set_fd(probe->ssl_, probe->fd_);
  if (SSL_connect(probe->ssl_) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return probe;
}

TlsProbe::~TlsProbe() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it.
  if (fd_ >= 0) ::close(fd_);
}

void TlsProbe::reset() {
  if (fd_ < 0) return;
  // Lingering for zero seconds makes close drop unsent data and send a reset instead of an orderly
  // end.
  const linger abort_on_close{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  ::close(fd_);
  // Keeps the destructor or a second reset() from closing a number the system may have given to
  // another file.
  fd_ = -1;
}

long TlsProbe::verify_result() const { return SSL_get_verify_result(ssl_); }

std::string TlsProbe::alpn() const {
  const unsigned char* data = nullptr;
  unsigned length = 0;
  SSL_get0_alpn_selected(ssl_, &data, &length);
  // The selected name is not zero-terminated and belongs to the TLS object, so it is copied by
  // length.
  return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), length);
}

bool TlsProbe::send(std::string_view bytes) {
  return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

std::string TlsProbe::read_until_close(std::chrono::milliseconds limit, bool* closed) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (closed != nullptr) *closed = false;
  char buffer[16384];
  while (true) {
    // Decrypted bytes waiting inside OpenSSL do not make the socket readable; polling first could
    // wait out the limit with data at hand.
    if (SSL_pending(ssl_) == 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readable_within(fd_, left)) return out;
    }
    const int got = SSL_read(ssl_, buffer, sizeof buffer);
    if (got <= 0) {
      ERR_clear_error();
      if (closed != nullptr) *closed = true;
      return out;
    }
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

bool TlsProbe::read_until(std::string_view needle, std::chrono::milliseconds limit, std::string* seen) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[16384];
  // The whole text is searched again after each read, so a needle split over two records is found.
  // Bytes read past the needle are consumed and reach the caller only through `seen`.
  while (out.find(needle) == std::string::npos) {
    if (SSL_pending(ssl_) == 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readable_within(fd_, left)) break;
    }
    const int got = SSL_read(ssl_, buffer, sizeof buffer);
    if (got <= 0) {
      ERR_clear_error();
      break;
    }
    out.append(buffer, static_cast<std::size_t>(got));
  }
  if (seen != nullptr) *seen = out;
  return out.find(needle) != std::string::npos;
}

bool TlsProbe::read_some(std::string& out, std::chrono::milliseconds limit) {
  // A timeout gives true with `out` unchanged, which keeps false for an ended connection.
  if (SSL_pending(ssl_) == 0 && !readable_within(fd_, limit)) return true;
  char buffer[16384];
  const int got = SSL_read(ssl_, buffer, sizeof buffer);
  if (got <= 0) {
    ERR_clear_error();
    return false;
  }
  out.append(buffer, static_cast<std::size_t>(got));
  return true;
}

}  // namespace tesmora::testing
