/*
 * Checks the JSON form of an encrypted envelope: a version, a nonce of twelve byte values and a
 * ciphertext, written as plain number arrays. One test pins the exact text the writer produces and
 * reads it back; the others feed hand-made texts to the reader and look at whether it accepts
 * them. The reader takes a mode for members it does not know, refuse or skip, and the tests run
 * the bad texts through both, since the mode may change the outcome for extra members and for
 * nothing else.
 */
#include <string>

#include <gtest/gtest.h>

#include "crypto/encrypted_envelope.hpp"

namespace tesmora::crypto {
namespace {

using json::UnknownMembers;

// Exactly twelve elements, the length the reader insists on; the refused cases below use 11 and
// 13.
const std::string kNonce = "[1,2,3,4,5,6,7,8,9,10,11,12]";

// The arguments are pasted in as raw JSON, without quoting or checking. That lets a case supply a
// value of the wrong type: passing "\"1\"" as version yields "version":"1", a string.
std::string envelope_text(std::string_view version, std::string_view nonce, std::string_view ciphertext) {
  return "{\"version\":" + std::string(version) + ",\"nonce\":" + std::string(nonce) +
         ",\"ciphertext\":" + std::string(ciphertext) + "}";
}

TEST(EncryptedEnvelope, WritesCompactMembersInOrderAndReadsItBack) {
  // The values 128, 254 and 255 would come out negative if bytes were treated as signed somewhere
  // on the way.
  const EncryptedEnvelope envelope{.version = 1,
                                   .nonce = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 254, 255},
                                   .ciphertext = {0, 128, 255}};
  const auto text = write_encrypted_envelope(envelope);
  EXPECT_EQ(text, R"({"version":1,"nonce":[0,1,2,3,4,5,6,7,8,9,254,255],"ciphertext":[0,128,255]})");
  // The writer's own output has no extra members, so both modes must accept it.
  for (auto others : {UnknownMembers::refuse, UnknownMembers::skip}) {
    auto read = read_encrypted_envelope(text, others);
    ASSERT_TRUE(read.has_value()) << read.error().reason;
    EXPECT_EQ(read->version, 1);
    EXPECT_EQ(read->nonce, envelope.nonce);
    EXPECT_EQ(read->ciphertext, envelope.ciphertext);
  }
}

TEST(EncryptedEnvelope, AcceptedForms) {
  struct Case {
    const char* why;
    std::string text;
  };
  // Member order is free in the object form. In the array form the position decides instead:
  // version, then nonce, then ciphertext.
  const Case cases[] = {
      {"white space around and inside", " \n{ \"version\" : 2 , \"nonce\":" + kNonce + ",\"ciphertext\":[]}\t\r\n"},
      {"members in another order", "{\"ciphertext\":[7],\"nonce\":" + kNonce + ",\"version\":0}"},
      {"version 255", envelope_text("255", kNonce, "[]")},
      {"the array form", "[1," + kNonce + ",[255]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_TRUE(read_encrypted_envelope(c.text, UnknownMembers::refuse).has_value());
  }
}

TEST(EncryptedEnvelope, RefusesWhatBreaksTheRules) {
  struct Case {
    const char* why;
    std::string text;
  };
  const Case cases[] = {
      {"nonce of 11 elements", envelope_text("1", "[1,2,3,4,5,6,7,8,9,10,11]", "[]")},
      {"nonce of 13 elements", envelope_text("1", "[1,2,3,4,5,6,7,8,9,10,11,12,13]", "[]")},
      {"nonce element 256", envelope_text("1", "[1,2,3,4,5,6,7,8,9,10,11,256]", "[]")},
      {"nonce element -1", envelope_text("1", "[-1,2,3,4,5,6,7,8,9,10,11,12]", "[]")},
      {"ciphertext element 256", envelope_text("1", kNonce, "[256]")},
      {"ciphertext element -1", envelope_text("1", kNonce, "[-1]")},
      {"ciphertext element 1.0", envelope_text("1", kNonce, "[1.0]")},
      {"nonce as text", envelope_text("1", "\"AQIDBAUGBwgJCgsM\"", "[]")},
      {"ciphertext null", envelope_text("1", kNonce, "null")},
      {"ciphertext object", envelope_text("1", kNonce, "{}")},
      {"version 256", envelope_text("256", kNonce, "[]")},
      {"version -1", envelope_text("-1", kNonce, "[]")},
      {"version 1.0", envelope_text("1.0", kNonce, "[]")},
      {"version as text", envelope_text("\"1\"", kNonce, "[]")},
      {"version null", envelope_text("null", kNonce, "[]")},
      {"missing ciphertext", "{\"version\":1,\"nonce\":" + kNonce + "}"},
      {"member twice", "{\"version\":1,\"version\":1,\"nonce\":" + kNonce + ",\"ciphertext\":[]}"},
      {"text after the object", envelope_text("1", kNonce, "[]") + "x"},
      {"a second object", envelope_text("1", kNonce, "[]") + "{}"},
      {"not JSON", "version=1"},
      {"empty", ""},
      {"array form with two values", "[1," + kNonce + "]"},
  };
  // Both modes are tried because skipping unknown members must not loosen the checks on the three
  // known ones, nor let text after the object through.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(read_encrypted_envelope(c.text, UnknownMembers::refuse).has_value());
    EXPECT_FALSE(read_encrypted_envelope(c.text, UnknownMembers::skip).has_value());
  }
}

TEST(EncryptedEnvelope, OtherMembersAreRefusedOrSkippedAsTheFileSays) {
  // The extra member holds an object with an array inside, so skipping has to pass over a nested
  // value and not just a scalar.
  const std::string text = "{\"version\":1,\"nonce\":" + kNonce + ",\"ciphertext\":[5],\"note\":{\"x\":[1]}}";
  EXPECT_FALSE(read_encrypted_envelope(text, UnknownMembers::refuse).has_value());
  auto skipped = read_encrypted_envelope(text, UnknownMembers::skip);
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(skipped->ciphertext, std::vector<std::uint8_t>{5});
}

}  // namespace
}  // namespace tesmora::crypto
