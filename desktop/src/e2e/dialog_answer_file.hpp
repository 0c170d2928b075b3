// The test flavour's answers to native dialogs, kept in a file that the
// running window test owns: a JSON list of answers, each "chosen <path>",
// "cancel" or "none". Every dialog takes the first answer and writes the
// rest back, so a test queues the answers its own dialogs need and sees at
// its end which ones no dialog took. The shipped program has none of this.
// Main thread only (the shell asks for dialogs there).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "shell/dialogs.hpp"

namespace tesmora::desktop {

// One answer: "chosen <path>", "cancel" or "none"; none for any other text.
std::optional<shell::DialogOutcome> parse_dialog_answer(std::string_view text);

// The first answer of `file`, removed from it. No answer, with the file left
// as it is, when the file is missing, holds an empty list, or is not a list
// of answers (so a test sees what it wrote left over); no answer too when
// the rest cannot be written back, so one answer is never given twice.
shell::DialogOutcome take_dialog_answer(const std::filesystem::path& file);

}  // namespace tesmora::desktop
