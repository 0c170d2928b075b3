/*
 * Pairs a short code with an Italian sentence for each failure. Codes are shared: four functions
 * answer "invalid_training", so only the message tells those cases apart. The limits quoted in the
 * sentences (12 variables, 5.000 rows, 8 rows) are plain text and must be edited by hand when the
 * checks change.
 */
#include "workspace/ml/errors.hpp"

#include "core/text.hpp"

namespace tesmora::workspace::ml {

Error too_few_categories() {
  return Error::make("invalid_training", "Assegna una categoria ad almeno due note con categorie diverse.");
}

Error unknown_words() {
  return Error::make("unknown_words", "Nessuna parola conosciuta: aggiungi esempi pertinenti.");
}

Error features_not_a_list() { return Error::make("invalid_input", "Scegli le variabili."); }

Error feature_not_a_text() { return Error::make("invalid_input", "Variabile non valida."); }

Error invalid_feature_choice() {
  return Error::make("invalid_input", "Scegli da 1 a 12 variabili diverse dall\u2019obiettivo.");
}

Error csv_too_large() { return Error::make("too_large", "CSV troppo grande."); }

Error invalid_csv_header() { return Error::make("invalid_csv", "Intestazioni CSV non valide."); }

Error column_not_found(const std::vector<std::string>& header) {
  constexpr std::size_t kMaxNamed = 20;
  std::string message = "Colonna non trovata. Colonne presenti: ";
  // Names are trimmed for display only; the header keeps its spaces. An empty header leaves the
  // list empty: "Colonne presenti: .".
  for (std::size_t i = 0; i < header.size() && i < kMaxNamed; ++i) {
    if (i > 0) message += ", ";
    message += trim_unicode_whitespace(header[i]);
  }
  // The ellipsis appears from the 21st column on; exactly 20 names end with the full stop alone.
  if (header.size() > kMaxNamed) message += ", \u2026";
  message += ".";
  return Error::make("invalid_csv", message);
}

Error too_many_rows() { return Error::make("too_large", "Massimo 5.000 righe."); }

Error invalid_csv_row() { return Error::make("invalid_csv", "Riga CSV non valida."); }

Error invalid_numbers() {
  return Error::make("invalid_numbers", "Inserisci valori numerici finiti per tutte le variabili.");
}

Error too_few_rows() {
  return Error::make("invalid_training", "Servono almeno 8 righe e due righe per ogni coefficiente.");
}

Error constant_feature() {
  return Error::make("invalid_training", "Una variabile \u00e8 costante nei dati di training.");
}

Error singular_system() { return Error::make("invalid_training", "Dati insufficienti per la regressione."); }

}  // namespace tesmora::workspace::ml
