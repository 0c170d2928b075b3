// A raw TLS client for tests of the device interface: it controls what an
// HTTP client library hides (protocol versions, ALPN offers, the source
// address, bytes sent one at a time, a connection left idle) and reports
// what the server did. Trust is only the PEM given, never the system's.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tesmora::testing {

// A TCP connection to `address`:`port`, from `source` when given (for
// example 127.0.0.2, to act as another client). -1 on failure.
int tcp_connect(const std::string& address, int port, const std::string& source = "");

// A TCP socket listening on 127.0.0.1 at a port the system chose, taking
// `backlog` connections; `fd` is -1 when it could not be made.
struct LoopbackListener {
  int fd = -1;
  int port = 0;
};
LoopbackListener listen_on_loopback(int backlog);

// True when the peer closes `fd` (read answers 0 or an error) within
// `limit`; bytes that arrive first are skipped.
bool closed_within(int fd, std::chrono::milliseconds limit);

struct TlsProbeOptions {
  std::string source;         // the source address; "" for any
  std::string trusted_pem;    // the only trusted certificates; "" verifies nothing
  std::string expected_ip;    // checked against the certificate when given
  int min_version = 0;        // TLS1_VERSION and the like; 0 for the defaults
  int max_version = 0;
  std::string alpn_wire;      // ALPN offer in wire form; "" for none
  std::string cipher_list;    // TLS 1.2 suites offered, OpenSSL form; "" for the defaults
};

class TlsProbe {
 public:
  // Connects and completes the handshake. None when either fails.
  static std::unique_ptr<TlsProbe> connect(const std::string& address, int port, const TlsProbeOptions& options);
  ~TlsProbe();

  long verify_result() const;   // X509_V_OK when the chain and name verified
  std::string alpn() const;     // the protocol the server selected, "" for none
  bool send(std::string_view bytes);
  // Everything the server sends until it closes the connection or `limit`
  // passes; `closed` tells which.
  std::string read_until_close(std::chrono::milliseconds limit, bool* closed = nullptr);
  // Reads until `needle` has arrived (true) or `limit` passes (false).
  bool read_until(std::string_view needle, std::chrono::milliseconds limit, std::string* seen = nullptr);
  // Appends what arrives within `limit` (at least one TLS record's bytes, or
  // none) to `out`; false when the server has closed the connection.
  bool read_some(std::string& out, std::chrono::milliseconds limit);
  int fd() const { return fd_; }
  // Ends the connection with a TCP reset, sending nothing more.
  void reset();

 private:
  TlsProbe() = default;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
};

// An "h2,http/1.1" style list in ALPN wire form.
std::string alpn_wire(std::initializer_list<std::string_view> protocols);

}  // namespace tesmora::testing
