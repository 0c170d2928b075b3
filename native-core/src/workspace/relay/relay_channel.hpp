// The records of the encrypted relay: one relay channel between the desktop
// and one phone, and the saved sign-in to a relay service.
//
// JSON forms (compact, members in declaration order):
//   Channel    {"url","channel","desktop_token","phone_token","send_key","receive_key"}
//   RelayLogin {"url","owner_token"}
// A reader takes that object or an array of the values in the same order;
// members of other names are skipped; a missing member or a value that is
// not text makes the record invalid (a repeated member never reaches the
// reader: the strict parser refuses it).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret.hpp"
#include "json/strict_reader.hpp"

namespace tesmora::workspace {

struct Channel {
  std::string url;            // relay base address as entered, without trailing "/"
  std::string channel;        // channel id, 64 lowercase hexadecimal digits
  std::string desktop_token;  // the desktop's bearer token at the relay
  std::string phone_token;    // the phone's bearer token at the relay
  std::string send_key;       // AES-256 key of what the desktop seals
  std::string receive_key;    // AES-256 key of what the desktop opens
  bool operator==(const Channel&) const = default;
};

struct RelayLogin {
  std::string url;
  std::string owner_token;
  bool operator==(const RelayLogin&) const = default;
};

// The compact JSON array text of `channels`.
std::string write_channel_list(const std::vector<Channel>& channels);
// The channel list of `text` (an array of Channel records, strictly parsed).
[[nodiscard]] json::ReadResult<std::vector<Channel>> read_channel_list(std::string_view text);

// The compact JSON text of `login`, in wiped storage (it holds the owner
// token); none when a member is not valid UTF-8.
std::optional<SecretString> write_relay_login(const RelayLogin& login);
// The login of `text`; the parsed copy of the owner token is wiped.
[[nodiscard]] json::ReadResult<RelayLogin> read_relay_login(std::string_view text);

}  // namespace tesmora::workspace
