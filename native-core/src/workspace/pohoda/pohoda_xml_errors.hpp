// The refusals of the POHODA XML reader and preview. Every one is the error
// code "pohoda_xml" with one of the sentences below; each sentence is written
// here once and used byte for byte.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace tesmora::workspace::pohoda_xml_messages {

// Size and encoding.
inline constexpr std::string_view kSize = "Choose a completed Pohoda XML file up to 5 MiB.";
inline constexpr std::string_view kUnsupportedEncoding =
    "The XML declares an unsupported text encoding.";
inline constexpr std::string_view kEncodingMismatch =
    "The XML bytes do not match its declared text encoding.";

// The element tree.
inline constexpr std::string_view kMalformed =
    "This XML is incomplete or malformed. Export it again from its source.";
inline constexpr std::string_view kTooComplex = "This XML is too complex for the local preview.";
inline constexpr std::string_view kUndefinedNamespace = "The XML uses an undefined namespace.";
inline constexpr std::string_view kScript =
    "XML transformations and scripts cannot be prepared here.";
inline constexpr std::string_view kInvalidAttribute =
    "The XML contains an invalid or repeated attribute.";
inline constexpr std::string_view kAttributeEntity = "The XML contains an unsupported entity.";
inline constexpr std::string_view kContentEntity = "External or custom entities are not supported.";
inline constexpr std::string_view kDtdOrInstruction =
    "DTDs, external entities and processing instructions are not supported.";
inline constexpr std::string_view kSeveralDocuments = "Use one XML document per file.";
inline constexpr std::string_view kTextOutside = "Unexpected text outside the XML document.";
inline constexpr std::string_view kNotFinished = "This XML is not finished.";
inline constexpr std::string_view kNoDocument = "This file does not contain an XML document.";

// The POHODA pack.
inline constexpr std::string_view kNotAPack =
    "Choose a native Pohoda dataPack or responsePack XML file.";
inline constexpr std::string_view kVersion = "Start with native Pohoda XML version 2.0.";
inline constexpr std::string_view kBatchId =
    "The Pohoda XML needs a batch ID of up to 200 characters.";
inline constexpr std::string_view kCompanyIco = "The XML company I\u010CO must contain eight digits.";
inline constexpr std::string_view kItemCount = "Preview batches of 1\u20131,000 items at a time.";
inline constexpr std::string_view kItemType = "The XML batch contains an unexpected item type.";
inline constexpr std::string_view kItemId = "Every batch item needs a unique, bounded ID.";

}  // namespace tesmora::workspace::pohoda_xml_messages

namespace tesmora::workspace {

// The refusal with code "pohoda_xml" and `message`, one of the sentences above.
inline Error pohoda_xml_error(std::string_view message) {
  return Error::make("pohoda_xml", message);
}

}  // namespace tesmora::workspace
