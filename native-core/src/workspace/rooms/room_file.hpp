// A file shared in a room. It lives in the workspace database: one record in
// `room_files` and its content cut into chunks of kRoomFileChunkBytes in
// `room_file_chunks`. A file of size s has n = ceil(s / kRoomFileChunkBytes)
// chunks (none when empty) at positions 0 to n-1; the chunk at p holds
// min(s - p * kRoomFileChunkBytes, kRoomFileChunkBytes) bytes.
//
// JSON forms (keys in ascending order):
//   RoomFile          {"created_at", "id", "mime", "name", "room_id",
//                      "sender_id", "sender_name", "sha256", "size", "status"}
//   RoomFileProgress  {"chunk_bytes": 262144, "file": RoomFile,
//                      "received": [stored positions, ascending]}
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tesmora::workspace::rooms {

inline constexpr std::int64_t kRoomFileChunkBytes = 262'144;
inline constexpr std::int64_t kMaxRoomFileBytes = 67'108'864;      // 64 MiB
inline constexpr std::size_t kMaxChunkBase64Chars = 349'528;        // Base64 of one full chunk
inline constexpr std::int64_t kRoomQuotaBytes = 536'870'912;        // 512 MiB per room
inline constexpr std::int64_t kRoomMaxFiles = 256;

inline constexpr std::string_view kFileUploading = "uploading";
inline constexpr std::string_view kFileReady = "ready";

// One row of `room_files` without its completion text.
struct RoomFile {
  std::string id;
  std::string room_id;
  std::string sender_id;
  std::string sender_name;
  std::string name;
  std::string mime;
  std::int64_t size = 0;
  std::string sha256;  // as the sender declared it
  std::string status;  // kFileUploading or kFileReady
  std::string created_at;
};

// The number of chunks of a file of `size` bytes.
constexpr std::int64_t room_file_chunk_count(std::int64_t size) {
  return (size + kRoomFileChunkBytes - 1) / kRoomFileChunkBytes;
}

// The exact length of the chunk at `position` of a file of `size` bytes
// (position below the chunk count).
constexpr std::int64_t room_file_chunk_length(std::int64_t size, std::int64_t position) {
  const std::int64_t rest = size - position * kRoomFileChunkBytes;
  return rest < kRoomFileChunkBytes ? rest : kRoomFileChunkBytes;
}

nlohmann::json room_file_to_json(const RoomFile& file);
nlohmann::json room_file_progress_to_json(const RoomFile& file, const std::vector<std::int64_t>& received);

}  // namespace tesmora::workspace::rooms
