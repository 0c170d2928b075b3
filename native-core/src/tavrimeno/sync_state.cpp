// sync.json read in one pass: the strict reader streams each element of the
// two lists to its record reader, so a large document never exists as a
// whole JSON value in memory, only as records.
#include "tavrimeno/sync_state.hpp"

#include <algorithm>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace tesmora::tavrimeno {

namespace {

enum class List { workflows, transfers, finished, other };

List list_of(const json::ListElementPlace& place) {
  if (place.in_object) {
    if (place.key == "workflows") return List::workflows;
    if (place.key == "transfers") return List::transfers;
    if (place.key == "finished") return List::finished;
    return List::other;
  }
  if (place.position == 0) return List::workflows;
  if (place.position == 1) return List::transfers;
  return List::other;
}

// After streaming, the remaining value must have the document's shape: the
// two lists themselves are now empty (their elements were taken).
json::ReadResult<void> check_shape(const nlohmann::json& document) {
  if (document.is_object()) {
    for (const char* key : {"workflows", "transfers"}) {
      const auto found = document.find(key);
      if (found == document.end()) return json::read_fail(fmt::format("missing field `{}`", key));
      if (!found->is_array()) return json::read_fail(fmt::format("field `{}`: expected a sequence", key));
    }
    const auto finished = document.find("finished");
    if (finished != document.end() && !finished->is_array()) {
      return json::read_fail("field `finished`: expected a sequence");
    }
    return {};
  }
  if (document.is_array()) {
    if (document.size() != 2) {
      return json::read_fail(fmt::format("invalid length {}, expected struct SyncState with 2 elements",
                                         document.size()));
    }
    if (!document[0].is_array() || !document[1].is_array()) {
      return json::read_fail("struct SyncState: both elements must be sequences");
    }
    return {};
  }
  return json::read_fail("invalid type, expected struct SyncState");
}

// No workflow or transfer is written in fewer bytes than this (its array
// form holds at least 20 members and the commas between them), so a list in
// a text holds at most text.size() / kFewestElementBytes of them.
constexpr std::size_t kFewestElementBytes = 24;

// read_sync_state with `parse` running the strict reader over `text` with
// the sink and shortcut it is given.
template <class Parse>
json::ReadResult<SyncState> read_with(std::string_view text, Parse parse) {
  SyncState state;
  // Room for the whole list is made at its first element when the reader
  // knows its size, so a long list is not moved as it grows.
  const auto make_room = [&text](auto& list, const json::ListElementPlace& place) {
    if (place.index == 0 && place.list_size > 0) {
      list.reserve(std::min(place.list_size, text.size() / kFewestElementBytes));
    }
  };
  // Reads one element into `list`, naming the list and index in a failure.
  // The element is dropped once read, so the reader may move out of it.
  const auto take = [&make_room](auto read, auto& list, std::string_view name, const json::ListElementPlace& place,
                                 nlohmann::json& element) -> json::ReadResult<bool> {
    make_room(list, place);
    auto record = read(std::move(element));
    if (!record) return json::read_fail(fmt::format("{}[{}]: {}", name, place.index, record.error().reason));
    list.push_back(std::move(*record));
    return true;
  };
  // A plain transfer is read straight from the text; any other goes the
  // way above, which gives its reason.
  const json::ListElementShortcut shortcut = [&](const json::ListElementPlace& place,
                                                 const json::StreamedElement& element) {
    if (list_of(place) != List::transfers) return false;
    auto transfer = read_streamed_transfer(element);
    if (!transfer) return false;
    make_room(state.transfers, place);
    state.transfers.push_back(std::move(*transfer));
    return true;
  };
  const json::ListElementSink sink = [&](const json::ListElementPlace& place,
                                         nlohmann::json& element) -> json::ReadResult<bool> {
    switch (list_of(place)) {
      case List::workflows: return take(read_workflow, state.workflows, "workflows", place, element);
      case List::transfers:
        return take([](nlohmann::json&& value) { return read_transfer(std::move(value)); }, state.transfers,
                    "transfers", place, element);
      case List::finished:
        return take(read_finished_transfers, state.finished, "finished", place, element);
      case List::other: return false;
    }
    return false;
  };
  auto document = parse(sink, shortcut);
  if (!document) return std::unexpected(std::move(document.error()));
  if (auto shape = check_shape(*document); !shape) return std::unexpected(std::move(shape.error()));
  return state;
}

}  // namespace

json::ReadResult<SyncState> read_sync_state(std::string_view text) {
  return read_with(text, [text](const json::ListElementSink& sink, const json::ListElementShortcut& shortcut) {
    return json::parse_strict_streaming(text, kSyncJsonMaxDepth, sink, &shortcut);
  });
}

json::ReadResult<SyncState> read_sync_state(const std::string& text) {
  return read_with(text, [&text](const json::ListElementSink& sink, const json::ListElementShortcut& shortcut) {
    return json::parse_strict_streaming_in_place(text, kSyncJsonMaxDepth, sink, &shortcut);
  });
}

std::string sync_state_to_json(const SyncState& state) {
  std::string out;
  out += "{\"workflows\":[";
  for (std::size_t i = 0; i < state.workflows.size(); ++i) {
    if (i != 0) out += ',';
    write_workflow_json(state.workflows[i], out);
  }
  out += "],\"transfers\":[";
  for (std::size_t i = 0; i < state.transfers.size(); ++i) {
    if (i != 0) out += ',';
    write_transfer_json(state.transfers[i], out);
  }
  out += ']';
  if (!state.finished.empty()) {
    out += ",\"finished\":[";
    for (std::size_t i = 0; i < state.finished.size(); ++i) {
      if (i != 0) out += ',';
      write_finished_transfers_json(state.finished[i], out);
    }
    out += ']';
  }
  out += '}';
  return out;
}

nlohmann::json sync_state_to_value(const SyncState& state) {
  nlohmann::json workflows = nlohmann::json::array();
  for (const auto& workflow : state.workflows) workflows.push_back(workflow_to_value(workflow));
  nlohmann::json transfers = nlohmann::json::array();
  for (const auto& transfer : state.transfers) transfers.push_back(transfer_to_value(transfer));
  return nlohmann::json{{"workflows", std::move(workflows)}, {"transfers", std::move(transfers)}};
}

}  // namespace tesmora::tavrimeno
