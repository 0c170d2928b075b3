// The strict reader is a SAX handler over nlohmann's parser that builds the
// same value nlohmann's DOM parser would, with the extra refusals listed in
// the header. nlohmann's lexer already refuses invalid UTF-8, lone surrogate
// escapes, control characters in strings and (in strict mode) anything but
// white space after the document; the handler adds duplicate keys, the depth
// cap and the list-element stream.
//
// Handler state:
//   stack_  - the open arrays and objects, outermost first; stack_[0] is the
//             top value once it is a container.
//   slot_   - where the next value of the innermost object goes, set by key().
//   depth   - stack_.size(); a start_* that would pass max_depth_ fails.
// Stream: when a value completes whose parent is a list at depth 2 (a list
// directly inside the top value), the sink sees it and may take it; a taken
// element is removed from its list again.
#include "json/strict_reader.hpp"

#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace tesmora::json {

namespace {

class StrictDomBuilder {
 public:
  StrictDomBuilder(std::size_t max_depth, const ListElementSink* sink)
      : max_depth_(max_depth), sink_(sink) {}

  bool null() { return add_scalar(nlohmann::json(nullptr)); }
  bool boolean(bool value) { return add_scalar(nlohmann::json(value)); }
  bool number_integer(nlohmann::json::number_integer_t value) { return add_scalar(nlohmann::json(value)); }
  bool number_unsigned(nlohmann::json::number_unsigned_t value) { return add_scalar(nlohmann::json(value)); }
  bool number_float(nlohmann::json::number_float_t value, const std::string&) {
    return add_scalar(nlohmann::json(value));
  }
  bool string(std::string& value) { return add_scalar(nlohmann::json(std::move(value))); }
  bool binary(nlohmann::json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(nlohmann::json::value_t::object); }
  bool start_array(std::size_t) { return open(nlohmann::json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    nlohmann::json& object = *stack_.back();
    if (object.contains(name)) return fail(fmt::format("duplicate field `{}`", name));
    if (stack_.size() == 1) top_key_ = name;
    slot_ = &object[std::move(name)];
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    // The lexer's own message quotes the input; keep only where it stopped.
    error_ = fmt::format("invalid JSON at byte {}", position == 0 ? 0 : position - 1);
    return false;
  }

  nlohmann::json take_result() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
    return false;
  }

  // Places `value` where the grammar says it goes and answers its address.
  nlohmann::json* place(nlohmann::json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    nlohmann::json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.get_ref<nlohmann::json::array_t&>().push_back(std::move(value));
      return &parent.get_ref<nlohmann::json::array_t&>().back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool add_scalar(nlohmann::json&& value) {
    place(std::move(value));
    return after_value();
  }

  bool open(nlohmann::json::value_t kind) {
    if (stack_.size() + 1 > max_depth_) {
      return fail(fmt::format("nesting deeper than {} levels", max_depth_));
    }
    if (stack_.size() == 1) {
      // A container inside the top value: a list the stream may follow.
      list_position_ = stack_.back()->size();
      list_index_ = 0;
    }
    nlohmann::json* container = place(nlohmann::json(kind));
    stack_.push_back(container);
    return true;
  }

  bool close() {
    stack_.pop_back();
    return after_value();
  }

  // Runs when a value is complete: hands list elements to the sink.
  bool after_value() {
    if (sink_ == nullptr || stack_.size() != 2 || !stack_.back()->is_array()) return true;
    auto& list = stack_.back()->get_ref<nlohmann::json::array_t&>();
    const nlohmann::json& top = *stack_.front();
    ListElementPlace where;
    where.in_object = top.is_object();
    if (where.in_object) {
      where.key = top_key_;
    } else {
      where.position = list_position_;
    }
    where.index = list_index_++;
    auto taken = (*sink_)(where, list.back());
    if (!taken) return fail(std::move(taken.error().reason));
    if (*taken) list.pop_back();
    return true;
  }

  const std::size_t max_depth_;
  const ListElementSink* const sink_;
  nlohmann::json root_;
  std::vector<nlohmann::json*> stack_;
  nlohmann::json* slot_ = nullptr;
  std::string top_key_;
  std::size_t list_position_ = 0;  // place of the current list in a top-level array
  std::size_t list_index_ = 0;    // elements seen so far in the current list
  std::string error_;
};

ReadResult<nlohmann::json> run(std::string_view text, std::size_t max_depth, const ListElementSink* sink) {
  // nlohmann skips a UTF-8 byte-order mark silently; it is not JSON white space.
  if (text.starts_with("\xEF\xBB\xBF")) return read_fail("byte-order mark before the document");
  // nlohmann's lexer takes a NUL byte for the end of the input, so "{}\0x"
  // would read as "{}". No JSON text holds a raw NUL (inside strings it must
  // be escaped), so any NUL refuses the text.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return read_fail(fmt::format("invalid JSON at byte {}", nul));
  }
  StrictDomBuilder builder(max_depth, sink);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    // The sink or an allocation threw; the document counts as unreadable.
    return read_fail("the document could not be read");
  }
  if (!ok) return read_fail(builder.error().empty() ? "invalid JSON" : builder.error());
  return builder.take_result();
}

}  // namespace

ReadResult<nlohmann::json> parse_strict(std::string_view text, std::size_t max_depth) {
  return run(text, max_depth, nullptr);
}

ReadResult<nlohmann::json> parse_strict_streaming(std::string_view text, std::size_t max_depth,
                                                  const ListElementSink& sink) {
  return run(text, max_depth, &sink);
}

}  // namespace tesmora::json
