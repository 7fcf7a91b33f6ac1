// The credential store on Linux: the Secret Service over the session bus, through libsecret's
// synchronous calls (the callers run them on the blocking pool). One item per entry in the
// default collection, found by the attributes "service" (the application identifier) and
// "account" (the entry name); the secret is the value as UTF-8 text.
#include "platform/credential_store.hpp"

#include <memory>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <glib.h>
#include <libsecret/secret.h>

namespace platform {
namespace {

using Kind = CredentialError::Kind;

// Items are matched by their two attributes only, so the schema's name may change without
// losing what an earlier build stored.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.selvane.corvantis.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &s;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

constexpr std::string_view kUnreachable = "Couldn't access platform secure storage: ";
constexpr std::string_view kFailure = "Platform secure storage failure: ";
constexpr std::string_view kNotText = "Data is not UTF-8 encoded";

CredentialError make_error(Kind kind, std::string_view detail) {
  std::string text(kind == Kind::other ? kFailure : kUnreachable);
  text += detail;
  return {kind, std::move(text)};
}

bool names_missing_service(const GError* e) {
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
      default:
        return false;
    }
  }
  // The bus connection itself went away.
  return e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CLOSED;
}

CredentialError from_gerror(ErrorPtr error) {
  if (!error) return make_error(Kind::other, "the store gave no reason");
  GError* e = error.get();
  if (g_dbus_error_is_remote_error(e)) g_dbus_error_strip_remote_error(e);
  std::string_view message = e->message ? e->message : "the store gave no reason";
  if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) return make_error(Kind::locked, message);
  if (names_missing_service(e)) return make_error(Kind::no_service, message);
  return make_error(Kind::other, message);
}

// The Secret Service on the session bus with a session for moving secrets opened. No bus at
// all (none running, none configured) counts as no service.
std::expected<ServicePtr, CredentialError> open_service() {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  if (!bus) {
    ErrorPtr error(raw);
    return std::unexpected(make_error(Kind::no_service, error && error->message ? error->message : "no session bus"));
  }
  g_object_unref(bus);
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  if (!service) {
    // A name that nobody provides or can be started for reads as no service.
    return std::unexpected(from_gerror(ErrorPtr(raw)));
  }
  return ServicePtr(service);
}

// The attributes of one entry; the table borrows the two texts, which outlive it.
TablePtr attributes(const std::string& service, const std::string& account) {
  TablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return table;
}

bool is_text(const char* data, std::size_t size) {
  return size == 0 || g_utf8_validate(data, static_cast<gssize>(size), nullptr);
}

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::string service) : service_(std::move(service)) {}

  std::expected<std::optional<std::string>, CredentialError> get(std::string_view entry) const override {
    auto service = open_service();
    if (!service) return std::unexpected(std::move(service.error()));
    const std::string account(entry);
    auto attrs = attributes(service_, account);
    GError* raw = nullptr;
    // Unlocking may put up the keyring's prompt; this call waits for the answer.
    ItemList items(secret_service_search_sync(
        service->get(), schema(), attrs.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &raw));
    if (raw) return std::unexpected(from_gerror(ErrorPtr(raw)));
    if (!items) return std::optional<std::string>();
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) {
      return std::unexpected(make_error(Kind::locked, "the keyring that holds the entry is locked"));
    }
    ValuePtr value(secret_item_get_secret(item));
    if (!value) return std::unexpected(make_error(Kind::other, "the stored secret could not be loaded"));
    gsize size = 0;
    const gchar* data = secret_value_get(value.get(), &size);
    if (!is_text(data, size)) return std::unexpected(CredentialError{Kind::other, std::string(kNotText)});
    return std::optional<std::string>(std::string(data, size));
  }

  std::expected<void, CredentialError> set(std::string_view entry, std::string_view value) const override {
    if (!is_text(value.data(), value.size()))
      return std::unexpected(CredentialError{Kind::other, std::string(kNotText)});
    auto service = open_service();
    if (!service) return std::unexpected(std::move(service.error()));
    const std::string account(entry);
    auto attrs = attributes(service_, account);
    ValuePtr secret(
        secret_value_new(value.empty() ? "" : value.data(), static_cast<gssize>(value.size()), "text/plain"));
    const std::string label = account + " (" + service_ + ")";
    GError* raw = nullptr;
    // Replaces an item with the same attributes in the default collection; a locked
    // collection is unlocked first, which may prompt.
    if (!secret_service_store_sync(service->get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   secret.get(), nullptr, &raw)) {
      return std::unexpected(from_gerror(ErrorPtr(raw)));
    }
    return {};
  }

  std::expected<void, CredentialError> erase(std::string_view entry) const override {
    auto service = open_service();
    if (!service) return std::unexpected(std::move(service.error()));
    const std::string account(entry);
    auto attrs = attributes(service_, account);
    GError* raw = nullptr;
    // Every matching item, locked ones included: an item left behind in a locked keyring
    // would sign the student back in at the next start.
    ItemList items(secret_service_search_sync(service->get(), schema(), attrs.get(), SECRET_SEARCH_ALL, nullptr, &raw));
    if (raw) return std::unexpected(from_gerror(ErrorPtr(raw)));

    GList* locked = nullptr;
    for (GList* l = items.get(); l; l = l->next) {
      if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) locked = g_list_prepend(locked, l->data);
    }
    if (locked) {
      GList* unlocked = nullptr;
      secret_service_unlock_sync(service->get(), locked, nullptr, &unlocked, &raw);
      const bool all_unlocked = !raw && g_list_length(unlocked) == g_list_length(locked);
      g_list_free_full(unlocked, g_object_unref);
      g_list_free(locked);
      if (raw) return std::unexpected(from_gerror(ErrorPtr(raw)));
      if (!all_unlocked) return std::unexpected(make_error(Kind::locked, "the keyring that holds the entry is locked"));
    }

    std::optional<CredentialError> first_failure;
    for (GList* l = items.get(); l; l = l->next) {
      if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &raw)) {
        auto failure = from_gerror(ErrorPtr(raw));
        raw = nullptr;
        if (!first_failure) first_failure = std::move(failure);
      }
    }
    if (first_failure) return std::unexpected(std::move(*first_failure));
    return {};
  }

 private:
  std::string service_;
};

}  // namespace

std::shared_ptr<const CredentialStore> make_credential_store(std::string service) {
  return std::make_shared<SecretServiceStore>(std::move(service));
}

}  // namespace platform
