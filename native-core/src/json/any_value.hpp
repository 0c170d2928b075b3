// A JSON value kept inside a record whose header cannot include the full
// nlohmann header (a receipt, a service document). Copies are deep; a
// moved-from AnyValue reads as null.
#pragma once

#include <memory>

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

  const nlohmann::json& get() const;
  nlohmann::json& get();

 private:
  std::unique_ptr<nlohmann::json> value_;  // null stands for the JSON null
};

}  // namespace tesmora::json
