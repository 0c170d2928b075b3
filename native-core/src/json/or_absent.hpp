// A member read leniently: it holds a value only when the received value
// reads as a T; a value of any other kind reads as if the member were
// absent, so a reader of request data never fails on a member's kind. The
// wrapper is a std::optional<T> and is used as one.
//
// Its codec (ValueCodec<OrAbsent<T>>, json/record.hpp) reads with T's own
// codec and swallows its failure; it writes an absent value as null.
#pragma once

#include <optional>

namespace tesmora::json {

template <class T>
struct OrAbsent : std::optional<T> {
  using std::optional<T>::optional;
};

}  // namespace tesmora::json
