// The errors of the workspace store, its spaces and its notes, one function
// per error, so each message is written once, byte for byte.
#pragma once

#include "core/error.hpp"

namespace tesmora::workspace {

// The store lock is poisoned: "store_locked".
Error store_locked();
// No handler takes the request's path with its presence of data: "invalid_action".
Error invalid_action();
// The legacy database failed its integrity check: "migration_failed".
Error migration_failed();
// No space has the given id: "invalid_space".
Error space_not_found();
// A space name empty or longer than 80 characters after trimming: "invalid_input".
Error invalid_space_name();
// A note's title, body or label over its length limit: "invalid_input".
Error note_too_long();
// No note has the given id: "invalid_note".
Error note_not_found();
// A note id that cannot name a note file: "invalid_note".
Error invalid_note_id();
// The saved revision is not the stored one: "conflict".
Error note_conflict();
// A share receipt's destination or scope outside the allowed texts: "invalid_input".
Error invalid_share_target();
// A share receipt's word count that is not an integer from 0 to 100,000: "invalid_input".
Error invalid_word_count();
// No model of the given id in the space: "invalid_model".
Error model_not_found();
// A chosen folder that is not absolute, is a link or does not exist:
// "folder_required".
Error folder_required();
// The preferences file cannot be written: "settings_unwritable".
Error settings_unwritable();
// A Room name that is neither text nor null: "invalid_room_name".
Error room_name_not_text();
// A Room name over 40 characters after trimming: "room_name_too_long".
Error room_name_too_long();
// A language other than "sk" or "en": "invalid_language".
Error invalid_language_choice();
// A mode other than "night", "day" or "auto": "invalid_mode".
Error invalid_mode_choice();

}  // namespace tesmora::workspace
