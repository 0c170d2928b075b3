#include "workspace/note_json.hpp"

#include <nlohmann/json.hpp>

#include "workspace/note.hpp"

namespace tesmora::workspace {

nlohmann::json note_to_value(const Note& note) {
  return nlohmann::json{
      {"id", note.id},       {"space_id", note.space_id}, {"title", note.title},
      {"body", note.body},   {"label", note.label},       {"revision", note.revision},
      {"updated_at", note.updated_at}, {"archived", note.archived},
  };
}

Result<std::string> note_json_text(const Note& note) {
  nlohmann::ordered_json value{
      {"id", note.id},       {"space_id", note.space_id}, {"title", note.title},
      {"body", note.body},   {"label", note.label},       {"revision", note.revision},
      {"updated_at", note.updated_at}, {"archived", note.archived},
  };
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return fail(invalid_data());
  }
}

}  // namespace tesmora::workspace
