// Module pages served from a workspace by the digest of an installed,
// re-verified interface version.
#include "workspace/module_pages/module_pages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "support/publisher_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "workspace/provider_store/provider_store.hpp"
#include "workspace/ui_modules/interface_module.hpp"
#include "workspace/workspace.hpp"

namespace tesmora::workspace {
namespace {

using tesmora::testing::CachedRelease;

// Installs one release for each of three modules, a store provider and the two built into the
// workspace, so that tests can mix the digest of one with the path of another.
class ModulePagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = *Workspace::open(dir_.path());
    // The provider has to be listed in the store before its interface module can be requested in
    // the next step.
    tesmora::testing::write_vexo_store(dir_.path(), {"notes-vexo"});
    auto notes = provider_store::provider_interface_module(ws_->provider_store(), "notes-vexo");
    ASSERT_THAT(notes, Succeeds());
    notes_ = tesmora::testing::install_active_release(**notes, "1.0.0");
    notes_folder_ = (*notes)->folder();
    tavrimeno_ = tesmora::testing::install_active_release(ws_->tavrimeno_module(), "2.0.0");
    pohoda_ = tesmora::testing::install_active_release(ws_->pohoda_module(), "3.0.0");
  }
  // Builds /module/digest/index.html without checking either part, so that it can also produce
  // paths that must be refused. Store providers appear with "app-" before their id.
  static std::string page(std::string_view module, std::string_view digest) {
    return "/" + std::string(module) + "/" + std::string(digest) + "/index.html";
  }

  tesmora::testing::TempDir dir_;
  std::shared_ptr<Workspace> ws_;
  CachedRelease notes_, tavrimeno_, pohoda_;
  std::filesystem::path notes_folder_;
};

// The digest must belong to the module named in the path; being installed for some other module is
// not enough.
TEST_F(ModulePagesTest, EachModuleServesItsInstalledVersionOnly) {
  for (const auto& [module, release] : {std::pair{"app-notes-vexo", &notes_}, std::pair{"tavrimeno", &tavrimeno_},
                                         std::pair{"pohoda", &pohoda_}}) {
    SCOPED_TRACE(module);
    auto served = serve_module_page(*ws_, page(module, release->sha256));
    ASSERT_THAT(served, Succeeds());
    EXPECT_EQ(*served, release->package);
  }

  struct Case {
    const char* why;
    std::string path;
    std::string code;
  };
  // The codes separate three situations: interface_update for a well-formed path whose digest is
  // not the installed one, app_not_installed for a provider that is not installed, and
  // interface_missing for a path of the wrong form. Upper-case digests and one-letter provider ids
  // count as wrong form.
  const std::vector<Case> cases = {
      {"another module's digest", page("tavrimeno", notes_.sha256), "interface_update"},
      {"no such version", page("app-notes-vexo", std::string(64, 'f')), "interface_update"},
      {"not installed", page("app-other-vexo", notes_.sha256), "app_not_installed"},
      {"upper-case digest", page("pohoda", std::string(64, 'F')), "interface_missing"},
      {"one-letter provider", page("app-n", notes_.sha256), "interface_missing"},
      {"trailing slash", page("pohoda", pohoda_.sha256) + "/", "interface_missing"},
      {"no leading slash", page("pohoda", pohoda_.sha256).substr(1), "interface_missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_THAT(serve_module_page(*ws_, c.path), FailsWith(c.code));
  }
  auto missing = serve_module_page(*ws_, "/x");
  ASSERT_THAT(missing, FailsWith("interface_missing"));
  EXPECT_EQ(missing.error().message, "Choose an installed provider interface.");
}

TEST_F(ModulePagesTest, APackageChangedInTheCacheIsNotServedAndAnUninstalledVexoStops) {
  std::string tampered = notes_.package;
  // Picks a replacement that differs from the present character, so the package really changes
  // while its length stays the same.
  tampered[10] = tampered[10] == 'x' ? 'y' : 'x';
  // The cached file keeps the digest of the original content as its name, so the change shows only
  // when the content is hashed again.
  tesmora::testing::write_file(notes_folder_ / (notes_.sha256 + ".html"), tampered);
  EXPECT_FALSE(serve_module_page(*ws_, page("app-notes-vexo", notes_.sha256)).has_value());

  // Lists another provider instead. The cached file is still the altered one, so the code shows
  // that the missing provider is noticed before the package is looked at.
  tesmora::testing::write_vexo_store(dir_.path(), {"other-vexo"});
  EXPECT_THAT(serve_module_page(*ws_, page("app-notes-vexo", notes_.sha256)), FailsWith("app_not_installed"));
}

}  // namespace
}  // namespace tesmora::workspace
