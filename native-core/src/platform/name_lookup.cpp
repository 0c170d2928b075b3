/*
 * Turns host names and address literals into IpAddress values. SystemResolver copies the usable
 * results of getaddrinfo into such values, and lookup_with_limit puts a time limit around any
 * resolver. The caller and its lookup thread meet only in a PendingLookup: the thread fills it
 * under the mutex and signals, while the caller waits for done or for the limit.
 */
#include "platform/name_lookup.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace tesmora::platform {

// The v6 flag decides whether inet_ntop reads 4 or all 16 of the bytes; the buffer is sized for
// the longer form. A failed conversion gives an empty string.
std::string IpAddress::text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer) == nullptr) return {};
  return buffer;
}

std::optional<IpAddress> parse_ip_literal(std::string_view text) {
  // inet_pton needs a terminated string; no literal is longer than this.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string terminated(text);
  IpAddress address;
  if (::inet_pton(AF_INET, terminated.c_str(), address.bytes.data()) == 1) return address;
  address.v6 = true;
  if (::inet_pton(AF_INET6, terminated.c_str(), address.bytes.data()) == 1) return address;
  return std::nullopt;
}

namespace {

class SystemResolver final : public NameResolver {
 public:
  std::optional<std::vector<IpAddress>> lookup(const std::string& host, std::uint16_t port) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return std::nullopt;
    std::vector<IpAddress> out;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
      IpAddress address;
      if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        // The other 12 bytes stay zero, which the comparison in the duplicate search below relies
        // on, as it covers the whole array.
        std::memcpy(address.bytes.data(), &in->sin_addr, 4);
      } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
        address.v6 = true;
        std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
      } else {
        continue;
      }
      if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
    }
    ::freeaddrinfo(list);
    if (out.empty()) return std::nullopt;
    return out;
  }
};

// The answer slot shared by the caller and the lookup thread.
struct PendingLookup {
  std::mutex mu;  // guards the members below
  std::condition_variable answered;
  bool done = false;
  std::optional<std::vector<IpAddress>> addresses;
};

}  // namespace

std::shared_ptr<NameResolver> system_name_resolver() { return std::make_shared<SystemResolver>(); }

std::optional<std::vector<IpAddress>> lookup_with_limit(std::shared_ptr<NameResolver> resolver, std::string host,
                                                        std::uint16_t port, std::chrono::milliseconds limit) {
  if (!resolver) return std::nullopt;
  auto pending = std::make_shared<PendingLookup>();
  try {
    std::thread([resolver = std::move(resolver), host = std::move(host), port, pending] {
      std::optional<std::vector<IpAddress>> found;
      try {
        found = resolver->lookup(host, port);
      } catch (...) {
        // An exception leaving a thread's function would end the whole program, so a throwing
        // resolver counts as a failed lookup.
        found.reset();
      }
      std::lock_guard lock(pending->mu);
      pending->addresses = std::move(found);
      pending->done = true;
      pending->answered.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread could be started
  }
  std::unique_lock lock(pending->mu);
  // The predicate covers an answer that came before the wait began, as well as spurious wakeups.
  if (!pending->answered.wait_for(lock, limit, [&] { return pending->done; })) return std::nullopt;
  return std::move(pending->addresses);
}

}  // namespace tesmora::platform
