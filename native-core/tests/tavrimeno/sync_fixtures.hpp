// Small sync records for the sync model's tests.
#pragma once

#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "tavrimeno/sync_transfer.hpp"
#include "tavrimeno/sync_workflow.hpp"

namespace tesmora::tavrimeno::testing {

// The 17 required workflow members, in wire order, without braces.
inline const std::string kRequiredWorkflowMembers =
    R"("name":"Client A","company_id":"0f8fad5b-d9cb-469f-a165-70867728950e","accounting_year":2026,)"
    R"("import_enabled":true,"export_enabled":false,"import_folder":"/in","export_folder":"",)"
    R"("importer":"money-s3-xml","export_formats":["xml"],"arrival_status":"draft","direction":"received",)"
    R"("status":"","from_date":"2026-01-01","to_date":"2026-12-31","automatic_import":false,)"
    R"("automatic_export":false,"interval_minutes":5)";

inline Transfer sample_transfer(std::string id) {
  Transfer t;
  t.id = std::move(id);
  t.workflow_id = "w1";
  t.company_id = "c1";
  t.company_name = "Client";
  t.accounting_year = 2026;
  t.direction = "import";
  t.name = "a.xml";
  t.format = "money-s3-xml";
  t.fingerprint = std::string(64, 'a');
  t.status = "queued";
  t.detail = "Waiting to transfer.";
  t.created_at = 1'790'000'000;
  t.updated_at = 1'790'000'000;
  return t;
}

// A short text of ASCII, quotes, backslashes, control characters, DEL and
// non-ASCII characters of one to four UTF-8 bytes.
inline std::string random_text(std::mt19937& random) {
  static const std::string_view kPieces[] = {
      "a", "Z", "0", " ", "\"", "\\", "/", "\x01", "\x1f", "\b", "\t", "\n", "\f", "\r", "\x7f",
      "\xc5\xbe", "\xe2\x80\x99", "\xe2\x80\x94", "\xf0\x9f\x98\x80", "\xe4\xb8\xad"};
  std::string text;
  const std::size_t n = random() % 12;
  for (std::size_t i = 0; i < n; ++i) text += kPieces[random() % std::size(kPieces)];
  return text;
}

// The array form of a record written as an object: its member values in
// the written order.
inline nlohmann::json positions_of(const std::string& object_text) {
  nlohmann::json positions = nlohmann::json::array();
  const auto in_order = nlohmann::ordered_json::parse(object_text);
  for (const auto& [key, value] : in_order.items()) positions.push_back(nlohmann::json::parse(value.dump()));
  return positions;
}

}  // namespace tesmora::tavrimeno::testing
