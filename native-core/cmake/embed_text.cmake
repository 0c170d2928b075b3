# Writes OUTPUT, a C++ source defining `std::string_view NAMESPACE::FUNCTION()`
# that answers the bytes of INPUT exactly (no terminator added, nothing
# re-encoded). Run with `cmake -P` by tesmora_embed_text(). The array is
# named after FUNCTION, so that two embedded files can share a unity batch.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
get_filename_component(source_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp" "// Generated from ${source_name}; do not edit.
#include <string_view>

namespace ${NAMESPACE} {
namespace {
const unsigned char ${FUNCTION}_bytes[${size} + 1] = {
${bytes}0};
}  // namespace

std::string_view ${FUNCTION}() { return {reinterpret_cast<const char*>(${FUNCTION}_bytes), ${size}}; }

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
