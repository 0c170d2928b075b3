// The records of a room's conversation: the room itself, one posted
// message, and the sender acting in a room operation.
//
// JSON forms (objects written with their keys in ascending order):
//   Room         {"id", "name", "space_id"}            (created_at is left out)
//   RoomMessage  {"body", "created_at", "id", "kind", "room_id", "sender_id",
//                 "sender_name", "sequence"}           (sequence an integer)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tesmora::workspace::rooms {

// One row of `rooms`: the conversation of one space.
struct Room {
  std::string id;        // 64 lowercase hexadecimal digits
  std::string space_id;  // one room per space
  std::string name;
};

// One row of `room_messages`.
struct RoomMessage {
  std::int64_t sequence = 0;  // place in the order of all messages; never reused
  std::string id;
  std::string room_id;
  std::string sender_id;    // "laptop", a device id, "vexo", or a persona id
  std::string sender_name;  // the sender's name when it posted
  std::string kind;         // "message", "compute_request", "compute_result", "attachment", "view"
  std::string body;
  std::string created_at;
};

// The sender acting in a room operation: the laptop or a paired device.
struct RoomSender {
  std::string id;
  std::string name;
};

inline constexpr std::string_view kLaptopSenderId = "laptop";
inline constexpr std::string_view kLaptopSenderName = "Your laptop";

// The most Unicode scalar values a message body holds, after trimming.
inline constexpr std::size_t kMaxMessageScalars = 4000;

// The space whose room is bound to the Tavrimeno service: messages only.
inline constexpr std::string_view kSyncSpaceId = "tavrimeno-sync";

// The laptop as a sender.
RoomSender laptop_sender();

nlohmann::json room_to_json(const Room& room);
nlohmann::json room_message_to_json(const RoomMessage& message);

// True for an identity a client chooses (operation ids, file ids): 16 to
// 100 bytes, each an ASCII letter, digit or "-".
bool is_client_id(std::string_view id);

}  // namespace tesmora::workspace::rooms
