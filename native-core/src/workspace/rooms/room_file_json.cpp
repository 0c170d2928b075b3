/*
 * Turns a file record and its upload progress into reply objects, the progress form nesting the
 * record form so both describe a file identically.
 */
#include <nlohmann/json.hpp>

#include "workspace/rooms/room_file.hpp"

namespace tesmora::workspace::rooms {

nlohmann::json room_file_to_json(const RoomFile& file) {
  // Each inner pair starts with a string, which makes the library build an object, not an array.
  return nlohmann::json{{"created_at", file.created_at}, {"id", file.id},
                        {"mime", file.mime},             {"name", file.name},
                        {"room_id", file.room_id},       {"sender_id", file.sender_id},
                        {"sender_name", file.sender_name}, {"sha256", file.sha256},
                        {"size", file.size},             {"status", file.status}};
}

nlohmann::json room_file_progress_to_json(const RoomFile& file, const std::vector<std::int64_t>& received) {
  return nlohmann::json{
      {"chunk_bytes", kRoomFileChunkBytes}, {"file", room_file_to_json(file)}, {"received", received}};
}

}  // namespace tesmora::workspace::rooms
