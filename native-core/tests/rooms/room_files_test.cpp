/*
 * Drives the room file transfer from start to finish through dispatch and checks replies, error
 * codes and stored rows. A transfer declares name, size and SHA-256 with start, stores fixed-size
 * chunks by position with put, and becomes readable through get once finish has checked the set
 * and posted an attachment message. The fixture's helpers build these requests for one room, while
 * insert_file writes records straight into the table for states that requests would reach slowly
 * or not at all. Later tests also call the analysis read, the assembly and the listing functions
 * directly, and one kills a forked child in the middle of an upload.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "rooms/rooms_fixture.hpp"
#include "sqlite/statement.hpp"
#include "workspace/rooms/room_file_analysis.hpp"
#include "workspace/rooms/room_file_mime.hpp"
#include "workspace/rooms/room_file_store.hpp"

namespace tesmora::workspace::rooms {
namespace {

using testing::RoomsTest;

// Chunk length in bytes. It has to equal the chunk_bytes that start answers, because the tests cut
// their data at its multiples and take the slice index as the position.
constexpr std::size_t kChunk = 262'144;

// Deterministic bytes that differ from chunk to chunk.
std::string pattern_bytes(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (auto& b : bytes) {
    // Unsigned arithmetic wraps, so a seed gives the same bytes on each run. The byte comes from
    // the top bits because the low ones repeat quickly: the lowest eight have a period of at most
    // 256, which divides the chunk length, so full chunks would be identical and a swapped pair
    // would go unnoticed.
    state = state * 1664525u + 1013904223u;
    b = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Helpers answer the Result instead of asserting on it, so a test can match a refusal as easily as
// a success. Those that build requests fill in room_ by default; a test that needs another room
// passes it to start or calls dispatch itself.
class RoomFilesTest : public RoomsTest {
 protected:
  // The base set-up runs first because the room is added to the workspace it prepares.
  void SetUp() override {
    RoomsTest::SetUp();
    room_ = add_room("s1", 'a');
  }

  // Name and size are JSON values so that a test can declare a wrong type, such as the number 5 as
  // a name or 1.5 as a size. An empty room argument stands for room_, so an empty room id cannot
  // be sent this way.
  Result<nlohmann::json> start(std::string_view file_id, const nlohmann::json& name, const nlohmann::json& size, std::string_view sha256,
                               const std::string& room = "") {
    return dispatch("room/file/start", nlohmann::json{{"room_id", room.empty() ? room_ : room},
                                                      {"file_id", file_id},
                                                      {"name", name},
                                                      {"size", size},
                                                      {"sha256", sha256}});
  }
  // Takes extra by value and writes both ids into that copy, so an id already present under the
  // same key is overwritten.
  Result<nlohmann::json> action(std::string_view path, std::string_view file_id, nlohmann::json extra = nlohmann::json::object()) {
    extra["room_id"] = room_;
    extra["file_id"] = file_id;
    return dispatch(path, extra);
  }
  // Sends position and text untouched, which lets tests pass a null position or malformed Base64.
  // put_bytes is the variant that encodes properly.
  Result<nlohmann::json> put(std::string_view file_id, const nlohmann::json& position, std::string_view base64) {
    return action("room/file/put", file_id, nlohmann::json{{"position", position}, {"bytes", base64}});
  }
  Result<nlohmann::json> put_bytes(std::string_view file_id, std::size_t position, std::string_view bytes) {
    return put(file_id, position, base64_encode(bytes));
  }
  // Starts, puts every chunk of `bytes` and finishes; answers the completion.
  Result<nlohmann::json> upload(std::string_view file_id, std::string_view name, const std::string& bytes,
                                std::string sha256 = "") {
    // An empty digest means "declare the true one". Passing the digest of other bytes makes finish
    // meet contents that do not match the declaration.
    if (sha256.empty()) sha256 = sha256_hex(bytes);
    auto started = start(file_id, name, bytes.size(), sha256);
    if (!started) return started;
    // The loop ends once the offset reaches the size, so empty input puts nothing, and substr
    // shortens the last slice. For 2 * kChunk + 1000 bytes the positions are 0, 1 and 2, the last
    // with 1000 bytes. The first refused put ends the upload and becomes its answer.
    for (std::size_t p = 0; p * kChunk < bytes.size(); ++p) {
      auto stored = put_bytes(file_id, p, std::string_view(bytes).substr(p * kChunk, kChunk));
      if (!stored) return stored;
    }
    return action("room/file/finish", file_id);
  }
  // Reads a ready file back through "room/file/get", chunk by chunk.
  std::string download(std::string_view file_id, std::size_t chunks) {
    std::string bytes;
    for (std::size_t p = 0; p < chunks; ++p) {
      auto got = action("room/file/get", file_id, nlohmann::json{{"position", p}});
      // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded
      // here and the break below keeps the missing reply from being read.
      EXPECT_THAT(got, Succeeds());
      if (!got) break;
      EXPECT_EQ((*got)["position"], p);
      bytes += base64_decode((*got)["bytes"].get<std::string>()).value();
    }
    return bytes;
  }
  // Inserts a file record as another sender, or one of a chosen size, so a
  // test reaches states an upload would take long to build.
  void insert_file(std::string_view id, std::int64_t size, std::string_view sender = "laptop",
                   std::string_view status = "uploading") {
    // The lock lasts until the helper returns. A failed ASSERT leaves only this helper, not the
    // calling test.
    auto lock = ws_->store().lock();
    ASSERT_THAT(lock, Succeeds());
    auto stmt = lock->connection().prepare(
        "INSERT INTO room_files(id,room_id,sender_id,sender_name,name,mime,size,sha256,status,created_at) "
        "VALUES(?,?,?,'x','f.bin','application/octet-stream',?,?,?,'2026-12-01T10:00:00.000Z')");
    ASSERT_THAT(stmt, Succeeds());
    // Binding follows the question marks, which skip the literals: id, room and sender come first,
    // then size, digest and status. No chunk rows are written, so even a "ready" record made here
    // has no contents.
    ASSERT_THAT(stmt->bind_all(id, room_, sender, size, std::string(64, '0'), status), Succeeds());
    ASSERT_THAT(stmt->run(), Succeeds());
  }
  // Both counters cover the whole table, not one file or room, so a test with several uploads has
  // to expect the sum or compare with an earlier count.
  std::int64_t chunk_rows() { return scalar("SELECT COUNT(*) FROM room_file_chunks"); }
  std::int64_t attachments() { return scalar("SELECT COUNT(*) FROM room_messages WHERE kind='attachment'"); }

  std::string room_;
};

// Besides describing empty files, this serves as a well-formed digest in declarations whose
// contents are never uploaded, since start has no bytes to compare it with.
const std::string kEmptySha = sha256_hex("");

TEST_F(RoomFilesTest, UploadFinishAndVerifiedDownload) {
  // Two full chunks and one of 1000 bytes, hence the three positions downloaded below.
  const std::string bytes = pattern_bytes(2 * kChunk + 1000);
  auto done = upload("file-0000000000001", "C:\\Data\\Q1 report.PDF", bytes);
  ASSERT_THAT(done, Succeeds());
  const nlohmann::json& file = (*done)["file"];
  // The folders of the Windows path are dropped and the spelling of the rest is kept, while the
  // media type ignores the case of the extension.
  EXPECT_EQ(file["name"], "Q1 report.PDF");
  EXPECT_EQ(file["mime"], "application/pdf");
  EXPECT_EQ(file["status"], "ready");
  EXPECT_EQ(file["size"], bytes.size());
  EXPECT_EQ(file["sender_id"], "laptop");
  const nlohmann::json& message = (*done)["message"];
  EXPECT_EQ(message["kind"], "attachment");
  // The message body is the file record as JSON text. Parsing it before comparing makes key order
  // and spacing irrelevant.
  EXPECT_EQ(nlohmann::json::parse(message["body"].get<std::string>()), file);

  const std::string back = download("file-0000000000001", 3);
  EXPECT_EQ(back.size(), bytes.size());
  EXPECT_EQ(sha256_hex(back), sha256_hex(bytes));
  EXPECT_EQ(back, bytes);

  // A second finish answers the first completion and posts nothing.
  auto again = action("room/file/finish", "file-0000000000001");
  ASSERT_THAT(again, Succeeds());
  // Comparing the whole reply, message included, shows that a sender who lost the first answer can
  // repeat finish and get the same completion.
  EXPECT_EQ(*again, *done);
  EXPECT_EQ(attachments(), 1);
}

TEST_F(RoomFilesTest, ChunkArithmeticOfALastShortChunk) {
  // 262,145 bytes: position 0 must hold 262,144 of them and position 1 exactly one.
  const std::string bytes = pattern_bytes(kChunk + 1);
  auto started = start("file-0000000000002", "a.bin", bytes.size(), sha256_hex(bytes));
  ASSERT_THAT(started, Succeeds());
  EXPECT_EQ((*started)["chunk_bytes"], 262144);
  EXPECT_EQ((*started)["received"], nlohmann::json::array());
  const char* kMismatch = "Chunk length does not match this file.";
  // This slice starts one byte early and so holds two bytes where one is expected. The next put is
  // one byte short of a full chunk, so both directions of a length mismatch are covered.
  EXPECT_THAT(put_bytes("file-0000000000002", 1, bytes.substr(kChunk - 1)), FailsAs("invalid_chunk", kMismatch));
  EXPECT_THAT(put_bytes("file-0000000000002", 0, bytes.substr(0, kChunk - 1)), FailsAs("invalid_chunk", kMismatch));
  EXPECT_THAT(put_bytes("file-0000000000002", 2, "x"),
              FailsAs("invalid_chunk", "Chunk position is outside this file."));
  // The last chunk goes in before the first, since puts need no particular order.
  EXPECT_THAT(put_bytes("file-0000000000002", 1, bytes.substr(kChunk)), Succeeds());
  EXPECT_THAT(put_bytes("file-0000000000002", 0, bytes.substr(0, kChunk)), Succeeds());
  ASSERT_THAT(action("room/file/finish", "file-0000000000002"), Succeeds());
  auto last = action("room/file/get", "file-0000000000002", nlohmann::json{{"position", 1}});
  ASSERT_THAT(last, Succeeds());
  EXPECT_EQ((*last)["bytes"], base64_encode(bytes.substr(kChunk)));
  EXPECT_EQ(download("file-0000000000002", 2), bytes);
}

TEST_F(RoomFilesTest, EmptyFile) {
  ASSERT_THAT(start("file-0000000000003", "empty.txt", 0, kEmptySha), Succeeds());
  // With zero bytes there are no chunks, so even position 0 lies outside the file. The third value
  // is JSON null and gets the same refusal.
  for (const nlohmann::json& position : {nlohmann::json(0), nlohmann::json(1), nlohmann::json()}) {
    SCOPED_TRACE(position.dump());
    EXPECT_THAT(put("file-0000000000003", position, ""),
                FailsAs("invalid_chunk", "Chunk position is outside this file."));
  }
  // Finish succeeds without a put, because an empty file has no chunk to wait for.
  auto done = action("room/file/finish", "file-0000000000003");
  ASSERT_THAT(done, Succeeds());
  EXPECT_EQ((*done)["file"]["status"], "ready");
  // A ready empty file answers any position asked here with no bytes and position 0, so a reader
  // needs no special case: 7 comes back as 0.
  auto got = action("room/file/get", "file-0000000000003", nlohmann::json{{"position", 7}});
  ASSERT_THAT(got, Succeeds());
  EXPECT_EQ((*got)["bytes"], "");
  EXPECT_EQ((*got)["position"], 0);
}

TEST_F(RoomFilesTest, Base64IsLimitedBeforeDecodingAndMustBeCanonical) {
  const std::string full = pattern_bytes(kChunk);
  const std::string encoded = base64_encode(full);
  // 262,144 bytes are 87,381 groups of three and one byte over, so 87,382 groups of four
  // characters: 349,528. That is the longest text a put accepts.
  ASSERT_EQ(encoded.size(), 349'528u);
  ASSERT_THAT(start("file-0000000000004", "full.bin", kChunk, sha256_hex(full)), Succeeds());
  // One character over the limit is refused as too large, although the
  // text is no Base64 at all: the length is checked first.
  EXPECT_THAT(put("file-0000000000004", 0, std::string(349'529, '!')),
              FailsAs("invalid_chunk", "Chunk is too large."));
  EXPECT_THAT(put("file-0000000000004", 0, encoded + "="), FailsAs("invalid_chunk", "Chunk is too large."));
  // Neither refused put left a row behind; the count rises only with the accepted one below.
  EXPECT_EQ(chunk_rows(), 0);
  EXPECT_THAT(put("file-0000000000004", 0, encoded), Succeeds());
  EXPECT_EQ(chunk_rows(), 1);

  // A one-byte file: "QQ==" is the only text for "A".
  ASSERT_THAT(start("file-0000000000005", "one.bin", 1, sha256_hex("A")), Succeeds());
  const char* kInvalid = "Invalid base64 chunk.";
  // Each text breaks one rule of the canonical form. "QR==" decodes to the same byte as "QQ==" but
  // has non-zero bits in the unused tail; the next three have wrong padding; then come a space, a
  // line break, padding in front, and the characters of the URL alphabet.
  for (const char* text : {"QR==", "QQ=", "QQ", "QQ===", "Q Q==", "QQ==\n", "=QQ=", "QQ-_"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(put("file-0000000000005", 0, text), FailsAs("invalid_chunk", kInvalid));
  }
  EXPECT_THAT(put("file-0000000000005", 0, "QQ=="), Succeeds());
}

TEST_F(RoomFilesTest, NameAndSizeDeclarations) {
  const char* kBadDeclaration = "File name or SHA-256 is invalid.";
  const char* kTooLarge = "Choose a file of up to 64 MiB.";
  std::string accented_180;
  // Each letter takes two bytes in UTF-8, so 180 of them are 360 bytes. Accepting these and
  // refusing 181 shows that the limit counts characters, not bytes.
  for (int i = 0; i < 180; ++i) accented_180 += "\u00e0";
  struct Case {
    const char* why;
    nlohmann::json name;
    nlohmann::json size;
    std::string sha256;
    const char* message;  // nullptr: accepted
    // Read only for accepted cases. One entry points into accented_180, so that string must not
    // change or go away while the table is in use.
    const char* stored_name;
  };
  // Accepted names come first, then refused ones. Folders are cut off and blanks at the ends
  // trimmed, including tabs and the no-break space, before the name is judged, so "docs/" and
  // three spaces both end up empty. Control and text-direction characters inside a name are
  // refused rather than removed. The size limit is inclusive: 67,108,864 is 64 * 1024 * 1024 and
  // passes, one more byte does not.
  const Case cases[] = {
      {"Windows path", "C:\\Data\\Q1 report.PDF", 0, kEmptySha, nullptr, "Q1 report.PDF"},
      {"slash path with spaces", "docs/ trimmed.txt\u00a0", 0, kEmptySha, nullptr, "trimmed.txt"},
      {"tabs at the ends", "\tnote.md\t", 0, kEmptySha, nullptr, "note.md"},
      {"180 accented letters", accented_180, 0, kEmptySha, nullptr, accented_180.c_str()},
      {"upper-case digest", "up.bin", 0, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855", nullptr,
       "up.bin"},
      {"largest size", "big.bin", 67'108'864, kEmptySha, nullptr, "big.bin"},
      {"181 accented letters", accented_180 + "\u00e0", 0, kEmptySha, kBadDeclaration, nullptr},
      {"folder only", "docs/", 0, kEmptySha, kBadDeclaration, nullptr},
      {"spaces only", "   ", 0, kEmptySha, kBadDeclaration, nullptr},
      {"tab inside", "a\tb.txt", 0, kEmptySha, kBadDeclaration, nullptr},
      {"C1 control inside", "a\u0085b.txt", 0, kEmptySha, kBadDeclaration, nullptr},
      {"DEL inside", "a\x7f" "b.txt", 0, kEmptySha, kBadDeclaration, nullptr},
      {"right-to-left override", "a\u202Egnp.exe", 0, kEmptySha, kBadDeclaration, nullptr},
      {"isolates", "\u2066x\u2069.pdf", 0, kEmptySha, kBadDeclaration, nullptr},
      {"name not a string", 5, 0, kEmptySha, kBadDeclaration, nullptr},
      {"short digest", "a.txt", 0, kEmptySha.substr(1), kBadDeclaration, nullptr},
      {"digest not hexadecimal", "a.txt", 0, "g" + kEmptySha.substr(1), kBadDeclaration, nullptr},
      {"one byte too large", "a.txt", 67'108'865, kEmptySha, kTooLarge, nullptr},
      {"fractional size", "a.txt", 1.5, kEmptySha, kTooLarge, nullptr},
      {"negative size", "a.txt", -1, kEmptySha, kTooLarge, nullptr},
      {"size as text", "a.txt", "10", kEmptySha, kTooLarge, nullptr},
      {"no size", "a.txt", nullptr, kEmptySha, kTooLarge, nullptr},
      // The size is checked before the name.
      {"bad name and size", "", -1, kEmptySha, kTooLarge, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A new id for each case keeps it from meeting an earlier declaration, which would be answered
    // with a conflict. Starting at 100 gives all ids the same length.
    const std::string id = "declared-file-" + std::to_string(100 + n++);
    auto reply = start(id, c.name, c.size, c.sha256);
    if (c.message) {
      // Wrapping the message in std::string compares the text; two plain pointers would compare
      // addresses.
      EXPECT_THAT(reply, FailsWith(std::string(c.message) == kTooLarge ? "too_large" : "invalid_file"));
      // The EXPECT above does not stop the test, so the error is read only if there is one.
      if (!reply) {
        EXPECT_EQ(reply.error().message, c.message);
      }
      continue;
    }
    ASSERT_THAT(reply, Succeeds());
    EXPECT_EQ((*reply)["file"]["name"], c.stored_name);
    EXPECT_EQ((*reply)["file"]["sha256"], ascii_lowercase(c.sha256));  // stored in lower case
  }
}

TEST_F(RoomFilesTest, MediaTypeTable) {
  struct Case {
    const char* name;
    const char* mime;
  };
  // The type follows the text after the last dot, in any letter case, so "archive.tar.gz" is
  // judged by "gz". A name without a dot is looked up whole, which is why "pdf" is a PDF and
  // "README" is unknown. Anything not in the table, such as "doc", an empty extension or one with
  // a non-ASCII letter, falls back to application/octet-stream.
  const Case cases[] = {
      {"a.md", "text/plain"}, {"a.TXT", "text/plain"}, {"x.log", "text/plain"}, {"t.csv", "text/csv"},
      {"p.htm", "text/html"}, {"p.Html", "text/html"}, {"d.json", "application/json"},
      {"pdf", "application/pdf"}, {"i.png", "image/png"}, {"i.jpg", "image/jpeg"}, {"i.JPEG", "image/jpeg"},
      {"i.gif", "image/gif"}, {"i.webp", "image/webp"}, {"i.avif", "image/avif"}, {"v.mp4", "video/mp4"},
      {"v.m4v", "video/mp4"}, {"v.mov", "video/quicktime"}, {"v.webm", "video/webm"}, {"s.mp3", "audio/mpeg"},
      {"s.m4a", "audio/mp4"}, {"s.wav", "audio/wav"}, {"s.ogg", "audio/ogg"},
      {"x.xls", "application/vnd.ms-excel"},
      {"x.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"x.ppt", "application/vnd.ms-powerpoint"},
      {"x.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"x.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"old.doc", "application/octet-stream"}, {"README", "application/octet-stream"},
      {"trailing.", "application/octet-stream"}, {"archive.tar.gz", "application/octet-stream"},
      {"a.p\u00c4f", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(room_file_mime(c.name), c.mime);
  }
  // The stored record takes the type of its cleaned name.
  auto started = start("file-0000000000006", "C:\\x.y\\README", 0, kEmptySha);
  ASSERT_THAT(started, Succeeds());
  EXPECT_EQ((*started)["file"]["mime"], "application/octet-stream");
}

TEST_F(RoomFilesTest, QuotaCountsEveryFileOfTheRoom) {
  const char* kQuota = "This Room has reached its 512 MiB / 256 file limit.";
  // Bytes: 536,870,902 used (unfinished uploads count) accept 10 more, not 11.
  insert_file("existing-file-0001", 536'870'902);
  EXPECT_THAT(start("file-0000000000007", "b.bin", 11, kEmptySha), FailsAs("quota", kQuota));
  ASSERT_THAT(start("file-0000000000007", "b.bin", 10, kEmptySha), Succeeds());
  EXPECT_THAT(start("file-0000000000008", "c.bin", 0, kEmptySha), Succeeds());  // exactly 512 MiB
  // Another room has its own quota.
  const std::string other = add_room("s2", 'b');
  EXPECT_THAT(start("file-0000000000009", "d.bin", 1, kEmptySha, other), Succeeds());

  // Files: 255 accept one more; with 256 the next start is refused.
  exec("DELETE FROM room_files WHERE room_id='" + room_ + "'");
  // Files of size 0 use up the count without touching the byte limit. The 255 fillers and the
  // start below make 256.
  for (int i = 0; i < 255; ++i) insert_file("quota-filler-" + std::to_string(1000 + i), 0);
  ASSERT_THAT(start("file-0000000000010", "e.bin", 0, kEmptySha), Succeeds());
  EXPECT_THAT(start("file-0000000000011", "f.bin", 0, kEmptySha), FailsAs("quota", kQuota));
  // A repeated start of a known file checks no quota.
  EXPECT_THAT(start("file-0000000000010", "e.bin", 0, kEmptySha), Succeeds());
}

TEST_F(RoomFilesTest, ResumeAnswersTheStoredPositions) {
  const std::string bytes = pattern_bytes(2 * kChunk + 5);
  const std::string sha = sha256_hex(bytes);
  ASSERT_THAT(start("file-0000000000012", "r.bin", bytes.size(), sha), Succeeds());
  // Chunks 2 and 0 are stored in that order, yet the progress lists positions in ascending order:
  // 0, 2.
  ASSERT_THAT(put_bytes("file-0000000000012", 2, bytes.substr(2 * kChunk)), Succeeds());
  ASSERT_THAT(put_bytes("file-0000000000012", 0, bytes.substr(0, kChunk)), Succeeds());

  // The interrupted sender starts again with the same declaration.
  auto resumed = start("file-0000000000012", "r.bin", bytes.size(), sha);
  ASSERT_THAT(resumed, Succeeds());
  EXPECT_EQ((*resumed)["received"], nlohmann::json::array({0, 2}));
  auto status = action("room/file/status", "file-0000000000012");
  ASSERT_THAT(status, Succeeds());
  // Status and a repeated start give the same reply, so either one tells a sender which chunks are
  // left.
  EXPECT_EQ(*status, *resumed);

  // A finish with a gap fails and leaves the file uploading.
  EXPECT_THAT(action("room/file/finish", "file-0000000000012"),
              FailsAs("file_pending", "Some file chunks are still missing."));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM room_files WHERE status='uploading'"), 1);

  const char* kIdentity = "File identity already belongs to different contents.";
  struct Case {
    const char* why;
    const char* name;
    std::size_t size;
    std::string sha256;
  };
  std::string upper = sha;
  // The cast to unsigned char is required because toupper is undefined for negative values other
  // than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each case alters a single declared field, so a conflict can only come from that field.
  const Case changed[] = {
      {"other size", "r.bin", bytes.size() + 1, sha},
      {"other name", "s.bin", bytes.size(), sha},
  };
  for (const auto& c : changed) {
    SCOPED_TRACE(c.why);
    EXPECT_THAT(start("file-0000000000012", c.name, c.size, c.sha256), FailsAs("conflict", kIdentity));
  }
  // The digest in other letter case names the same bytes: the same file.
  auto same = start("file-0000000000012", "r.bin", bytes.size(), upper);
  ASSERT_THAT(same, Succeeds());
  EXPECT_EQ((*same)["received"], nlohmann::json::array({0, 2}));

  ASSERT_THAT(put_bytes("file-0000000000012", 1, bytes.substr(kChunk, kChunk)), Succeeds());
  ASSERT_THAT(action("room/file/finish", "file-0000000000012"), Succeeds());
  EXPECT_EQ(download("file-0000000000012", 3), bytes);
  // A ready file still answers a repeated start with its progress.
  auto after = start("file-0000000000012", "r.bin", bytes.size(), sha);
  ASSERT_THAT(after, Succeeds());
  EXPECT_EQ((*after)["file"]["status"], "ready");
  EXPECT_EQ((*after)["received"], nlohmann::json::array({0, 1, 2}));
}

TEST_F(RoomFilesTest, StoredChunksAreNeverReplaced) {
  const std::string bytes = pattern_bytes(kChunk + 10);
  ASSERT_THAT(start("file-0000000000013", "c.bin", bytes.size(), sha256_hex(bytes)), Succeeds());
  // Sending the same chunk twice gets the same answer and leaves one row, so a sender may repeat a
  // put whose reply was lost.
  for (int i = 0; i < 2; ++i) {
    auto stored = put_bytes("file-0000000000013", 1, bytes.substr(kChunk));
    ASSERT_THAT(stored, Succeeds());
    EXPECT_EQ(*stored, (nlohmann::json{{"position", 1}, {"stored", true}}));
  }
  EXPECT_EQ(chunk_rows(), 1);
  // Ten bytes, the right length for position 1, so the put passes the length check and is refused
  // for its contents.
  EXPECT_THAT(put_bytes("file-0000000000013", 1, std::string(10, 'x')),
              FailsAs("conflict", "A chunk cannot be replaced with different bytes."));
  ASSERT_THAT(put_bytes("file-0000000000013", 0, bytes.substr(0, kChunk)), Succeeds());
  ASSERT_THAT(action("room/file/finish", "file-0000000000013"), Succeeds());
  // The same bytes after finishing are still accepted.
  EXPECT_THAT(put_bytes("file-0000000000013", 1, bytes.substr(kChunk)), Succeeds());

  // A missing position after finishing: only possible on a record finished
  // without it, which the fixture inserts.
  insert_file("ready-without-chunks", 5, "laptop", "ready");
  // The five bytes match the declared size, so the refusal comes from the file being ready and not
  // from the chunk's length.
  EXPECT_THAT(put_bytes("ready-without-chunks", 0, "12345"),
              FailsAs("conflict", "This file is already complete."));
  EXPECT_THAT(action("room/file/get", "ready-without-chunks", nlohmann::json{{"position", 0}}),
              FailsAs("invalid_chunk", "Chunk not found."));
  EXPECT_THAT(action("room/file/get", "file-0000000000013", nlohmann::json{{"position", 2}}),
              FailsAs("invalid_chunk", "Chunk not found."));
  // Get without a position is answered like one for a missing chunk.
  EXPECT_THAT(action("room/file/get", "file-0000000000013"), FailsAs("invalid_chunk", "Chunk not found."));
  // The largest unsigned 64-bit value would turn into -1 if read as signed; it has to end as a
  // missing chunk like the others.
  EXPECT_THAT(action("room/file/get", "file-0000000000013", nlohmann::json{{"position", 18446744073709551615u}}),
              FailsAs("invalid_chunk", "Chunk not found."));
}

TEST_F(RoomFilesTest, FinishComparesTheDigestWithoutRegardToLetterCase) {
  const std::string bytes = pattern_bytes(1000);
  std::string upper = sha256_hex(bytes);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto done = upload("file-0000000000014", "u.bin", bytes, upper);
  ASSERT_THAT(done, Succeeds());
  EXPECT_EQ((*done)["file"]["sha256"], sha256_hex(bytes));  // kept in lower case

  // Other bytes under a declared digest: refused, and the file stays open.
  auto wrong = upload("file-0000000000015", "w.bin", pattern_bytes(1000, 2), sha256_hex(bytes));
  EXPECT_THAT(wrong, FailsAs("hash_mismatch",
                             "The complete file does not match its SHA-256. The original is unchanged."));
  auto status = action("room/file/status", "file-0000000000015");
  ASSERT_THAT(status, Succeeds());
  EXPECT_EQ((*status)["file"]["status"], "uploading");
  // The one attachment belongs to the first upload; the refused finish posted none.
  EXPECT_EQ(attachments(), 1);
}

TEST_F(RoomFilesTest, OnlyTheSenderWorksOnAnUnfinishedUpload) {
  // Requests sent through dispatch act as the sender "laptop", so a record from "device-1" belongs
  // to someone else.
  insert_file("phone-upload-0001", 5, "device-1");
  EXPECT_THAT(put_bytes("phone-upload-0001", 0, "12345"),
              FailsAs("forbidden", "Only the sender can finish this upload."));
  EXPECT_THAT(action("room/file/finish", "phone-upload-0001"),
              FailsAs("forbidden", "Only the sender can finish this upload."));
  EXPECT_THAT(action("room/file/status", "phone-upload-0001"),
              FailsAs("forbidden", "This upload belongs to another device."));
  // Get answers that the file is pending, not that access is forbidden, because an unfinished file
  // is readable by nobody, its sender included.
  EXPECT_THAT(action("room/file/get", "phone-upload-0001", nlohmann::json{{"position", 0}}),
              FailsAs("file_pending", "The sender has not completed this file."));

  // The sender itself cannot get an unfinished file either.
  ASSERT_THAT(start("file-0000000000016", "mine.bin", 3, sha256_hex("abc")), Succeeds());
  EXPECT_THAT(action("room/file/get", "file-0000000000016", nlohmann::json{{"position", 0}}),
              FailsAs("file_pending", "The sender has not completed this file."));

  // A ready file of another sender may be read and asked about.
  insert_file("phone-ready-00001", 0, "device-1", "ready");
  EXPECT_THAT(action("room/file/status", "phone-ready-00001"), Succeeds());
  // Works without any chunk rows because the inserted record has size 0.
  EXPECT_THAT(action("room/file/get", "phone-ready-00001", nlohmann::json{{"position", 0}}), Succeeds());
}

TEST_F(RoomFilesTest, FileIdentityAndRoomChecks) {
  const char* kIdentity = "Invalid file identity.";
  struct Case {
    std::string id;
    bool valid;
  };
  // Lengths of 15 and 101 fall outside the accepted range while 100 is inside, and an underscore
  // is refused although hyphens are allowed. The accepted id of 100 letters stays in the table and
  // is used again below.
  const Case cases[] = {
      {std::string(15, 'a'), false},
      {"file_0000000000001", false},
      {std::string(101, 'a'), false},
      {"", false},
      {std::string(100, 'Q'), true},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto reply = start(c.id, "a.txt", 0, kEmptySha);
    if (c.valid) {
      EXPECT_THAT(reply, Succeeds());
    } else {
      EXPECT_THAT(reply, FailsAs("invalid_file", kIdentity));
      // Status refuses a malformed id with the same error as start, rather than reporting an
      // unknown file.
      EXPECT_THAT(action("room/file/status", c.id), FailsAs("invalid_file", kIdentity));
    }
  }

  // An id used in another room: start conflicts, the other actions name the room.
  const std::string other = add_room("s2", 'b');
  // Start answers the general conflict even though the declaration is identical, since the id is
  // already taken in the first room.
  EXPECT_THAT(start(std::string(100, 'Q'), "a.txt", 0, kEmptySha, other),
              FailsAs("conflict", "File identity already belongs to different contents."));
  auto elsewhere = dispatch("room/file/status", nlohmann::json{{"room_id", other}, {"file_id", std::string(100, 'Q')}});
  EXPECT_THAT(elsewhere, FailsAs("forbidden", "File belongs to another Room."));

  // Unknown paths: the common checks come first.
  EXPECT_THAT(action("room/file/remove", "file-unknown-00001"),
              FailsAs("invalid_file", "This Room file was not found."));
  EXPECT_THAT(action("room/file/remove", std::string(100, 'Q')),
              FailsAs("invalid_action", "File action unavailable."));
  // Neither the room nor the file exists here, and the room is what gets reported.
  EXPECT_THAT(dispatch("room/file/status", nlohmann::json{{"room_id", std::string(64, 'f')}, {"file_id", "file-0000000000099"}}),
              FailsAs("invalid_room", "Create a Room on your laptop first."));
}

TEST_F(RoomFilesTest, ReadForAnalysisHonoursTheLimit) {
  const std::string bytes = pattern_bytes(kChunk + 7);
  ASSERT_THAT(upload("file-0000000000017", "data.csv", bytes), Succeeds());
  // The limit is inclusive: a file of exactly that many bytes is read, and with a limit one byte
  // lower it is refused.
  auto read = read_room_file_for_analysis(ws_->store(), room_, "file-0000000000017", bytes.size());
  ASSERT_THAT(read, Succeeds());
  EXPECT_EQ(read->bytes, bytes);
  EXPECT_EQ(read->file.mime, "text/csv");
  EXPECT_THAT(read_room_file_for_analysis(ws_->store(), room_, "file-0000000000017", bytes.size() - 1),
              FailsAs("preview_limit",
                      "This original transfers normally; choose a file up to 10 MiB for Python analysis."));

  ASSERT_THAT(start("file-0000000000018", "open.csv", 3, sha256_hex("abc")), Succeeds());
  // An unfinished file and, below, a ready file of another room get the same answer, so the caller
  // does not learn which of the two applies.
  EXPECT_THAT(read_room_file_for_analysis(ws_->store(), room_, "file-0000000000018", 100),
              FailsAs("forbidden", "Choose a complete file from this Room."));
  const std::string other = add_room("s2", 'b');
  EXPECT_THAT(read_room_file_for_analysis(ws_->store(), other, "file-0000000000017", bytes.size()),
              FailsAs("forbidden", "Choose a complete file from this Room."));
  // The file does exist, but in another room; the unknown room is reported before the file is
  // considered.
  EXPECT_THAT(read_room_file_for_analysis(ws_->store(), std::string(64, 'f'), "file-0000000000017", 100),
              FailsWith("invalid_room"));
}

// Finish hashes the stored chunks as it reads them; a stored set that does
// not assemble into the declared size is refused before any digest counts,
// the same way the whole-file read refuses it. The sets are written
// straight into the table: puts could not make most of them.
TEST_F(RoomFilesTest, FinishAndAnalysisRefuseChunksThatDoNotAssemble) {
  const std::string bytes = pattern_bytes(2 * kChunk + 3);
  struct Case {
    const char* why;
    std::vector<std::pair<int, std::string>> chunks;
  };
  // The declared size is 524,291 bytes, that is chunks of 262,144, 262,144 and 3. Counting rows
  // would catch some sets but not the short or long last chunk, which have the right three
  // positions and differ only in length: 2 or 4 bytes instead of 3.
  const Case cases[] = {
      {"a gap in the middle", {{0, bytes.substr(0, kChunk)}, {2, bytes.substr(2 * kChunk)}}},
      {"the last chunk missing", {{0, bytes.substr(0, kChunk)}, {1, bytes.substr(kChunk, kChunk)}}},
      {"a short last chunk",
       {{0, bytes.substr(0, kChunk)}, {1, bytes.substr(kChunk, kChunk)}, {2, bytes.substr(2 * kChunk, 2)}}},
      {"one chunk past the end",
       {{0, bytes.substr(0, kChunk)}, {1, bytes.substr(kChunk, kChunk)}, {2, bytes.substr(2 * kChunk)}, {3, "x"}}},
      {"a long last chunk",
       {{0, bytes.substr(0, kChunk)}, {1, bytes.substr(kChunk, kChunk)}, {2, bytes.substr(2 * kChunk) + "x"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Gives 16 characters, just above the length of 15 that the identity check refuses.
    const std::string id = "assemble-check-" + std::to_string(n++);
    ASSERT_THAT(start(id, "a.bin", bytes.size(), sha256_hex(bytes)), Succeeds());
    for (const auto& [position, chunk] : c.chunks) {
      // Taken anew for each chunk and released at the end of the turn, so it is no longer held
      // when finish is dispatched below.
      auto lock = ws_->store().lock();
      ASSERT_THAT(lock, Succeeds());
      // Without a column list the values depend on the table's column order: file id, position,
      // bytes.
      auto insert = lock->connection().prepare("INSERT INTO room_file_chunks VALUES(?,?,?)");
      ASSERT_THAT(insert, Succeeds());
      ASSERT_THAT(insert->bind_all(id, position, sqlite::Blob{chunk}), Succeeds());
      ASSERT_THAT(insert->run(), Succeeds());
    }
    EXPECT_THAT(action("room/file/finish", id), FailsAs("file_pending", "Some file chunks are still missing."));
    // The assembly function takes a connection, so the test holds the lock itself, and takes it
    // only after the dispatched finish has returned.
    auto lock = ws_->store().lock();
    ASSERT_THAT(lock, Succeeds());
    EXPECT_THAT(assemble_room_file(lock->connection(), id, static_cast<std::int64_t>(bytes.size())),
                FailsAs("file_pending", "Some file chunks are still missing."));
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM room_files WHERE status='ready'"), 0);
  EXPECT_EQ(attachments(), 0);
}

// A sender killed at any point of an upload leaves each stored chunk whole
// and the file ready only when a finish committed; the upload then resumes
// and finishes with the original bytes. The child reports each stored chunk
// on a pipe, so every kill lands right after a known chunk, in the middle
// of the next put or (the last round) of the finish.
TEST_F(RoomFilesTest, AnUploadKilledAtAnyPointResumesToTheOriginalBytes) {
  constexpr std::size_t kChunks = 6;
  // Six chunks, the last one 100 bytes short, so resuming also has to get a short final chunk
  // right.
  const std::string bytes = pattern_bytes(kChunks * kChunk - 100);
  const std::string sha = sha256_hex(bytes);
  // Seven rounds: with 0 the child may die before it has even opened the workspace, with 6 all
  // chunks are stored and the kill meets the finish.
  for (std::size_t reported = 0; reported <= kChunks; ++reported) {
    SCOPED_TRACE(reported);
    const std::string id = "killed-upload-00" + std::to_string(reported);
    ASSERT_THAT(start(id, "k.bin", bytes.size(), sha), Succeeds());
    // Has to be read before the workspace is closed on the next line, because the count needs its
    // store.
    const std::int64_t attachments_before = attachments();
    // SQLite connections must not be carried across a fork, so the parent gives up its own first
    // and opens a new one after the child is gone.
    ws_.reset();  // the child opens the workspace as a program of its own would

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipe_fds[0]);
      // The child must leave through _exit on each path, exceptions included. Returning would let
      // it carry on with the test run as a second copy of the parent.
      try {
        reopen();
        for (std::size_t p = 0; p < kChunks; ++p) {
          if (!put_bytes(id, p, std::string_view(bytes).substr(p * kChunk, kChunk))) ::_exit(1);
          // Written only after the put has answered, so a byte in the pipe stands for a chunk that
          // is already stored.
          if (::write(pipe_fds[1], "c", 1) != 1) ::_exit(1);
        }
        ::_exit(action("room/file/finish", id) ? 0 : 1);
      } catch (...) {
        ::_exit(1);
      }
    }
    ::close(pipe_fds[1]);
    // The parent has closed its own write end, so if the child ends early, read returns 0 and the
    // assertion fails instead of waiting forever.
    char c = 0;
    for (std::size_t i = 0; i < reported; ++i) ASSERT_EQ(::read(pipe_fds[0], &c, 1), 1);
    ::kill(pid, SIGKILL);
    ::close(pipe_fds[0]);
    int status = 0;
    // Waiting makes sure the child is gone before the database is opened again. Its exit status is
    // not checked, as it may have finished before the signal arrived.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    reopen();
    auto progress = action("room/file/status", id);
    ASSERT_THAT(progress, Succeeds());
    const nlohmann::json& received = (*progress)["received"];
    // The child keeps running until the signal reaches it, so there may be more stored chunks than
    // reported ones, but not fewer.
    ASSERT_GE(received.size(), reported);
    for (std::size_t p = 0; p < received.size(); ++p) ASSERT_EQ(received[p], p);  // a prefix, in order
    // Otherwise the child's finish was committed before the kill, and the file is already
    // complete.
    if ((*progress)["file"]["status"] == "uploading") {
      EXPECT_EQ(attachments(), attachments_before);
      // With all six chunks stored a finish would succeed, so the refusals are checked only while
      // something is missing.
      if (received.size() < kChunks) {
        EXPECT_THAT(action("room/file/finish", id), FailsAs("file_pending", "Some file chunks are still missing."));
        EXPECT_THAT(action("room/file/get", id, nlohmann::json{{"position", 0}}), FailsWith("file_pending"));
      }
      // Puts only what the progress does not list, as a resuming sender would.
      for (std::size_t p = received.size(); p < kChunks; ++p) {
        ASSERT_THAT(put_bytes(id, p, std::string_view(bytes).substr(p * kChunk, kChunk)), Succeeds());
      }
      ASSERT_THAT(action("room/file/finish", id), Succeeds());
    }
    EXPECT_EQ(download(id, kChunks), bytes);
    // Exactly one attachment, whether the child's finish or the one above completed the file.
    EXPECT_EQ(attachments(), attachments_before + 1);
  }
}

TEST_F(RoomFilesTest, ListsTheNewestHundredReadyFiles) {
  // 101 ready files with rising times, and one unfinished upload that is newest of all.
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<100) "
       "INSERT INTO room_files(id,room_id,sender_id,sender_name,name,mime,size,sha256,status,created_at,message) "
       "SELECT printf('listed-file-%04d',i),'" + room_ + "','laptop','Your laptop','f.txt','text/plain',0,'" +
       kEmptySha + "','ready',printf('2026-12-01T10:%02d:%02d.000Z',i/60,i%60),'{}' FROM n");
  insert_file("newest-unfinished-1", 0);
  // insert_file gives each record the same fixed time, so this one is moved past the others. The
  // fixed-width format makes text order equal time order.
  exec("UPDATE room_files SET created_at='2026-12-31T00:00:00.000Z' WHERE id='newest-unfinished-1'");
  // insert_file takes this lock itself, so the records are prepared before the test holds it.
  auto lock = ws_->store().lock();
  ASSERT_THAT(lock, Succeeds());
  auto listed = list_ready_room_files(lock->connection(), room_);
  ASSERT_THAT(listed, Succeeds());
  // Of the 101 ready files, numbered 0 to 100, the listing starts with 100 and stops at 1. The
  // oldest is cut off, and the unfinished upload takes up no place.
  ASSERT_EQ(listed->size(), 100u);
  EXPECT_EQ((*listed)[0]["id"], "listed-file-0100");
  EXPECT_EQ((*listed)[99]["id"], "listed-file-0001");
  EXPECT_EQ((*listed)[0]["status"], "ready");
  // A room id without files gives an empty list, not an error.
  auto none = list_ready_room_files(lock->connection(), std::string(64, 'e'));
  ASSERT_THAT(none, Succeeds());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace tesmora::workspace::rooms
