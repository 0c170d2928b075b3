// A JSON value kept inside a record whose header cannot include the full
// nlohmann header (a receipt, a service document). Copies are deep; a
// moved-from AnyValue reads as null.
//
// A value read from a large document may be held as its compact text
// instead (from_compact_text), so that reading it builds no tree: the text
// is parsed into the value the first time get() is called. The const get()
// may be called from several threads at once on one shared AnyValue; the
// text is kept beside the parsed value, so writers still copy it whole. The
// non-const get() parses and drops the text, since the caller may change
// the value.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tesmora::json {

class AnyValue {
 public:
  AnyValue();  // null
  AnyValue(const nlohmann::json& value);  // NOLINT: implicit on purpose, a value box
  AnyValue(nlohmann::json&& value);       // NOLINT
  AnyValue(const AnyValue& other);
  AnyValue(AnyValue&& other) noexcept;
  AnyValue& operator=(const AnyValue& other);
  AnyValue& operator=(AnyValue&& other) noexcept;
  ~AnyValue();

  // The value whose compact text (append_json_value's text of it: object
  // keys in ascending byte order, no duplicate keys) is `text`, nesting
  // `depth` arrays and objects. The caller vouches for the text: it is
  // parsed without checks on the first get().
  static AnyValue from_compact_text(std::string text, std::size_t depth);

  const nlohmann::json& get() const;
  nlohmann::json& get();

  // The compact text of the value while it is held as text, else null.
  const std::string* compact_text() const;
  // True when the value nests more than `limit` arrays and objects (a
  // scalar nests 0, `[]` 1); answered without parsing when it is held as
  // text. Recurses at most limit + 1 levels.
  bool deeper_than(std::size_t limit) const;

 private:
  struct Text;

  std::unique_ptr<nlohmann::json> value_;  // null stands for the JSON null unless text_ is set
  std::unique_ptr<Text> text_;             // set: the value is held as text
};

}  // namespace tesmora::json
