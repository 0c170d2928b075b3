// The records the program learns about connector packages from outside its
// own code: the policy shipped as connectors.json with its listings, and the
// signed release envelope of a feed with the manifest it carries.
//
// Reading rules shared by all five records (they are read strictly):
//   - a record is a JSON object (members in any order) or, where the record
//     allows it, a JSON array of its members in declaration order; any other
//     value is refused;
//   - names match exactly; a member given twice is refused; a missing
//     required member is refused; a defaulted one may be left out (in array
//     form only off the end); null is refused everywhere;
//   - numbers are integers without fraction, exponent or sign, within the
//     member's width;
//   - unknown members: skipped by SignedEnvelope and ConnectorManifest (so a
//     publisher may add members), refused by Listing, UsedBy and
//     ConnectorPolicy;
//   - a whole document may be followed by JSON white space only.
// A reader gives a complete record or a `json::ReadError`, whose reason is
// for developers only: callers turn it into their own Error.
//
// Records are plain values: copies are deep and independent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/record.hpp"

namespace tesmora::workspace {

// One {app, layer} pair of a listing; `layer` is empty when not given.
struct UsedBy {
  std::string app;
  std::string layer;

  // One element of a listing's "used_by".
  [[nodiscard]] static json::ReadResult<UsedBy> deserialize(const nlohmann::json& value);
  // {"app":…,"layer":…} in that order, both always written.
  std::string serialize() const;
  bool operator==(const UsedBy&) const = default;
};

// One connector's entry in connectors.json. All members are required.
struct Listing {
  std::string id;
  std::string name;
  std::string publisher;
  std::string platform;
  std::string feed_url;
  std::string public_key;  // base64 of the publisher's 32-byte Ed25519 key
  std::vector<UsedBy> used_by;
  std::vector<std::string> permissions;

  // One element of the policy's "connectors"; a failure fails the policy.
  [[nodiscard]] static json::ReadResult<Listing> deserialize(const nlohmann::json& value);
  bool operator==(const Listing&) const = default;
};

// The whole connectors.json.
struct ConnectorPolicy {
  std::uint32_t schema = 0;
  std::vector<Listing> connectors;

  // The text of connectors.json (its size is bounded by the caller).
  [[nodiscard]] static json::ReadResult<ConnectorPolicy> deserialize(std::string_view text);
  bool operator==(const ConnectorPolicy&) const = default;
};

// A signed document: base64 of the payload bytes and base64 of the Ed25519
// signature over those bytes. Both texts are kept exactly as read, so a
// stored envelope verifies again later.
struct SignedEnvelope {
  std::string payload;
  std::string signature;

  // A feed document (latest.json).
  [[nodiscard]] static json::ReadResult<SignedEnvelope> deserialize(std::string_view text);
  // An envelope member of the saved connector state (a value, so its own
  // name: a text would otherwise convert to either overload).
  [[nodiscard]] static json::ReadResult<SignedEnvelope> deserialize_value(const nlohmann::json& value);
  // {"payload":…,"signature":…} in that order and nothing else.
  std::string serialize() const;
  bool operator==(const SignedEnvelope&) const = default;
};

// The signed description of one connector release, read only from the
// decoded payload of an envelope whose signature has been verified.
struct ConnectorManifest {
  std::uint32_t schema = 0;
  std::string connector;
  std::string version;
  std::string platform;
  std::string min_tesmora;
  std::uint32_t api = 0;
  std::uint32_t data_version = 0;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
  std::string files_sha256;
  std::string notes;  // defaulted: empty when left out (11-element array form)

  // The decoded payload bytes.
  [[nodiscard]] static json::ReadResult<ConnectorManifest> deserialize(std::string_view text);
  bool operator==(const ConnectorManifest&) const = default;
};

}  // namespace tesmora::workspace

namespace tesmora::json {

template <>
struct RecordOf<workspace::UsedBy> {
  using R = workspace::UsedBy;
  static constexpr auto schema = json::schema<R>({.description = "struct UsedBy"},
                                                 required("app", &R::app), defaulted("layer", &R::layer));
};

template <>
struct RecordOf<workspace::Listing> {
  using R = workspace::Listing;
  static constexpr auto schema = json::schema<R>(
      {.description = "struct Listing"}, required("id", &R::id), required("name", &R::name),
      required("publisher", &R::publisher), required("platform", &R::platform),
      required("feed_url", &R::feed_url), required("public_key", &R::public_key),
      required("used_by", &R::used_by), required("permissions", &R::permissions));
};

template <>
struct RecordOf<workspace::ConnectorPolicy> {
  using R = workspace::ConnectorPolicy;
  static constexpr auto schema = json::schema<R>({.description = "struct Policy"},
                                                 required("schema", &R::schema),
                                                 required("connectors", &R::connectors));
};

template <>
struct RecordOf<workspace::SignedEnvelope> {
  using R = workspace::SignedEnvelope;
  static constexpr auto schema = json::schema<R>(
      {.description = "struct Envelope", .unknown_members = UnknownMembers::skip},
      required("payload", &R::payload), required("signature", &R::signature));
};

template <>
struct RecordOf<workspace::ConnectorManifest> {
  using R = workspace::ConnectorManifest;
  static constexpr auto schema = json::schema<R>(
      {.description = "struct Manifest", .unknown_members = UnknownMembers::skip},
      required("schema", &R::schema), required("connector", &R::connector),
      required("version", &R::version), required("platform", &R::platform),
      required("min_tesmora", &R::min_tesmora), required("api", &R::api),
      required("data_version", &R::data_version), required("url", &R::url),
      required("sha256", &R::sha256), required("size", &R::size),
      required("files_sha256", &R::files_sha256), defaulted("notes", &R::notes));
};

}  // namespace tesmora::json
