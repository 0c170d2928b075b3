/*
 * Turns queued text answers into dialog outcomes, one for each call, with the file as the only
 * state between calls. The whole list is checked before the file is rewritten, and the first
 * outcome is returned only once the shortened list is stored.
 */
#include "e2e/dialog_answer_file.hpp"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"

namespace tesmora::desktop {

std::optional<shell::DialogOutcome> parse_dialog_answer(std::string_view text) {
  using Kind = shell::DialogOutcome::Kind;
  constexpr std::string_view kChosen = "chosen ";
  if (text == "cancel") return shell::DialogOutcome{Kind::cancelled, {}};
  if (text == "none") return shell::DialogOutcome{Kind::no_answer, {}};
  // The size test refuses "chosen " with nothing after it; "chosen /tmp/a b" gives the path
  // "/tmp/a b", spaces kept.
  if (text.starts_with(kChosen) && text.size() > kChosen.size()) {
    return shell::DialogOutcome{Kind::chosen, std::filesystem::path(text.substr(kChosen.size()))};
  }
  return std::nullopt;
}

shell::DialogOutcome take_dialog_answer(const std::filesystem::path& file) {
  const shell::DialogOutcome none{shell::DialogOutcome::Kind::no_answer, {}};
  std::ifstream in(file, std::ios::binary);
  if (!in) return none;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Without exceptions, bad JSON gives a discarded value, which the array test below turns away.
  const auto answers = nlohmann::json::parse(text, nullptr, false);
  if (!answers.is_array() || answers.empty()) return none;
  std::vector<shell::DialogOutcome> outcomes;
  for (const auto& answer : answers) {
    auto outcome = answer.is_string() ? parse_dialog_answer(answer.get<std::string>()) : std::nullopt;
    if (!outcome) return none;
    outcomes.push_back(std::move(*outcome));
  }
  // With a single answer the range is empty but still makes an array, so the file then holds []
  // and not null.
  const nlohmann::json rest(answers.begin() + 1, answers.end());
  if (!replace_file_atomically(file, rest.dump())) return none;
  return outcomes.front();
}

}  // namespace tesmora::desktop
