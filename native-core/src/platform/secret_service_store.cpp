// The credential store on the Secret Service (libsecret). This is the only
// file that includes libsecret.
//
// Layout: one schema, "cz.tesmora.desktop.Credential", with the string
// attributes `service` and `account`; the item's secret is the value's bytes
// with the content type "application/octet-stream". Items live in the
// collection behind the "default" alias.
//
// Why the lower-level calls: libsecret's password functions
// (secret_password_*) may pick a file backend instead of the Secret Service,
// and its lookup and store functions unlock a locked collection by showing a
// password prompt and waiting for the user. Neither is acceptable here: a
// credential never goes to a file, and a locked store is an error the caller
// shows. So every operation:
//   1. opens its own Secret Service proxy and session on the session bus;
//   2. finds the default collection and refuses when it is missing or locked;
//   3. searches only that collection, and reads, replaces or deletes items
//      there without ever asking for an unlock.
// Between the check in step 2 and step 3 the user could lock the collection;
// the Secret Service would then answer with a prompt, and the deadline below
// ends the operation instead of letting it wait.
#include "platform/credential_store.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <libsecret/secret.h>

namespace tesmora::platform {

namespace {

constexpr const char* kValueContentType = "application/octet-stream";

// The one schema, defined once.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "cz.tesmora.desktop.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;  // the rest stays zero: the list ends at the third attribute
  }();
  return &schema;
}

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ItemListDeleter {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListDeleter>;

struct SecretValueUnref {
  void operator()(SecretValue* value) const {
    if (value) secret_value_unref(value);
  }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Collects a GError only to drop it: the cause of a failure is never kept.
class DroppedError {
 public:
  DroppedError() = default;
  DroppedError(const DroppedError&) = delete;
  DroppedError& operator=(const DroppedError&) = delete;
  ~DroppedError() { g_clear_error(&error_); }
  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  bool set() const { return error_ != nullptr; }

 private:
  GError* error_ = nullptr;
};

// Cancels its GCancellable when the operation has not finished within the
// limit. libsecret's synchronous calls run their own main loop and give up
// when the cancellable fires, which may happen from this other thread.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
    watcher_ = std::thread([this, limit] {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, limit, [this] { return finished_; }))
        g_cancellable_cancel(cancellable_.get());
    });
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() {
    {
      std::lock_guard lock(mu_);
      finished_ = true;
    }
    cv_.notify_one();
    watcher_.join();
  }
  GCancellable* cancellable() const { return cancellable_.get(); }

 private:
  GObjectPtr<GCancellable> cancellable_;
  std::mutex mu_;  // guards finished_
  std::condition_variable cv_;
  bool finished_ = false;
  std::thread watcher_;
};

// D-Bus strings must be UTF-8 without NUL bytes; anything else is a name the
// store does not accept.
bool acceptable_attribute(std::string_view text) {
  return text.find('\0') == std::string_view::npos &&
         g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// The attribute table of one entry; it points into the object's own copies
// of the two names.
class EntryAttributes {
 public:
  EntryAttributes(std::string_view service, std::string_view account)
      : service_(service), account_(account), table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table_, const_cast<char*>("service"), service_.data());
    g_hash_table_insert(table_, const_cast<char*>("account"), account_.data());
  }
  EntryAttributes(const EntryAttributes&) = delete;
  EntryAttributes& operator=(const EntryAttributes&) = delete;
  ~EntryAttributes() { g_hash_table_unref(table_); }
  GHashTable* table() const { return table_; }
  std::string label() const { return service_ + " " + account_; }

 private:
  std::string service_;
  std::string account_;
  GHashTable* table_;
};

// One operation's connection: a Secret Service proxy of its own with an open
// session, and the unlocked default collection.
class Connection {
 public:
  // Empty when any step fails; see the file comment for the steps.
  static std::unique_ptr<Connection> open(GCancellable* cancellable) {
    auto self = std::unique_ptr<Connection>(new Connection());
    DroppedError error;
    // A proxy of our own rather than libsecret's shared one, so a Secret
    // Service that was restarted since the last operation is found afresh.
    self->service_.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                  cancellable, error.out()));
    if (!self->service_ || error.set()) return nullptr;

    // No default collection: libsecret would create one, which prompts for a
    // password. Refuse instead.
    self->collection_.reset(secret_collection_for_alias_sync(
        self->service_.get(), "default", SECRET_COLLECTION_NONE, cancellable, error.out()));
    if (!self->collection_ || error.set()) return nullptr;
    if (secret_collection_get_locked(self->collection_.get())) return nullptr;
    return self;
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Every item of the entry in the default collection; empty on failure.
  std::optional<ItemList> find(const EntryAttributes& attributes, GCancellable* cancellable) {
    DroppedError error;
    ItemList items(secret_collection_search_sync(collection_.get(), credential_schema(),
                                                 attributes.table(), SECRET_SEARCH_ALL,
                                                 cancellable, error.out()));
    if (error.set()) return std::nullopt;
    return items;
  }

  SecretCollection* collection() const { return collection_.get(); }

 private:
  Connection() = default;
  GObjectPtr<SecretService> service_;
  GObjectPtr<SecretCollection> collection_;  // released before service_
};

// Runs `work` for one entry on a connection of its own, under the deadline
// of one credential-store operation: work(connection, attributes, cancellable).
template <class Work>
auto with_entry(std::string_view service, std::string_view account, Work&& work)
    -> decltype(work(std::declval<Connection&>(), std::declval<const EntryAttributes&>(),
                     static_cast<GCancellable*>(nullptr))) {
  if (!acceptable_attribute(service) || !acceptable_attribute(account)) return fail(credential_store_error());
  Deadline deadline(kCredentialStoreTimeout);
  auto connection = Connection::open(deadline.cancellable());
  if (!connection) return fail(credential_store_error());
  const EntryAttributes attributes(service, account);
  return work(*connection, attributes, deadline.cancellable());
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<SecretString>> load(std::string_view service, std::string_view account) override {
    return with_entry(service, account,
                      [](Connection& connection, const EntryAttributes& attributes,
                         GCancellable* cancellable) -> Result<std::optional<SecretString>> {
                        auto items = connection.find(attributes, cancellable);
                        if (!items) return fail(credential_store_error());
                        if (!*items) return std::optional<SecretString>();

                        // Replacing writes keep one item per entry; should there be more, the
                        // first the Secret Service lists is the answer.
                        auto* item = static_cast<SecretItem*>(items->get()->data);
                        if (secret_item_get_locked(item)) return fail(credential_store_error());
                        DroppedError error;
                        if (!secret_item_load_secret_sync(item, cancellable, error.out()))
                          return fail(credential_store_error());
                        SecretValuePtr value(secret_item_get_secret(item));
                        if (!value) return fail(credential_store_error());
                        gsize length = 0;
                        const gchar* bytes = secret_value_get(value.get(), &length);
                        return std::optional<SecretString>(SecretString(std::string_view(bytes, length)));
                      });
  }

  Result<void> save(std::string_view service, std::string_view account, std::string_view value) override {
    return with_entry(service, account,
                      [value](Connection& connection, const EntryAttributes& attributes,
                              GCancellable* cancellable) -> Result<void> {
                        // secret_value_new copies the bytes into libsecret's non-pageable
                        // memory, which it wipes when the value is released.
                        SecretValuePtr secret(
                            secret_value_new(value.data(), static_cast<gssize>(value.size()), kValueContentType));
                        DroppedError error;
                        GObjectPtr<SecretItem> item(secret_item_create_sync(
                            connection.collection(), credential_schema(), attributes.table(),
                            attributes.label().c_str(), secret.get(), SECRET_ITEM_CREATE_REPLACE, cancellable,
                            error.out()));
                        if (!item || error.set()) return fail(credential_store_error());
                        return {};
                      });
  }

  Result<void> remove(std::string_view service, std::string_view account) override {
    return with_entry(service, account,
                      [](Connection& connection, const EntryAttributes& attributes,
                         GCancellable* cancellable) -> Result<void> {
                        auto items = connection.find(attributes, cancellable);
                        if (!items) return fail(credential_store_error());
                        for (GList* node = items->get(); node; node = node->next) {
                          DroppedError error;
                          if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), cancellable,
                                                       error.out()))
                            return fail(credential_store_error());
                        }
                        return {};
                      });
  }
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() {
  return std::make_shared<SecretServiceStore>();
}

}  // namespace tesmora::platform
