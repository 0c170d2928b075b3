/*
 * Packs the fake connector into signed releases, installs and opens them, and watches the
 * processes they start. A release goes from source files to ZIP entries to a manifest and its
 * envelope; installing runs the same unpacking code the workspace uses. Tests talk to the running
 * program through files in its data folder: knobs go in, the call log and the instance record come
 * out. Processes are found by scanning /proc, and process_gone decides for nearly all these
 * helpers whether a pid still counts as alive.
 */
#include "support/test_connector.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <signal.h>

#include <nlohmann/json.hpp>

#include "support/programs.hpp"
#include "support/temp_dir.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector.hpp"
#include "workspace/connectors/connector_steps.hpp"
#include "workspace/connectors/package_unpack.hpp"

namespace tesmora::testing {
namespace {

constexpr std::uint32_t kUnixExecutable = 0100755;
constexpr std::uint32_t kUnixRegular = 0100644;
constexpr std::uint8_t kOpsysUnix = 3;
const char* const kModules[] = {"tesmora_pohoda", "tesmora_folder_sync", "tesmora_sapi_sync"};

std::filesystem::path program_source() {
  return source_path("native-core/tests/fakes/connector_program");
}

bool is_runtime(const std::string& path) { return path.starts_with("runtime/"); }

}  // namespace

std::map<std::string, std::string> test_connector_files(std::string_view version) {
  const auto source = program_source();
  std::map<std::string, std::string> files;
  files["fake_connector.py"] = read_file(source / "fake_connector.py");
  files["release.json"] = nlohmann::json{{"version", version}}.dump();
  // One entry script serves all the modules; each gets its own copy as __main__.py, so that
  // "python -m <module>" can start it.
  const auto entry = read_file(source / "module_main.py");
  for (const char* module : kModules) {
    files[std::string(module) + "/__init__.py"] = "";
    files[std::string(module) + "/__main__.py"] = entry;
  }
  const auto shim = read_file(source / "runtime_shim.sh");
  files["runtime/python.exe"] = shim;
  files["runtime/pythonw.exe"] = shim;
  return files;
}

TestRelease build_test_connector_release(const workspace::BuiltinConnector& entry, std::string_view version,
                                         const TestSigningKey& key, const TestReleaseOptions& options) {
  auto files = test_connector_files(version);
  // Extra files come after the program's own, so one with the same path replaces the standard
  // file.
  for (const auto& [path, content] : options.extra_files) files[path] = content;
  std::vector<ZipEntry> entries;
  for (const auto& [path, content] : files) {
    // The upper 16 bits of a ZIP entry's external attributes hold the Unix mode: 0100755 is 0x81ED
    // and is stored as 0x81ED0000. The entry has to name Unix as its system for readers to take
    // them that way.
    entries.push_back({.name = path,
                       .content = content,
                       .opsys = kOpsysUnix,
                       .attributes = (is_runtime(path) ? kUnixExecutable : kUnixRegular) << 16});
  }
  TestRelease release;
  release.manifest = valid_manifest();
  release.manifest["connector"] = entry.id;
  release.manifest["version"] = version;
  release.manifest["url"] = std::string(entry.id) + "-" + std::string(version) + ".zip";
  release.manifest["data_version"] = options.data_version;
  // The fields above are set before packaging and the envelope is made last, because it signs the
  // manifest's text as it stands then. A test that changes the manifest later needs a new
  // envelope.
  release.package = build_package_from(file_list_json(files), entries, release.manifest);
  release.envelope = signed_envelope_json(release.manifest.dump(), key);
  return release;
}

void install_test_release(const std::filesystem::path& version_folder, const TestRelease& release) {
  // The manifest passes through its JSON text, so the unpacking gets it as the workspace's own
  // reader sees it. The envelope plays no part here.
  auto manifest = workspace::ConnectorManifest::deserialize(release.manifest.dump());
  if (!manifest) throw std::runtime_error("test release manifest does not read");
  auto unpacked = workspace::unpack_connector_release(version_folder, release.package, *manifest);
  if (!unpacked) throw std::runtime_error("test release does not unpack: " + unpacked.error().code);
}

std::shared_ptr<workspace::Connector> make_test_connector(const workspace::BuiltinConnector& entry,
                                                          const std::filesystem::path& root,
                                                          std::shared_ptr<workspace::ConnectorLauncher> launcher) {
  if (!launcher) launcher = workspace::make_process_launcher(entry);
  auto handle = workspace::create_connector(
      entry, {root / "connectors", root / "data" / std::string(entry.id), std::nullopt}, std::move(launcher));
  if (!handle) throw std::runtime_error("test connector handle: " + handle.error().code);
  return std::move(*handle);
}

nlohmann::ordered_json builtin_listing_json(const workspace::BuiltinConnector& entry, const TestSigningKey& key) {
  auto listing = listing_json(key, "https://feeds.example/" + std::string(entry.id) + "/latest.json");
  listing["id"] = entry.id;
  listing["name"] = entry.title;
  // Starting from an empty array drops whatever listing_json put there and gives an entry without
  // permissions [] and not null.
  listing["permissions"] = nlohmann::ordered_json::array();
  for (auto permission : entry.permissions) listing["permissions"].push_back(permission);
  return listing;
}

nlohmann::ordered_json policy_json(const std::vector<nlohmann::ordered_json>& listings, int schema) {
  return {{"schema", schema}, {"connectors", listings}};
}


void write_knobs(const std::filesystem::path& data_dir, const nlohmann::json& knobs,
                 std::optional<std::string_view> version) {
  std::filesystem::create_directories(data_dir);
  const auto name = version ? "knobs-" + std::string(*version) + ".json" : std::string("knobs.json");
  write_file(data_dir / name, knobs.dump());
}

std::vector<nlohmann::json> read_call_log(const std::filesystem::path& data_dir) {
  std::vector<nlohmann::json> calls;
  std::ifstream in(data_dir / "calls.jsonl");
  // A missing log fails the first getline and gives an empty list, while a line that is not valid
  // JSON throws.
  for (std::string line; std::getline(in, line);) calls.push_back(nlohmann::json::parse(line));
  return calls;
}

// Looks at least once, even with a `wait_ms` of 0. A missing or half-written record parses to a
// discarded value, which is no object, so the loop simply tries again. A record left by a dead
// process is passed over too, and one without a "pid" reads as 0, which process_gone reports as
// gone.
nlohmann::json wait_for_instance(const std::filesystem::path& data_dir, int wait_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  do {
    std::ifstream in(data_dir / "instance.json");
    std::stringstream text;
    text << in.rdbuf();
    auto record = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (record.is_object() && record.contains("port") && !process_gone(record.value("pid", 0L))) return record;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return nullptr;
}

bool process_gone(long pid) {
  if (pid <= 0) return true;
  const std::string stat = read_proc_text("/proc/" + std::to_string(pid) + "/stat");
  // The program name in the stat line stands in parentheses and may itself hold spaces and
  // parentheses, so the last ')' is the one that ends it. In "42 (a) b) S 1" that is index 8, and
  // the state letter S is at 10.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  const char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

void stop_test_instance(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / "instance.json");
  std::stringstream text;
  text << in.rdbuf();
  const auto record = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!record.is_object()) return;
  const long pid = record.value("pid", 0L);
  // The pid must be positive before it reaches kill(): 0 and negative values address whole process
  // groups.
  if (pid <= 0 || process_gone(pid)) return;
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // kill() returns before the process has ended, so its end is polled for. A zombie already counts
  // as gone, which matters when its parent has not reaped it yet.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!process_gone(pid) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<long> test_connector_processes(const std::filesystem::path& data_dir) {
  const auto marker = data_dir.string();
  std::vector<long> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    // Only the all-digit names in /proc are processes, and the check also keeps std::stol below
    // from throwing on names like "self".
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = read_proc_text(it->path() / "cmdline");
    // Every argument ends in a NUL: the folder must be one whole argument.
    const std::string nul(1, '\0');
    // The NUL put in front lets the first argument match like the others. With the folder
    // "/tmp/a", an argument "/tmp/a" matches, but "/tmp/ab" and "/tmp/a/x" do not.
    if ((nul + cmdline).find(nul + marker + nul) == std::string::npos) continue;
    const long pid = std::stol(name);
    if (!process_gone(pid)) found.push_back(pid);
  }
  return found;
}

std::vector<long> test_connector_keepers(const std::filesystem::path& connector_folder) {
  // The closing slash asks for a path inside the folder: "/c/one/" is found in "/c/one/unit" but
  // not in "/c/one2/unit".
  const auto marker = connector_folder.string() + "/";
  std::vector<long> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The kernel ends comm with a newline and cuts names to 15 characters; this name has 14 and so
    // appears whole.
    if (read_proc_text(it->path() / "comm") != "tesmora-keeper\n") continue;
    if (read_proc_text(it->path() / "cmdline").find(marker) == std::string::npos) continue;
    const long pid = std::stol(name);
    if (!process_gone(pid)) found.push_back(pid);
  }
  return found;
}

bool wait_for_no_test_connector_processes(const std::filesystem::path& data_dir, int wait_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (!test_connector_processes(data_dir).empty()) {
    // The deadline is checked only after a scan that found something, so a last scan that finds
    // none still returns true.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// One pass may not be enough, since a process can fork after the scan that found it. Each round
// scans afresh and then gives the killed processes 50 ms to go, so the sleeps add up to at most
// 250 ms.
void kill_test_connector_processes(const std::filesystem::path& data_dir) {
  for (int round = 0; round < 5; ++round) {
    const auto found = test_connector_processes(data_dir);
    if (found.empty()) return;
    for (const long pid : found) ::kill(static_cast<pid_t>(pid), SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::vector<std::pair<long, char>> child_processes(long parent) {
  std::vector<std::pair<long, char>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_proc_text(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After the name come the state letter and the parent's pid: "42 (sh) S 7" leaves "S 7", a
    // sleeping child of 7. Zombies are listed as well, so a test can see children that were not
    // reaped.
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) children.emplace_back(std::stol(name), state);
  }
  return children;
}

}  // namespace tesmora::testing
