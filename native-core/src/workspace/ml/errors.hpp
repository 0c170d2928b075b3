// The errors of the local statistics (text analysis, note classifier, ridge
// regression), one function per error, so each Italian message is written
// once, byte for byte.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"

namespace tesmora::workspace::ml {

// Classifier training found fewer than two categories with tokens: "invalid_training".
Error too_few_categories();
// No token of the text to classify is in the vocabulary: "unknown_words".
Error unknown_words();

// Regression request checks, in the order train_regression makes them.
Error features_not_a_list();      // "invalid_input"
Error feature_not_a_text();       // "invalid_input"
Error invalid_feature_choice();   // "invalid_input": not 1 to 12 distinct names apart from the target
Error csv_too_large();            // "too_large": more than 1,500,000 bytes
Error invalid_csv_header();       // "invalid_csv"
// "invalid_csv": "Colonna non trovata." and the header's column names, so
// the user sees what the file holds ("Colonne presenti: a, b, c."), the
// first 20 of them.
Error column_not_found(const std::vector<std::string>& header);
Error too_many_rows();            // "too_large": more than 5,000 data rows
Error invalid_csv_row();          // "invalid_csv"
Error invalid_numbers();          // "invalid_numbers": a cell or a typed value breaks the number rule
Error too_few_rows();             // "invalid_training"
Error constant_feature();         // "invalid_training"
Error singular_system();          // "invalid_training": a pivot below 10^-12

}  // namespace tesmora::workspace::ml
