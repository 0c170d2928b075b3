/*
 * Turns an envelope into JSON text and back through one record schema, so reader and writer share
 * the same member names and order. It checks form only and never decrypts.
 */
#include "crypto/encrypted_envelope.hpp"

#include <nlohmann/json.hpp>

#include "crypto/aes_gcm.hpp"

namespace tesmora::crypto {

namespace {

// The rule for other members is a template argument, giving one constant schema per rule; the
// reader picks between the two at run time.
template <json::UnknownMembers kOthers>
constexpr auto envelope_schema = json::schema<EncryptedEnvelope>(
    {.description = "struct EncryptedEnvelope", .unknown_members = kOthers},
    json::required("version", &EncryptedEnvelope::version), json::required("nonce", &EncryptedEnvelope::nonce),
    json::required("ciphertext", &EncryptedEnvelope::ciphertext));

}  // namespace

json::ReadResult<EncryptedEnvelope> read_encrypted_envelope(std::string_view text,
                                                            json::UnknownMembers other_members) {
  // Parsing stops at the depth limit for records, and its error is passed on unchanged.
  auto value = json::parse_strict(text, json::kMaxRecordDepth);
  if (!value) return std::unexpected(std::move(value.error()));
  auto envelope = other_members == json::UnknownMembers::refuse
                      ? json::read_record(*value, envelope_schema<json::UnknownMembers::refuse>)
                      : json::read_record(*value, envelope_schema<json::UnknownMembers::skip>);
  return envelope;
}

std::string write_encrypted_envelope(const EncryptedEnvelope& envelope) {
  std::string out;
  json::write_record(out, envelope, envelope_schema<json::UnknownMembers::refuse>);
  return out;
}

}  // namespace tesmora::crypto
