/*
 * Decides which requests are exact short paths and which of two handlers answers them. A constant
 * table pairs a path and its presence of data with an owner, and both public functions search it
 * through the same lookup, so the check and the dispatch cannot disagree. The chosen handler then
 * compares the path again to find its operation, so a new path needs a row here and a branch
 * there.
 */
#include "workspace/personal/personal_requests.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "workspace/personal/personal_handlers.hpp"
#include "workspace/phone/phone_requests.hpp"
#include "workspace/store/errors.hpp"

namespace tesmora::workspace {

namespace {

// Chooses the handler: Personal leads to handle_personal_request, Phone to handle_phone_request.
enum class Owner { Personal, Phone };
enum class Data { None, Given };

// The path and the presence of data form the key together; the path alone is not unique, since
// "notes" and "ollama" have two rows each. The path is a view, which holds because the rows are
// built from string literals.
struct ShortPath {
  std::string_view path;
  Data data;
  Owner owner;
};

// Each path with the presence of data it takes; a path sent with the other
// presence matches nothing.
constexpr std::array kShortPaths{
    ShortPath{"state", Data::None, Owner::Personal},
    ShortPath{"notes", Data::None, Owner::Personal},
    ShortPath{"notes", Data::Given, Owner::Personal},
    ShortPath{"spaces", Data::Given, Owner::Personal},
    ShortPath{"receipts", Data::Given, Owner::Personal},
    ShortPath{"ollama", Data::None, Owner::Personal},
    ShortPath{"ollama", Data::Given, Owner::Personal},
    ShortPath{"jobs", Data::None, Owner::Personal},
    ShortPath{"jobs/cancel", Data::Given, Owner::Personal},
    ShortPath{"generate", Data::Given, Owner::Personal},
    ShortPath{"pull", Data::Given, Owner::Personal},
    ShortPath{"index", Data::Given, Owner::Personal},
    ShortPath{"semantic", Data::Given, Owner::Personal},
    ShortPath{"analyse", Data::Given, Owner::Personal},
    ShortPath{"classify", Data::Given, Owner::Personal},
    ShortPath{"train-classifier", Data::Given, Owner::Personal},
    ShortPath{"regression", Data::Given, Owner::Personal},
    ShortPath{"predict", Data::Given, Owner::Personal},
    ShortPath{"mesh", Data::None, Owner::Phone},
    ShortPath{"mesh/pair", Data::Given, Owner::Phone},
    ShortPath{"mesh/send", Data::Given, Owner::Phone},
    ShortPath{"relay/status", Data::None, Owner::Phone},
    ShortPath{"relay/configure", Data::Given, Owner::Phone},
    ShortPath{"devices", Data::None, Owner::Phone},
    ShortPath{"devices/start", Data::Given, Owner::Phone},
    ShortPath{"devices/stop", Data::Given, Owner::Phone},
    ShortPath{"devices/invite", Data::Given, Owner::Phone},
    ShortPath{"devices/approve", Data::Given, Owner::Phone},
    ShortPath{"devices/reject", Data::Given, Owner::Phone},
    ShortPath{"devices/revoke", Data::Given, Owner::Phone},
};

// Compares both parts of the key row by row. The result points into the constant table, so it
// stays valid after the call, and null means no match: "spaces" without data gives null, as its
// one row needs data.
const ShortPath* find_short_path(std::string_view path, bool has_data) {
  const Data wanted = has_data ? Data::Given : Data::None;
  for (const auto& entry : kShortPaths)
    if (entry.path == path && entry.data == wanted) return &entry;
  return nullptr;
}

}  // namespace

bool is_short_path(std::string_view path, bool has_data) {
  return find_short_path(path, has_data) != nullptr;
}

Result<nlohmann::json> handle_short_path(const std::shared_ptr<Workspace>& workspace,
                                         const NormalisedRequest& request) {
  // The request carries the flag the other way round, so it is negated to match has_data.
  const auto* entry = find_short_path(request.path, !request.no_data);
  // Makes the function usable without a call to is_short_path first: an unmatched request gets an
  // error and reaches neither handler.
  if (!entry) return fail(invalid_action());
  // Whatever is not Personal goes to the phone handler, so a third Owner value would need its own
  // branch here.
  return entry->owner == Owner::Personal ? handle_personal_request(workspace, request)
                                         : handle_phone_request(workspace, request);
}

}  // namespace tesmora::workspace
