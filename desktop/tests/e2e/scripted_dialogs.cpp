/*
 * Holds one test's answers to dialogs as a JSON array on disk: the constructor writes it, and the
 * destructor reads what remains before clearing it.
 */
#include "scripted_dialogs.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace tesmora::testing {
namespace {

// Replaces `file` whole (the program may read it at any moment).
void write_answers(const std::filesystem::path& file, const nlohmann::json& answers) {
  auto temporary = file;
  temporary += ".new";
  write_file(temporary, answers.dump());
  // The temporary file sits in the same folder, so the rename swaps the name in one step and a
  // reader gets the old list or the new one whole.
  std::filesystem::rename(temporary, file);
}

}  // namespace

ScriptedDialogs::ScriptedDialogs(std::filesystem::path file, const std::vector<std::string>& answers)
    : file_(std::move(file)) {
  write_answers(file_, answers);
}

ScriptedDialogs::~ScriptedDialogs() {
  const auto unused = left();
  write_answers(file_, nlohmann::json::array());
  if (!unused.empty()) ADD_FAILURE() << "no dialog took the answers " << nlohmann::json(unused).dump();
}

std::vector<std::string> ScriptedDialogs::left() const {
  if (!std::filesystem::exists(file_)) return {};
  // Parsing without exceptions turns broken text into a non-array, reported below as one leftover
  // answer.
  const auto answers = nlohmann::json::parse(read_file(file_), nullptr, false);
  if (!answers.is_array()) return {"(not a list) " + read_file(file_)};
  std::vector<std::string> out;
  for (const auto& answer : answers) out.push_back(answer.is_string() ? answer.get<std::string>() : answer.dump());
  return out;
}

}  // namespace tesmora::testing
