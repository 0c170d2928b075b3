// The text encoding of an XML file from outside, and its strict decoding to
// UTF-8.
//
// The encoding is fixed, first match wins, by
//   1. a byte order mark: EF BB BF is UTF-8, FF FE UTF-16LE, FE FF UTF-16BE
//      (the mark is dropped);
//   2. the encoding named by the XML declaration, when the declaration starts
//      the file (after optional white space) and lies wholly within the first
//      512 bytes; the name is a label of the WHATWG Encoding Standard;
//   3. otherwise UTF-8.
// The bytes are then decoded strictly: no second byte-order-mark detection and
// no replacement characters. The converters are ICU's, except for the three
// encodings ICU lacks or the standard defines apart (ISO-8859-16,
// x-user-defined, replacement); this file holds the standard's label table
// and which converter serves each encoding.
//
// Pure functions: any thread may call them at the same time. Errors are values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tesmora::workspace {

// The name of the WHATWG encoding that `label` stands for ("windows-1250" for
// " CP1250 "), matched ASCII case-insensitively with ASCII white space around
// it ignored; nothing for a label the standard does not know.
[[nodiscard]] std::optional<std::string_view> whatwg_encoding_for_label(std::string_view label);

// `bytes` decoded from the WHATWG encoding `encoding` (a name returned by
// whatwg_encoding_for_label) to UTF-8, strictly. Nothing when a sequence is
// malformed or unmapped, when `encoding` is "replacement" and `bytes` is not
// empty, or when this build has no converter for `encoding`.
[[nodiscard]] std::optional<std::string> decode_whatwg_strictly(std::string_view encoding,
                                                                std::string_view bytes);

// True when this build can decode `encoding`: every encoding of the standard,
// as long as ICU's data holds the converters named here.
[[nodiscard]] bool can_decode_whatwg_encoding(std::string_view encoding);

// The text of an XML file as UTF-8, by the rules at the top of this file.
// Errors ("pohoda_xml"): "The XML declares an unsupported text encoding." for
// a declared label the standard does not know or this build cannot decode;
// "The XML bytes do not match its declared text encoding." for a malformed
// sequence.
[[nodiscard]] Result<std::string> decode_xml_text(std::string_view bytes);

}  // namespace tesmora::workspace
