// SHA-256 over data that arrives in pieces (files read block by block), for
// when the bytes are not in memory at once; sha256_hex in core/sha256.hpp serves
// bytes that are.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tesmora {

class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::string_view bytes);
  // The digest of everything passed to update(), as 64 lowercase hexadecimal
  // digits. Call once; the stream is spent afterwards.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tesmora
