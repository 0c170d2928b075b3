// A desktop state on a temporary application data folder with "tavrimeno"
// installed and its service connection on the fake Tavrimeno service, and the
// sign-in commands in a command table that runs bodies at once, for tests
// that call commands without a window. A test adds the bodies of further
// commands to `commands_`; the table is made from them at each call.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "commands/shell_services.hpp"
#include "desktop_state.hpp"
#include "fakes/tavrimeno_fake.hpp"
#include "shared/recording_sink.hpp"
#include "shared/test_command_table.hpp"
#include "shell/shell.hpp"
#include "support/temp_dir.hpp"

namespace tesmora::desktop {

class ServiceCommandFixture : public ::testing::Test {
 protected:
  struct Answer {
    bool ok = false;
    nlohmann::json value;
  };

  ServiceCommandFixture() : desktop_(data()) {
    add_service_commands(commands_, desktop_);
  }

  DesktopData data() {
    using namespace std::chrono_literals;
    tavrimeno::ServiceSettings settings{.sandbox_base = fake_.base("sandbox"),
                                        .production_base = fake_.base("production"),
                                        .extra_ca_file = fake_.ca_file(),
                                        .connect_timeout = 30000ms,
                                        .total_timeout = 30000ms};
    auto connection = tavrimeno::build_tavrimeno_connection(std::move(settings));
    EXPECT_TRUE(connection.has_value());
    return DesktopData{std::move(*connection), InstalledApps{dir_.path(), {"tavrimeno"}}, dir_.path(),
                       std::unexpected(Error::make("bi_store_error", "unused")), nullptr, {}};
  }

  // Calls `command` from the window `label` showing the local main page.
  Answer call(const std::string& command, const nlohmann::json& args = nlohmann::json::object(),
              const std::string& label = "main") {
    auto sink = std::make_shared<tesmora::testing::RecordingSink>();
    shell::Invocation invocation{command, label, label, "tesmora://localhost/index.html", shell::Reply(sink)};
    EXPECT_TRUE(dispatch_command(tesmora::testing::test_command_table(commands_), invocation, args));
    EXPECT_TRUE(sink->ok.has_value());
    return {sink->ok.value_or(false), sink->value};
  }

  static nlohmann::json sign_in_args() {
    return {{"environment", "sandbox"}, {"email", "ana@example.cz"}, {"password", "correct horse"}};
  }

  tesmora::testing::TavrimenoFake fake_;
  tesmora::testing::TempDir dir_;
  DesktopState desktop_;
  CommandBodies commands_;
};

}  // namespace tesmora::desktop
