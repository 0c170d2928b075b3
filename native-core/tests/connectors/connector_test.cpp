/*
 * Checks the handle that create_connector returns for a built-in connector: which folders it makes
 * or refuses, the values it starts with, its two HTTP clients and the state its setters replace.
 * Tests go through the create helper, which takes the connectors folder and the data folder
 * separately, so that a test can tell which of the two was touched. Each works in its own
 * temporary folder and reads the result from the file system, the returned error or the getters of
 * the handle.
 */
#include "workspace/connectors/connector.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/http_client.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "support/test_connector.hpp"
#include "workspace/connectors/builtin_connectors.hpp"
#include "workspace/connectors/connector_steps.hpp"

namespace tesmora::workspace {
namespace {

namespace fs = std::filesystem;
using tesmora::testing::list_names;
using tesmora::testing::TempDir;

// Hands back the Result unopened, so that a test can expect either a handle or an error code.
Result<std::shared_ptr<Connector>> create(const BuiltinConnector& entry, const fs::path& connectors,
                                          const fs::path& data) {
  return create_connector(entry, {connectors, data, std::nullopt}, make_process_launcher(entry));
}

TEST(ConnectorHandle, CreatesMissingFoldersPrivateAndStartsEmpty) {
  TempDir dir;
  const auto connector = create(kPohodaConnector, dir / "a" / "connectors", dir / "data");
  ASSERT_THAT(connector, Succeeds());
  const auto& handle = **connector;
  EXPECT_EQ(handle.folder(), dir / "a" / "connectors" / "pohoda");
  // All three levels were missing, so each one has to be made private, not just the last.
  for (const auto& folder : {dir / "a", dir / "a" / "connectors", handle.folder()}) {
    SCOPED_TRACE(folder.string());
    struct stat info {};
    // lstat does not follow a link, so a link to a folder would fail the S_ISDIR test below.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
  // The data folder is the program's own: kept, neither tested nor made.
  EXPECT_EQ(handle.data_dir(), dir / "data");
  EXPECT_FALSE(fs::exists(dir / "data"));

  EXPECT_FALSE(handle.session().has_value());
  EXPECT_FALSE(handle.session_read_at().has_value());
  EXPECT_FALSE(handle.listing().has_value());
  EXPECT_TRUE(handle.reserved_folders().empty());
  EXPECT_FALSE(handle.updating());
  EXPECT_EQ(handle.drain_rounds(), 90u);
  EXPECT_EQ(handle.poll_interval(), std::chrono::milliseconds(500));
  EXPECT_EQ(handle.start_polls(), 40);
  EXPECT_EQ(handle.quit_checks(), 40);
  // Creation must leave the lock free. It is released again at once, so that the handle is not
  // destroyed with the lock held.
  EXPECT_TRUE((*connector)->operation_lock().try_lock());
  (*connector)->operation_lock().unlock();

  // path() only joins the name to the folder; asking for a version does not create it.
  EXPECT_EQ(handle.path("1.4.2"), handle.folder() / "1.4.2");
  EXPECT_FALSE(fs::exists(handle.path("1.4.2")));
}

TEST(ConnectorHandle, AnExistingFolderIsKeptWithItsContent) {
  TempDir dir;
  fs::create_directories(dir / "connectors" / "daze-ra-dudu" / "2.0.0");
  ASSERT_THAT(create(kDazeRaDuduConnector, dir / "connectors", dir / "data"), Succeeds());
  EXPECT_EQ(list_names(dir / "connectors" / "daze-ra-dudu"), std::vector<std::string>{"2.0.0"});
}

TEST(ConnectorHandle, RefusesALinkAsEitherFolderAndCreatesNothing) {
  struct Case {
    const char* why;
    const char* link;    // relative to the test folder
    const char* target;  // an empty folder the link points to
  };
  // The last row links to nothing: a test that follows the link would take the folder for a
  // missing one.
  const Case cases[] = {
      {"connectors folder", "connectors", "elsewhere"},
      {"connector folder", "connectors/pohoda", "elsewhere"},
      {"dangling connector folder", "connectors/pohoda", "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    fs::create_directories(dir / "connectors");
    fs::create_directory(dir / "elsewhere");
    // Only the first row finds something here, the empty connectors folder made above, which has
    // to give way to the link.
    if (fs::is_symlink(dir / c.link) || fs::exists(dir / c.link)) fs::remove(dir / c.link);
    fs::create_directory_symlink(dir / c.target, dir / c.link);
    const auto connector = create(kPohodaConnector, dir / "connectors", dir / "data");
    ASSERT_THAT(connector, FailsWith("connector_policy"));
    EXPECT_EQ(connector.error().message, "The connector folder must be a private local folder.");
    // Neither the target of the link nor the missing folder may change, so the refusal has to come
    // before any folder is made through the link.
    EXPECT_TRUE(list_names(dir / "elsewhere").empty());
    EXPECT_FALSE(fs::exists(dir / "missing"));
  }
}

TEST(ConnectorHandle, AFolderThatCannotBeMadeIsAnIoError) {
  TempDir dir;
  tesmora::testing::write_file(dir / "connectors", "a file, not a folder");
  EXPECT_THAT(create(kPohodaConnector, dir / "connectors", dir / "data"), FailsWith("io_error"));
}

TEST(ConnectorHandle, ClientsAllowHttpAndOnlyTheDownloadClientUsesAProxy) {
  TempDir dir;
  const auto connector = create(kFolderSyncConnector, dir / "connectors", dir / "data");
  ASSERT_THAT(connector, Succeeds());
  const auto& local = (*connector)->local_client().settings();
  const auto& download = (*connector)->download_client().settings();
  EXPECT_FALSE(local.https_only);
  EXPECT_TRUE(local.no_proxy);
  EXPECT_EQ(local.total_timeout, std::chrono::seconds(10));
  EXPECT_FALSE(download.https_only);
  EXPECT_FALSE(download.no_proxy);
  EXPECT_EQ(download.total_timeout, std::chrono::seconds(15));
  EXPECT_TRUE(local.user_agent.empty() && download.user_agent.empty());
  EXPECT_FALSE(local.cookies || download.cookies);
}

TEST(ConnectorHandle, SharedStateIsReplacedWhole) {
  TempDir dir;
  auto connector = *create(kPohodaConnector, dir / "connectors", dir / "data");
  connector->set_reserved_folders({"/a", "/b"});
  // An empty list clears the earlier one; a setter that appended would still hold /a and /b.
  connector->set_reserved_folders({});
  EXPECT_TRUE(connector->reserved_folders().empty());

  const ConnectorSession session{4242, std::string(64, 'a')};
  connector->set_session(session);
  const auto now = std::chrono::steady_clock::now();
  connector->set_session_read_at(now);
  EXPECT_EQ(connector->session(), session);
  EXPECT_EQ(connector->session_read_at(), now);
  // Clearing the session leaves its read time alone; the two values are set independently.
  connector->set_session(std::nullopt);
  EXPECT_FALSE(connector->session().has_value());
  EXPECT_EQ(connector->session_read_at(), now);

  // The exchange returns the value from before the call: false the first time, true the second.
  EXPECT_FALSE(connector->exchange_updating(true));
  EXPECT_TRUE(connector->updating());
  EXPECT_TRUE(connector->exchange_updating(false));
  EXPECT_FALSE(connector->updating());
}

}  // namespace
}  // namespace tesmora::workspace
