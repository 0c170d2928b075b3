/*
 * Parses JSON text without throwing: malformed input reaches settle() as a discarded value.
 */
#include "shell/reply.hpp"

#include <nlohmann/json.hpp>

namespace tesmora::shell {

void ReplySink::settle_text(bool ok, const std::string& json_text) {
  settle(ok, nlohmann::json::parse(json_text, nullptr, false));
}

}  // namespace tesmora::shell
