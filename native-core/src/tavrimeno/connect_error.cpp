/*
 * Converts a ConnectError to the workspace error, to JSON text and to a JSON value; the text uses
 * ordered_json, which keeps insertion order, so `code` comes first.
 */
#include "tavrimeno/connect_error.hpp"

#include <nlohmann/json.hpp>

namespace tesmora::tavrimeno {

Error to_error(const ConnectError& error) { return Error::make(error.code, error.message); }

std::string connect_error_to_json(const ConnectError& error) {
  nlohmann::ordered_json value;
  value["code"] = error.code;
  value["message"] = error.message;
  return value.dump();
}

nlohmann::json connect_error_to_value(const ConnectError& error) {
  return nlohmann::json{{"code", error.code}, {"message", error.message}};
}

}  // namespace tesmora::tavrimeno
