/*
 * Reads scripted dialog answers from text and hands queued ones out first in, first out, one per
 * call; an empty queue gives no_answer.
 */
#include "shell/dialogs.hpp"

namespace tesmora::shell {

std::optional<DialogOutcome> parse_dialog_answer(std::string_view text) {
  constexpr std::string_view kChosen = "chosen ";
  if (text == "cancel") return DialogOutcome{DialogOutcome::Kind::cancelled, {}};
  if (text == "none") return DialogOutcome{DialogOutcome::Kind::no_answer, {}};
  // A bare "chosen " is refused, while "chosen /tmp/a b.xml" yields /tmp/a b.xml, its space kept.
  if (text.starts_with(kChosen) && text.size() > kChosen.size()) {
    return DialogOutcome{DialogOutcome::Kind::chosen, std::filesystem::path(text.substr(kChosen.size()))};
  }
  return std::nullopt;
}

DialogOutcome DialogScript::next() {
  if (answers_.empty()) return DialogOutcome{DialogOutcome::Kind::no_answer, {}};
  DialogOutcome answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

}  // namespace tesmora::shell
