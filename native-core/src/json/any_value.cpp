#include "json/any_value.hpp"

#include <nlohmann/json.hpp>

namespace tesmora::json {

namespace {
const nlohmann::json kNull;
}  // namespace

AnyValue::AnyValue() = default;
AnyValue::AnyValue(const nlohmann::json& value) : value_(std::make_unique<nlohmann::json>(value)) {}
AnyValue::AnyValue(nlohmann::json&& value) : value_(std::make_unique<nlohmann::json>(std::move(value))) {}
AnyValue::AnyValue(const AnyValue& other)
    : value_(other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr) {}
AnyValue::AnyValue(AnyValue&& other) noexcept = default;
AnyValue& AnyValue::operator=(const AnyValue& other) {
  if (this != &other) value_ = other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr;
  return *this;
}
AnyValue& AnyValue::operator=(AnyValue&& other) noexcept = default;
AnyValue::~AnyValue() = default;

const nlohmann::json& AnyValue::get() const { return value_ ? *value_ : kNull; }

nlohmann::json& AnyValue::get() {
  if (!value_) value_ = std::make_unique<nlohmann::json>();
  return *value_;
}

}  // namespace tesmora::json
