// The error value every operation of the core returns instead of throwing,
// and the `Result<T>` alias that carries either a value or that error.
//
// An `Error` is a machine code (snake_case ASCII, callers branch on it) and
// one complete sentence for the user. The fault that caused it (a database,
// file-system or JSON fault) is never kept, shown or logged: the shared
// constructors below take no cause at all.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tesmora {

struct Error {
  std::string code;
  std::string message;

  // An error with copies of `code` and `message`.
  static Error make(std::string_view code, std::string_view message) {
    return Error{std::string(code), std::string(message)};
  }
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error from a function whose result is Result<T>.
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> fail(std::string_view code, std::string_view message) {
  return std::unexpected(Error::make(code, message));
}

// The four shared fault kinds. Each drops its cause.
Error storage_error();       // any fault of the workspace database
Error io_error();            // any file-system fault
Error invalid_data();        // any fault reading or writing JSON
Error random_unavailable();  // the secure random source failed

// {"code": ..., "message": ...}: exactly these two members, in this order.
nlohmann::json error_to_value(const Error& error);

}  // namespace tesmora
