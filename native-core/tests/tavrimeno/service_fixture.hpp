// A test fixture with a Tavrimeno fake and a connection to it whose clock the
// test moves by hand. The fake is declared first so the connection (and its
// open keep-alive connections) goes away before the fake stops.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>

#include "fakes/tavrimeno_fake.hpp"
#include "support/matchers.hpp"
#include "tavrimeno/service_connection.hpp"
#include "tavrimeno/sign_in.hpp"

namespace tesmora::tavrimeno {

// Readable failure output for ConnectError comparisons.
inline void PrintTo(const ConnectError& error, std::ostream* out) {
  *out << error.code << " (" << error.message << ")";
}

using namespace std::chrono_literals;

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() : connection_(make_connection()) {}

  // A connection to the fake. Tests of stalls pass a shorter total time-out;
  // the others keep ample time for a loaded sanitizer run.
  std::unique_ptr<TavrimenoConnection> make_connection(
      std::chrono::milliseconds total_timeout = 30000ms, bool trust_fake = true) {
    ServiceSettings settings{
        .sandbox_base = fake_.base("sandbox"),
        .production_base = fake_.base("production"),
        .connect_timeout = 30000ms,
        .total_timeout = total_timeout,
        .now = [this] { return now_; },
    };
    if (trust_fake) settings.extra_ca_file = fake_.ca_file();
    auto connection = build_tavrimeno_connection(std::move(settings));
    EXPECT_TRUE(connection.has_value());
    return connection ? std::move(*connection) : nullptr;
  }

  void advance(std::chrono::seconds by) { now_ += by; }

  // Signs `connection` in to `environment` through the SMS step, then clears
  // the fake's log.
  void sign_in_with_code(TavrimenoConnection& connection,
                         Environment environment = Environment::sandbox) {
    ASSERT_THAT(sign_in_request(connection, environment, "ana@example.cz", "correct horse"),
                Succeeds());
    ASSERT_THAT(verify_mfa_request(connection, "123456"), Succeeds());
    ASSERT_TRUE(connection.session.has_value());
    fake_.clear_log();
  }

  tesmora::testing::TavrimenoFake fake_;
  ServiceClock::time_point now_{std::chrono::hours(1000)};
  std::unique_ptr<TavrimenoConnection> connection_;
};

}  // namespace tesmora::tavrimeno
