// Native file and folder dialogs. A dialog ends in one of three outcomes,
// kept apart: a path was chosen, the user cancelled, or the dialog gave no
// answer (it could not be shown or closed without a response).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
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

}  // namespace tesmora::shell
