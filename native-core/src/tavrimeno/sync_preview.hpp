// Preview: what a manual run of one saved workflow could transfer now: the
// candidate files of its import folder and the service's documents. Output
// only: never read back, never stored in sync.json.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/any_value.hpp"

namespace tesmora::tavrimeno {

// One candidate file of an import folder.
struct LocalFile {
  std::string name;            // the file's own name, valid UTF-8
  std::uint64_t size = 0;      // bytes read for the hash, 1 to 20,971,520
  std::string hash;            // SHA-256 of the content, 64 lower-case hex digits
  bool already_queued = false; // an import transfer has this file's import fingerprint
};

// `total_documents` is not a member: the writers give documents.size(), so
// it always equals the number of documents (not the service's count).
struct Preview {
  std::vector<LocalFile> files;
  std::vector<json::AnyValue> documents;  // the service's documents, kept whole
};

// {"files":[...],"documents":[...],"total_documents":N}, compact, in this
// order; each file {"name","size","hash","already_queued"} in this order;
// each document with its object keys in ascending byte order. Never fails.
std::string preview_to_json(const Preview& preview);

// The same members as a JSON value (so written in ascending key order).
nlohmann::json preview_to_value(const Preview& preview);

// One file's object, in the text form and as a value.
std::string local_file_to_json(const LocalFile& file);
nlohmann::json local_file_to_value(const LocalFile& file);

}  // namespace tesmora::tavrimeno
