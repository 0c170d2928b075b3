/*
 * Keeps a JSON value either as a tree in value_ or as text in text_; with neither set it is null.
 * The readers look at text_ first, so the two are not meant to be set together. A const get()
 * fills the tree inside Text and leaves the text in place, while the mutable get() moves that tree
 * to value_ and ends the text form.
 */
#include "json/any_value.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

namespace tesmora::json {

// The text form. `parsed` is set once, under `once`, by the first const
// get(); `text` and `depth` never change after construction.
struct AnyValue::Text {
  std::string text;
  std::size_t depth = 0;
  std::once_flag once;
  std::unique_ptr<nlohmann::json> parsed;

  Text(std::string text_in, std::size_t depth_in) : text(std::move(text_in)), depth(depth_in) {}
  const nlohmann::json& value() {
    // If parse throws, call_once leaves the flag unset and the exception reaches the caller, so a
    // later call parses again.
    std::call_once(once, [this] { parsed = std::make_unique<nlohmann::json>(nlohmann::json::parse(text)); });
    return *parsed;
  }
};

namespace {

const nlohmann::json kNull;

// Each level entered uses up one from `limit`. For `[[1]]` and limit 1, the outer array passes 0
// down and the inner array answers true; with limit 2 the walk ends at the scalar 1 and answers
// false.
bool nests_deeper_than(const nlohmann::json& value, std::size_t limit) {
  if (!value.is_structured()) return false;
  if (limit == 0) return true;
  for (const auto& element : value) {
    if (nests_deeper_than(element, limit - 1)) return true;
  }
  return false;
}

}  // namespace

AnyValue::AnyValue() = default;
AnyValue::AnyValue(const nlohmann::json& value) : value_(std::make_unique<nlohmann::json>(value)) {}
AnyValue::AnyValue(nlohmann::json&& value) : value_(std::make_unique<nlohmann::json>(std::move(value))) {}
// Only the text and its depth are copied, never `parsed`, which another thread may be setting in a
// const get(). The copy has its own once_flag and parses for itself.
AnyValue::AnyValue(const AnyValue& other)
    : value_(other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr),
      text_(other.text_ ? std::make_unique<Text>(other.text_->text, other.text_->depth) : nullptr) {}
AnyValue::AnyValue(AnyValue&& other) noexcept = default;
AnyValue& AnyValue::operator=(const AnyValue& other) {
  // The copy is complete before the move assignment starts, so an allocation that throws leaves
  // this value as it was.
  if (this != &other) *this = AnyValue(other);
  return *this;
}
AnyValue& AnyValue::operator=(AnyValue&& other) noexcept = default;
AnyValue::~AnyValue() = default;

AnyValue AnyValue::from_compact_text(std::string text, std::size_t depth) {
  AnyValue value;
  value.text_ = std::make_unique<Text>(std::move(text), depth);
  return value;
}

const nlohmann::json& AnyValue::get() const {
  if (text_) return text_->value();
  return value_ ? *value_ : kNull;
}

nlohmann::json& AnyValue::get() {
  if (text_) {
    // Ensures `parsed` is set, whether or not a const get() ran before. Once it is moved out,
    // text_ must go too: its flag is spent, so value() would dereference null.
    text_->value();
    value_ = std::move(text_->parsed);
    text_.reset();
  }
  if (!value_) value_ = std::make_unique<nlohmann::json>();
  return *value_;
}

const std::string* AnyValue::compact_text() const { return text_ ? &text_->text : nullptr; }

bool AnyValue::deeper_than(std::size_t limit) const {
  if (text_) return text_->depth > limit;
  return value_ && nests_deeper_than(*value_, limit);
}

}  // namespace tesmora::json
