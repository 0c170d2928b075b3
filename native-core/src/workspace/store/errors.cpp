/*
 * Builds the store's errors from a fixed code and a message, without state or input, so a function
 * gives the same answer on each call. Several failures share a code: "invalid_input" covers space
 * names, note lengths, share targets and word counts, and there only the message tells them apart.
 */
#include "workspace/store/errors.hpp"

namespace tesmora::workspace {

Error store_locked() { return Error::make("store_locked", "Archivio locale occupato."); }

Error invalid_action() { return Error::make("invalid_action", "Operazione workspace non disponibile."); }

// migrate_legacy_database returns this when the copy's check answers anything but "ok"; the legacy
// file was opened read-only, which is why the message can promise it is unchanged.
Error migration_failed() {
  return Error::make("migration_failed",
                     "Il database originale non supera la verifica. \u00c8 conservato senza modifiche.");
}

Error space_not_found() { return Error::make("invalid_space", "Spazio non trovato."); }

Error invalid_space_name() { return Error::make("invalid_input", "Nome spazio non valido."); }

Error note_too_long() { return Error::make("invalid_input", "Titolo, testo o categoria troppo lunghi."); }

Error note_not_found() { return Error::make("invalid_note", "Nota non trovata."); }

// Has the same code as note_not_found, so a caller that looks only at the code sees one case.
Error invalid_note_id() {
  return Error::make("invalid_note", "Identit\u00e0 nota non valida. Il database originale \u00e8 conservato.");
}

Error note_conflict() {
  return Error::make("conflict",
                     "La nota \u00e8 cambiata sul laptop. Conserva il tuo testo e rivedi entrambe le versioni.");
}

Error invalid_share_target() { return Error::make("invalid_input", "Destinazione o contenuto non validi."); }

Error invalid_word_count() { return Error::make("invalid_input", "Conteggio parole non valido."); }

Error model_not_found() { return Error::make("invalid_model", "Modello non trovato nello spazio."); }

Error folder_required() { return Error::make("folder_required", "Choose an existing folder on this laptop."); }

Error settings_unwritable() {
  return Error::make("settings_unwritable", "Tesmora could not save its settings.");
}

Error room_name_not_text() { return Error::make("invalid_room_name", "The Room's name must be text."); }

// The 40 here is only text: a changed limit must be changed in this message as well.
Error room_name_too_long() {
  return Error::make("room_name_too_long", "The Room's name can have at most 40 characters.");
}

Error invalid_language_choice() { return Error::make("invalid_language", "Choose Slovak or English."); }

Error invalid_mode_choice() { return Error::make("invalid_mode", "Choose night, day or auto."); }

}  // namespace tesmora::workspace
