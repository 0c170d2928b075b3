/*
 * Builds the laptop's sender record and checks the form of ids that clients choose.
 */
#include "workspace/rooms/room.hpp"

#include <algorithm>

namespace tesmora::workspace::rooms {

RoomSender laptop_sender() { return RoomSender{std::string(kLaptopSenderId), std::string(kLaptopSenderName)}; }

bool is_client_id(std::string_view id) {
  // Explicit ranges keep the test independent of the locale; 15 letters fail, 16 pass.
  return id.size() >= 16 && id.size() <= 100 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
         });
}

}  // namespace tesmora::workspace::rooms
