// Native file and folder dialogs. A dialog ends in one of three outcomes,
// kept apart: a path was chosen, the user cancelled, or the dialog gave no
// answer (it could not be shown or closed without a response).
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmora::shell {

enum class DialogKind { open_file, open_folder, save_file };

struct DialogFilter {
  std::string name;                   // "XML files"
  std::vector<std::string> patterns;  // "*.xml"
};

struct DialogRequest {
  DialogKind kind = DialogKind::open_file;
  std::string title;
  std::vector<DialogFilter> filters;
  std::string parent_label;  // window the dialog belongs to; empty: none
  // A save dialog's file name and folder to begin with; empty: the
  // dialog's own.
  std::string suggested_name;
  std::filesystem::path folder;
};

struct DialogOutcome {
  enum class Kind { chosen, cancelled, no_answer };
  Kind kind = Kind::no_answer;
  std::filesystem::path path;  // when chosen
  bool operator==(const DialogOutcome&) const = default;
};

using DialogCallback = std::function<void(DialogOutcome)>;

// A scripted answer of the test flavour: "chosen <path>", "cancel" or
// "none"; none for any other text.
std::optional<DialogOutcome> parse_dialog_answer(std::string_view text);

// The answers the test flavour gives in place of showing dialogs, in order;
// once they run out every dialog gives no answer. Main thread only.
class DialogScript {
 public:
  explicit DialogScript(std::deque<DialogOutcome> answers) : answers_(std::move(answers)) {}
  DialogOutcome next();

 private:
  std::deque<DialogOutcome> answers_;
};

}  // namespace tesmora::shell
