// The address rules of the mServer check as pure functions: the address
// form, the ranges, the host's lookup with its limit and the client's pins.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "workspace/pohoda/pohoda_mserver_address.hpp"

namespace tesmora::workspace {
namespace {

using namespace std::chrono_literals;
using platform::IpAddress;
using platform::parse_ip_literal;

constexpr std::string_view kUnreadable = "Enter the mServer address shown in Pohoda, for example http://127.0.0.1:444.";
constexpr std::string_view kNotPlain =
    "Use only the local mServer address and port. Enter login details in their own fields.";

IpAddress ip(std::string_view text) {
  auto parsed = parse_ip_literal(text);
  if (!parsed) throw std::runtime_error("bad literal in test");
  return *parsed;
}

// Answers every name with fixed addresses and counts the lookups.
class FixedResolver : public platform::NameResolver {
 public:
  explicit FixedResolver(std::optional<std::vector<IpAddress>> answer) : answer_(std::move(answer)) {}
  std::optional<std::vector<IpAddress>> lookup(const std::string& host, std::uint16_t port) override {
    asked_host = host;
    asked_port = port;
    ++calls;
    return answer_;
  }
  std::string asked_host;
  std::uint16_t asked_port = 0;
  int calls = 0;

 private:
  std::optional<std::vector<IpAddress>> answer_;
};

// Never answers until released (by the test's end).
class HangingResolver : public platform::NameResolver {
 public:
  std::optional<std::vector<IpAddress>> lookup(const std::string&, std::uint16_t) override {
    std::unique_lock lock(mu_);
    released_.wait(lock, [&] { return release_; });
    return std::vector{ip("127.0.0.1")};
  }
  void release() {
    std::lock_guard lock(mu_);
    release_ = true;
    released_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable released_;
  bool release_ = false;
};

TEST(MserverAddress, AcceptsPlainAddressesInTheirParsedForm) {
  struct Case {
    std::string_view typed;
    std::string_view href;
    std::string_view host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"http://127.0.0.1:444", "http://127.0.0.1:444/", "127.0.0.1", 444},
      {"  HTTP://127.0.0.1:444/ \n", "http://127.0.0.1:444/", "127.0.0.1", 444},
      {"http://192.168.1.20", "http://192.168.1.20/", "192.168.1.20", 80},
      {"https://Pohoda-PC.local", "https://pohoda-pc.local/", "pohoda-pc.local", 443},
      {"https://10.0.0.5:443", "https://10.0.0.5/", "10.0.0.5", 443},
      {"http://[::1]:8080", "http://[::1]:8080/", "::1", 8080},
      {"http://127.1:444", "http://127.0.0.1:444/", "127.0.0.1", 444},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto address = parse_mserver_address(c.typed);
    ASSERT_THAT(address, Succeeds());
    EXPECT_EQ(address->url.href(), c.href);
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
  }
}

TEST(MserverAddress, RefusesWithTheMessageOfTheFault) {
  struct Case {
    std::string_view typed;
    std::string_view message;
  };
  const Case cases[] = {
      {"", kUnreadable},
      {"   ", kUnreadable},
      {"127.0.0.1:444", kUnreadable},
      {"http://", kUnreadable},
      {"http://exa mple:444", kUnreadable},
      {"http://127.0.0.1:99999", kUnreadable},
      {"http://127.0.0.1:444/status", kNotPlain},
      {"http://127.0.0.1:444/?q", kNotPlain},
      {"http://127.0.0.1:444?", kNotPlain},
      {"http://127.0.0.1:444#f", kNotPlain},
      {"http://127.0.0.1:444#", kNotPlain},
      {"http://user:pw@127.0.0.1:444", kNotPlain},
      {"http://user@127.0.0.1:444", kNotPlain},
      {"http://:pw@127.0.0.1:444", kNotPlain},
      {"ftp://127.0.0.1:444", kNotPlain},
      {"tesmora://127.0.0.1:444/", kNotPlain},
      {"localhost:444", kNotPlain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto address = parse_mserver_address(c.typed);
    ASSERT_THAT(address, FailsWith("pohoda_address"));
    EXPECT_EQ(address.error().message, c.message);
  }
}

TEST(MserverAddress, RangesOfThisComputerPrivateNetworksAndVpns) {
  const std::string_view local[] = {"127.0.0.1",    "127.255.255.254", "10.0.0.1",   "10.255.255.255",
                                    "172.16.0.1",   "172.31.255.255",  "192.168.0.1", "192.168.1.20",
                                    "100.64.0.1",   "100.100.1.1",     "100.127.255.255", "::1",
                                    "fc00::1",      "fd12:3456:789a::1", "fdff:ffff::"};
  const std::string_view outside[] = {"8.8.8.8",      "0.0.0.0",    "169.254.1.1", "172.32.0.1",  "172.15.255.255",
                                      "192.169.0.1",  "100.63.255.255", "100.128.0.1", "11.0.0.1",  "255.255.255.255",
                                      "fe80::1",      "::ffff:127.0.0.1", "::ffff:192.168.1.1", "::", "::2",
                                      "::127.0.0.1",  "fe00::1",    "2001:db8::1", "fbff::1"};
  for (auto text : local) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(is_local_mserver_address(ip(text)));
  }
  for (auto text : outside) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(is_local_mserver_address(ip(text)));
  }
}

TEST(MserverAddress, LiteralsAndLocalhostResolveWithoutTheResolver) {
  auto resolver = std::make_shared<FixedResolver>(std::vector{ip("8.8.8.8")});
  struct Case {
    std::string_view typed;
    std::vector<IpAddress> expected;
  };
  const Case cases[] = {
      {"http://192.168.1.20:444", {ip("192.168.1.20")}},
      {"http://[fd00::5]:444", {ip("fd00::5")}},
      {"http://[::ffff:127.0.0.1]:444", {ip("::ffff:127.0.0.1")}},
      {"http://localhost:444", {ip("127.0.0.1"), ip("::1")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto address = parse_mserver_address(c.typed);
    ASSERT_THAT(address, Succeeds());
    auto resolved = resolve_mserver_host(resolver, *address);
    ASSERT_THAT(resolved, Succeeds());
    EXPECT_EQ(*resolved, c.expected);
  }
  EXPECT_EQ(resolver->calls, 0);
}

TEST(MserverAddress, NamesGoToTheResolverWithTheirPort) {
  auto resolver = std::make_shared<FixedResolver>(std::vector{ip("192.168.1.20"), ip("fd00::7")});
  auto address = parse_mserver_address("http://pohoda-pc.lan:4444");
  ASSERT_THAT(address, Succeeds());
  auto resolved = resolve_mserver_host(resolver, *address);
  ASSERT_THAT(resolved, Succeeds());
  EXPECT_EQ(*resolved, (std::vector{ip("192.168.1.20"), ip("fd00::7")}));
  EXPECT_EQ(resolver->asked_host, "pohoda-pc.lan");
  EXPECT_EQ(resolver->asked_port, 4444);
  EXPECT_EQ(resolver->calls, 1);
  EXPECT_THAT(mserver_address_pins(*address, *resolved),
              ::testing::ElementsAre("pohoda-pc.lan:4444:192.168.1.20,[fd00::7]"));
}

TEST(MserverAddress, LiteralHostsAreNotPinned) {
  for (std::string_view typed : {"http://127.0.0.1:444", "http://[::1]:444"}) {
    SCOPED_TRACE(typed);
    auto address = parse_mserver_address(typed);
    ASSERT_THAT(address, Succeeds());
    EXPECT_TRUE(mserver_address_pins(*address, {ip(address->host)}).empty());
  }
}

TEST(MserverAddress, FailedOrEmptyLookupIsNotFound) {
  auto address = parse_mserver_address("http://nowhere.lan:444");
  ASSERT_THAT(address, Succeeds());
  for (auto answer : {std::optional<std::vector<IpAddress>>(), std::optional(std::vector<IpAddress>{})}) {
    auto resolved = resolve_mserver_host(std::make_shared<FixedResolver>(answer), *address);
    ASSERT_THAT(resolved, FailsWith("pohoda_unreachable"));
    EXPECT_EQ(resolved.error().message, "The address could not be found. Check the computer name or local IP.");
  }
}

TEST(MserverAddress, TheShippedLookupLimitIsThreeSeconds) { EXPECT_EQ(kMserverLookupLimit, 3000ms); }

TEST(MserverAddress, HangingLookupGivesUpAfterItsLimit) {
  // The resolver answers only once released, after the call: a failure
  // shows the lookup was given up, and the wait shows when.
  constexpr auto kLimit = 300ms;
  auto resolver = std::make_shared<HangingResolver>();
  auto address = parse_mserver_address("http://slow.lan:444");
  ASSERT_THAT(address, Succeeds());
  const auto start = std::chrono::steady_clock::now();
  auto resolved = resolve_mserver_host(resolver, *address, kLimit);
  const auto waited = std::chrono::steady_clock::now() - start;
  resolver->release();
  ASSERT_THAT(resolved, FailsWith("pohoda_unreachable"));
  EXPECT_EQ(resolved.error().message, "The address could not be found. Check the computer name or local IP.");
  EXPECT_GE(waited, kLimit - 10ms);
}

// Numeric hosts only: a name would send a query to the machine's DNS server.
TEST(MserverAddress, SystemResolverKeepsIpv4AsIpv4) {
  for (std::string_view host : {"127.0.0.1", "10.1.2.3"}) {
    auto found = platform::system_name_resolver()->lookup(std::string(host), 444);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, std::vector{ip(host)});
  }
}

}  // namespace
}  // namespace tesmora::workspace
