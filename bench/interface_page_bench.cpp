// Handing out a cached interface page: read_installed_interface_page of an
// 8 MiB package (state read, envelope verified twice, package read whole,
// hashed and checked as UTF-8) against reading the same file and hashing it
// with sha256_hex, in the same run (read_file_prefix, and a read sized up
// front). The interesting figure is the ratio of the times (target: at most
// 1.3).
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "platform/files.hpp"
#include "workspace/ui_modules/interface_module.hpp"
#include "workspace/ui_modules/interface_store.hpp"

namespace {

namespace fs = std::filesystem;
namespace ui = tesmora::workspace::ui_modules;

constexpr std::size_t kPackageBytes = 8u << 20;

// Any fixed 32-byte seed: the bench signs its own release.
const std::string kSeed(32, '\x2a');

std::string sign(std::string_view message, std::string* public_key) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(kSeed.data()),
                                   kSeed.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  std::size_t key_length = 32;
  public_key->assign(32, '\0');
  if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_key->data()), &key_length) != 1) {
    throw std::runtime_error("signing failed");
  }
  return signature;
}

// An HTML page of `bytes` bytes, mostly ASCII with some accented text.
std::string page(std::size_t bytes) {
  std::string text = "<!doctype html><html><body>";
  const std::string line = "<p>Fattura n. 42 \u2013 import\u00e8 ok</p>\n";
  while (text.size() + line.size() + 15 < bytes) text += line;
  text += "</body></html>";
  text.resize(bytes, ' ');
  return text;
}

struct Fixture {
  fs::path folder;
  std::shared_ptr<ui::InterfaceModule> module;
  std::string digest;
  fs::path package_file;

  Fixture() {
    folder = fs::temp_directory_path() / ("tesmora-interface-bench-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    module = *ui::open_interface_module(folder, "pohoda", 3);
    const std::string package = page(kPackageBytes);
    digest = tesmora::sha256_hex(package);
    package_file = folder / (digest + ".html");
    std::ofstream(package_file, std::ios::binary) << package;

    const nlohmann::ordered_json manifest = {
        {"schema", 1}, {"module", "pohoda"}, {"version", "1.0.1"},    {"host_api", 3},
        {"url", "p.html"}, {"sha256", digest}, {"size", package.size()}, {"notes", "bench"},
    };
    const std::string payload = manifest.dump();
    std::string public_key;
    const std::string signature = sign(payload, &public_key);
    ui::InterfaceModuleState state;
    state.trust = ui::Trust{"https://publisher.example/feed.json", tesmora::base64_encode(public_key)};
    state.active = tesmora::workspace::SignedEnvelope{tesmora::base64_encode(payload), tesmora::base64_encode(signature)};
    auto held = ui::lock_interface_module(*module);
    if (!held || !ui::write_interface_state(*held, *module, state, "opened")) throw std::runtime_error("setup failed");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_InstalledInterfacePage(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto page = ui::read_installed_interface_page(*f.module, f.digest);
    if (!page || page->size() != kPackageBytes) state.SkipWithError("page refused");
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

void BM_ReadFileAndHash(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto read = tesmora::platform::read_file_prefix(f.package_file, kPackageBytes + 1);
    auto digest = tesmora::sha256_hex(read.bytes);
    if (digest != f.digest) state.SkipWithError("digest differs");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

// The same with the read sized up front (the page path knows the size from
// the manifest), so the comparison does not hinge on how a buffer grows.
void BM_ReadPresizedAndHash(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    std::string bytes(kPackageBytes, '\0');
    std::ifstream in(f.package_file, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    auto digest = tesmora::sha256_hex(bytes);
    if (digest != f.digest) state.SkipWithError("digest differs");
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}

BENCHMARK(BM_InstalledInterfacePage)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadFileAndHash)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadPresizedAndHash)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
