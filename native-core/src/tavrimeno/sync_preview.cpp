// The preview's writers.
#include "tavrimeno/sync_preview.hpp"

#include <nlohmann/json.hpp>

#include "json/record.hpp"

namespace tesmora::json {

// Members are listed in the order the header promises for a file's text form, so moving a line
// here would break that promise.
template <>
struct RecordOf<tavrimeno::LocalFile> {
  using L = tavrimeno::LocalFile;
  static constexpr auto schema = tesmora::json::schema<L>(
      {.description = "struct LocalFile"}, required("name", &L::name), required("size", &L::size),
      required("hash", &L::hash), required("already_queued", &L::already_queued));
};

}  // namespace tesmora::json

namespace tesmora::tavrimeno {

// Built by appending, because a JSON value would sort the keys and put documents before files.
// With nothing to show the text is {"files":[],"documents":[],"total_documents":0}.
std::string preview_to_json(const Preview& preview) {
  std::string out = "{\"files\":";
  json::write_value(out, preview.files);
  out += ",\"documents\":";
  json::write_value(out, preview.documents);
  out += ",\"total_documents\":";
  json::append_decimal(out, std::uint64_t{preview.documents.size()});
  out += '}';
  return out;
}

nlohmann::json preview_to_value(const Preview& preview) {
  nlohmann::json value = nlohmann::json::object();
  // Indexing the object creates the member and hands out a reference to it, which to_value then
  // fills in place.
  json::ValueCodec<std::vector<LocalFile>>::to_value(preview.files, value["files"]);
  json::ValueCodec<std::vector<json::AnyValue>>::to_value(preview.documents, value["documents"]);
  // Widened to 64 bits so the number has the same type on each platform.
  value["total_documents"] = std::uint64_t{preview.documents.size()};
  return value;
}

std::string local_file_to_json(const LocalFile& file) { return json::write_document(file); }

nlohmann::json local_file_to_value(const LocalFile& file) {
  nlohmann::json value;
  json::ValueCodec<LocalFile>::to_value(file, value);
  return value;
}

}  // namespace tesmora::tavrimeno
