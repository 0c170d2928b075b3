// The strict reader reads in two ways that give the same answer:
//   - the fast way: simdjson parses and checks the whole text (structure, UTF-8,
//     escapes, lone surrogates, control characters, nothing after the
//     document) at memory speed, and a walk over its tree builds the nlohmann
//     value, refusing duplicate keys and nesting past the cap in document
//     order and keeping the number kinds apart;
//   - the slow way: a SAX handler over nlohmann's parser, slower but with
//     nlohmann's own account of where a text went wrong. It runs for every
//     text the fast way does not take: a text simdjson refuses (so the reason
//     names the byte nlohmann's lexer stopped at, and integers past 64 bits or
//     floats past the double range still read as floats), a byte-order mark,
//     and a text that may hold the literal `-0` (simdjson reads it as the
//     integer 0, which would lose its kind). Without a sink the text is
//     searched for `-0` only once the walk meets an integer 0; with one it is
//     searched before the walk starts.
// Neither way calls the sink before it knows it is the way that answers, so
// each element is streamed once. Only the fast way offers elements to a
// shortcut, before building them: the walk over simdjson's tree is where a
// record can be read without the generic value.
//
// The slow way's handler state:
//   stack_  - the open arrays and objects, outermost first; stack_[0] is the
//             top value once it is a container.
//   slot_   - where the next value of the innermost object goes, set by key().
//   depth   - stack_.size(); a start_* that would pass max_depth_ fails.
// Stream: when a value completes whose parent is a list at depth 2 (a list
// directly inside the top value), the sink sees it and may take it; a taken
// element is removed from its list again.
#include "json/strict_reader.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>
// Debian's libsimdjson is built with thread support; its header must know.
#ifndef SIMDJSON_THREADS_ENABLED
#define SIMDJSON_THREADS_ENABLED 1
#endif
#include <simdjson.h>

#include "json/compact_writer.hpp"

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

ReadResult<nlohmann::json> read_slowly(std::string_view text, std::size_t max_depth, const ListElementSink* sink) {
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


// Whether `text` may hold the number `-0`: a `-0` where a value may start
// (after `[`, `,`, `:`, white space or at the start) and not followed by more
// of a number. Dates and other `-0` inside words do not count; one inside a
// string that looks like this only sends the text the slow way.
bool may_hold_minus_zero(std::string_view text) {
  for (std::size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 1)) {
    if (at > 0 && std::strchr("[,: \t\r\n", text[at - 1]) == nullptr) continue;
    if (at + 2 < text.size() && std::strchr("0123456789.eE", text[at + 2]) != nullptr) continue;
    return true;
  }
  return false;
}

// The fast way's walk over simdjson's tree of `text`; the same refusals and
// the same stream as StrictDomBuilder, for a text simdjson has already
// checked.
//   level - how many arrays and objects hold the value being built (the top
//           value is at level 0); opening one at level + 1 > max_depth fails.
//   zero_checked_ - the text has been searched for `-0` (by the caller before
//           a streamed walk, or here at the first integer 0).
//   slow_way_ - the walk stopped because the text may hold `-0`; the value is
//           then left half built and the slow way must answer.
// Stream: the elements of a list at level 1 are offered to the shortcut, if
// any, as they are reached; those it does not take are built and go to the
// sink as each completes.
class TreeWalk {
 public:
  TreeWalk(std::string_view text, std::size_t max_depth, const ListElementSink* sink,
           const ListElementShortcut* shortcut)
      : text_(text), max_depth_(max_depth), sink_(sink), shortcut_(sink != nullptr ? shortcut : nullptr),
        zero_checked_(sink != nullptr) {}

  bool build(simdjson::dom::element element, nlohmann::json& out) { return value(element, 0, out); }
  std::string& error() { return error_; }
  bool slow_way() const { return slow_way_; }

 private:
  // simdjson's `element` at `level`, as the shortcut sees it.
  class Element final : public StreamedElement {
   public:
    Element(TreeWalk& walk, simdjson::dom::element element, std::size_t level)
        : walk_(walk), element_(element), level_(level) {}

    Kind kind() const override {
      using simdjson::dom::element_type;
      switch (element_.type()) {
        case element_type::ARRAY: return Kind::array;
        case element_type::OBJECT: return Kind::object;
        // A streamed text holds no `-0` (see read_fast), so 0 is unsigned.
        case element_type::INT64:
          return element_.get_int64().value_unsafe() < 0 ? Kind::negative_integer : Kind::unsigned_integer;
        case element_type::UINT64: return Kind::unsigned_integer;
        case element_type::DOUBLE: return Kind::floating;
        case element_type::STRING: return Kind::string;
        case element_type::BOOL: return Kind::boolean;
        case element_type::NULL_VALUE: return Kind::null;
      }
      return Kind::null;
    }
    bool boolean() const override { return element_.is_bool() && element_.get_bool().value_unsafe(); }
    std::uint64_t unsigned_integer() const override {
      if (element_.is_uint64()) return element_.get_uint64().value_unsafe();
      return element_.is_int64() ? static_cast<std::uint64_t>(element_.get_int64().value_unsafe()) : 0;
    }
    std::string_view string() const override {
      return element_.is_string() ? element_.get_string().value_unsafe() : std::string_view();
    }
    bool each_member(const MemberVisitor& visit) const override {
      if (!element_.is_object() || level_ + 1 > walk_.max_depth_) return false;
      const simdjson::dom::object fields = element_.get_object().value_unsafe();
      for (const simdjson::dom::key_value_pair field : fields) {
        if (!visit(field.key, Element(walk_, field.value, level_ + 1))) return false;
      }
      return true;
    }
    bool each_element(const ElementVisitor& visit) const override {
      if (!element_.is_array() || level_ + 1 > walk_.max_depth_) return false;
      const simdjson::dom::array items = element_.get_array().value_unsafe();
      for (const simdjson::dom::element item : items) {
        if (!visit(Element(walk_, item, level_ + 1))) return false;
      }
      return true;
    }
    bool build(nlohmann::json& out) const override { return walk_.value(element_, level_, out); }
    bool write_compact(std::string& out, std::size_t& depth) const override {
      return walk_.compact(element_, level_, out, depth);
    }

   private:
    TreeWalk& walk_;
    simdjson::dom::element element_;
    std::size_t level_;
  };

  bool value(simdjson::dom::element element, std::size_t level, nlohmann::json& out) {
    using simdjson::dom::element_type;
    switch (element.type()) {
      case element_type::ARRAY: return array(element.get_array().value_unsafe(), level, out);
      case element_type::OBJECT: return object(element.get_object().value_unsafe(), level, out);
      case element_type::INT64: {
        // Once the text is known to hold no `-0`, 0 was written unsigned.
        const std::int64_t number = element.get_int64().value_unsafe();
        if (number == 0 && !zero_checked_) {
          zero_checked_ = true;
          if (may_hold_minus_zero(text_)) {
            slow_way_ = true;
            return false;
          }
        }
        if (number < 0) {
          out = number;
        } else {
          out = static_cast<std::uint64_t>(number);
        }
        return true;
      }
      case element_type::UINT64: out = element.get_uint64().value_unsafe(); return true;
      case element_type::DOUBLE: out = element.get_double().value_unsafe(); return true;
      case element_type::STRING: out = std::string(element.get_string().value_unsafe()); return true;
      case element_type::BOOL: out = element.get_bool().value_unsafe(); return true;
      case element_type::NULL_VALUE: out = nullptr; return true;
    }
    return fail("invalid JSON");
  }

  // The compact text of the value `value` would build from `element`,
  // appended to `out` (see StreamedElement::write_compact); scalars are
  // written by the writer's own functions, so each reads as the value
  // build() makes of it is written. Objects are written in document order
  // while their keys ascend (as in a text this writer wrote), else sorted.
  // Fails without a reason: the caller then builds the value, which gives
  // it.
  bool compact(simdjson::dom::element element, std::size_t level, std::string& out, std::size_t& depth) {
    using simdjson::dom::element_type;
    depth = 0;
    switch (element.type()) {
      case element_type::ARRAY: {
        if (level + 1 > max_depth_) return false;
        const simdjson::dom::array items = element.get_array().value_unsafe();
        out += '[';
        bool first = true;
        for (const simdjson::dom::element item : items) {
          if (!first) out += ',';
          first = false;
          std::size_t inner = 0;
          if (!compact(item, level + 1, out, inner)) return false;
          depth = std::max(depth, inner);
        }
        out += ']';
        ++depth;
        return true;
      }
      case element_type::OBJECT: return compact_object(element.get_object().value_unsafe(), level, out, depth);
      case element_type::INT64: {
        const std::int64_t number = element.get_int64().value_unsafe();
        if (number == 0 && !zero_checked_) return false;  // may be `-0`: build() decides
        if (number < 0) {
          append_decimal(out, number);
        } else {
          append_decimal(out, static_cast<std::uint64_t>(number));
        }
        return true;
      }
      case element_type::UINT64: append_decimal(out, element.get_uint64().value_unsafe()); return true;
      case element_type::DOUBLE:
        append_json_value(out, nlohmann::json(element.get_double().value_unsafe()));
        return true;
      case element_type::STRING: append_json_string(out, element.get_string().value_unsafe()); return true;
      case element_type::BOOL: out += element.get_bool().value_unsafe() ? "true" : "false"; return true;
      case element_type::NULL_VALUE: out += "null"; return true;
    }
    return false;
  }

  bool compact_object(simdjson::dom::object fields, std::size_t level, std::string& out, std::size_t& depth) {
    if (level + 1 > max_depth_) return false;
    const std::size_t start = out.size();
    out += '{';
    std::string_view previous;
    bool first = true;
    for (const simdjson::dom::key_value_pair field : fields) {
      if (!first) {
        if (field.key <= previous) return compact_sorted(fields, level, out.erase(start), depth);
        out += ',';
      }
      first = false;
      previous = field.key;
      append_json_string(out, field.key);
      out += ':';
      std::size_t inner = 0;
      if (!compact(field.value, level + 1, out, inner)) return false;
      depth = std::max(depth, inner);
    }
    out += '}';
    ++depth;
    return true;
  }

  // compact_object for members not in ascending key order: each member's
  // text is written aside, then all in key order; a repeated key fails.
  bool compact_sorted(simdjson::dom::object fields, std::size_t level, std::string& out, std::size_t& depth) {
    struct Member {
      std::string_view key;
      std::size_t begin;
      std::size_t end;
    };
    std::vector<Member> members;
    std::string aside;
    depth = 0;
    for (const simdjson::dom::key_value_pair field : fields) {
      const std::size_t begin = aside.size();
      std::size_t inner = 0;
      if (!compact(field.value, level + 1, aside, inner)) return false;
      depth = std::max(depth, inner);
      members.push_back({field.key, begin, aside.size()});
    }
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    out += '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i != 0) {
        if (members[i].key == members[i - 1].key) return false;
        out += ',';
      }
      append_json_string(out, members[i].key);
      out += ':';
      out.append(aside, members[i].begin, members[i].end - members[i].begin);
    }
    out += '}';
    ++depth;
    return true;
  }

  bool open(std::size_t level) {
    if (level + 1 > max_depth_) return fail(fmt::format("nesting deeper than {} levels", max_depth_));
    return true;
  }

  bool array(simdjson::dom::array items, std::size_t level, nlohmann::json& out) {
    if (!open(level)) return false;
    out = nlohmann::json::array();
    auto& list = out.get_ref<nlohmann::json::array_t&>();
    const bool streamed = sink_ != nullptr && level == 1;
    if (streamed) list_size_ = items.size();
    std::size_t index = 0;
    for (simdjson::dom::element item : items) {
      if (level == 0) list_position_ = index;
      ++index;
      if (streamed && shortcut_ != nullptr && (*shortcut_)(place_of(index - 1), Element(*this, item, level + 1))) {
        continue;
      }
      list.emplace_back();
      if (!value(item, level + 1, list.back())) return false;
      if (streamed && !hand_to_sink(list, index - 1)) return false;
    }
    return true;
  }

  bool object(simdjson::dom::object fields, std::size_t level, nlohmann::json& out) {
    if (!open(level)) return false;
    out = nlohmann::json::object();
    auto& members = out.get_ref<nlohmann::json::object_t&>();
    for (const simdjson::dom::key_value_pair field : fields) {
      auto [slot, fresh] = members.try_emplace(std::string(field.key));
      if (!fresh) return fail(fmt::format("duplicate field `{}`", field.key));
      if (level == 0) {
        top_is_object_ = true;
        top_key_ = field.key;
      }
      if (!value(field.value, level + 1, slot->second)) return false;
    }
    return true;
  }

  // Where the element `index` of the list being streamed stands.
  ListElementPlace place_of(std::size_t index) const {
    ListElementPlace where;
    where.in_object = top_is_object_;
    if (where.in_object) {
      where.key = top_key_;
    } else {
      where.position = list_position_;
    }
    where.index = index;
    where.list_size = list_size_;
    return where;
  }

  bool hand_to_sink(nlohmann::json::array_t& list, std::size_t index) {
    auto taken = (*sink_)(place_of(index), list.back());
    if (!taken) return fail(std::move(taken.error().reason));
    if (*taken) list.pop_back();
    return true;
  }

  bool fail(std::string reason) {
    error_ = std::move(reason);
    return false;
  }

  const std::string_view text_;
  const std::size_t max_depth_;
  const ListElementSink* const sink_;
  const ListElementShortcut* const shortcut_;
  bool zero_checked_;
  bool slow_way_ = false;
  bool top_is_object_ = false;
  std::string_view top_key_;      // the top object's member being read
  std::size_t list_position_ = 0;  // place of the current list in a top-level array
  std::size_t list_size_ = 0;      // elements of the list being streamed
  std::string error_;
};

// The parser of a thread, kept for texts up to this size so its buffers are
// reused; a larger text, or a read the sink starts while the kept parser's
// tree is being walked, gets a parser of its own, freed after the read.
constexpr std::size_t kKeptParserCapacity = std::size_t{1} << 20;

// The fast way; an empty optional when the text must go the slow way.
// `in_place`: the kInPlaceSpareBytes after the text are readable.
std::optional<ReadResult<nlohmann::json>> read_fast(std::string_view text, std::size_t max_depth,
                                                    const ListElementSink* sink,
                                                    const ListElementShortcut* shortcut, bool in_place) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (sink != nullptr && may_hold_minus_zero(text)) return std::nullopt;
  thread_local simdjson::dom::parser kept_parser;
  thread_local bool kept_parser_busy = false;
  std::unique_ptr<simdjson::dom::parser> own_parser;
  simdjson::dom::parser* parser = &kept_parser;
  if (text.size() > kKeptParserCapacity || kept_parser_busy) {
    own_parser = std::make_unique<simdjson::dom::parser>();
    parser = own_parser.get();
  }
  struct Hold {
    bool* busy;
    ~Hold() {
      if (busy != nullptr) *busy = false;
    }
  } hold{parser == &kept_parser ? &kept_parser_busy : nullptr};
  if (hold.busy != nullptr) kept_parser_busy = true;
  // Unless the text may be read in place, the parser copies it into a
  // padded buffer of its own, kept with it.
  simdjson::dom::element root;
  if (parser->parse(text.data(), text.size(), /*realloc_if_needed=*/!in_place).get(root) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  TreeWalk walk(text, max_depth, sink, shortcut);
  nlohmann::json value;
  if (!walk.build(root, value)) {
    if (walk.slow_way()) return std::nullopt;
    return read_fail(std::move(walk.error()));
  }
  return value;
}

static_assert(kInPlaceSpareBytes >= simdjson::SIMDJSON_PADDING);

ReadResult<nlohmann::json> run(std::string_view text, std::size_t max_depth, const ListElementSink* sink,
                               const ListElementShortcut* shortcut = nullptr, bool in_place = false) {
  try {
    if (auto fast = read_fast(text, max_depth, sink, shortcut, in_place)) return std::move(*fast);
  } catch (const std::exception&) {
    // The sink or an allocation threw; the document counts as unreadable.
    return read_fail("the document could not be read");
  }
  return read_slowly(text, max_depth, sink);
}

}  // namespace

ReadResult<nlohmann::json> parse_strict_slowly(std::string_view text, std::size_t max_depth,
                                               const ListElementSink* sink) {
  return read_slowly(text, max_depth, sink);
}

ReadResult<nlohmann::json> parse_strict(std::string_view text, std::size_t max_depth) {
  return run(text, max_depth, nullptr);
}

ReadResult<nlohmann::json> parse_strict_streaming(std::string_view text, std::size_t max_depth,
                                                  const ListElementSink& sink, const ListElementShortcut* shortcut) {
  return run(text, max_depth, &sink, shortcut);
}

ReadResult<nlohmann::json> parse_strict_streaming_in_place(const std::string& text, std::size_t max_depth,
                                                           const ListElementSink& sink,
                                                           const ListElementShortcut* shortcut) {
  return run(text, max_depth, &sink, shortcut, text.capacity() - text.size() >= kInPlaceSpareBytes);
}

}  // namespace tesmora::json
