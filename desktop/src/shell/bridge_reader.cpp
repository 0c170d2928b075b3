#include "shell/bridge_reader.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "shell/bridge_message.hpp"
#include "shell/main_loop.hpp"

namespace tesmora::shell {

BridgeReader::BridgeReader(Parse parse)
    : parse_(parse ? std::move(parse) : Parse(&read_bridge_message)) {}

void BridgeReader::read(std::optional<std::string> text, Done done) {
  thread_.post([this, text = std::move(text), done = std::move(done)]() mutable {
    std::optional<nlohmann::json> call = text ? parse_(*text) : std::nullopt;
    text.reset();
    // `done` moves on whole: what it holds is released on the main loop.
    post_to_main([done = std::move(done), call = std::move(call)]() mutable { done(std::move(call)); });
  });
}

}  // namespace tesmora::shell
