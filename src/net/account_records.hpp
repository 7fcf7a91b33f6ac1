#pragma once

// The sign-in, account and host answers the pages get, and the service target they hand in.
// Every answer is written compact by the command bridge; only `Target` is ever read.
//
// `OlympiadEntry`, `ClockOffset` and `Target` are the service client's own types
// (net/session_state.hpp, net/net.hpp, net/hosts.hpp); their JSON forms are declared here,
// so a command that answers with one of them, or takes a `Target`, includes this header.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "net/hosts.hpp"
#include "net/net.hpp"
#include "net/session_state.hpp"
#include "shell/shell_commands.hpp"
#include "shell/type_text.hpp"

namespace net {

// The sign-in state of this computer.
struct SessionStatus {
  bool signed_in = false;
  std::optional<std::string> svo_user_id;    // the main session's account id
  std::optional<std::string> brand;          // of the entered olympiad
  std::optional<std::string> organization;   // of the entered olympiad
  std::optional<std::string> last_olympiad;  // as kept in device.json
  std::optional<nlohmann::json> profile;     // the access token's claims, as they came
  bool unpersisted = false;                  // the credential store would not keep the token
  bool has_stored_credential = false;
  friend bool operator==(const SessionStatus&, const SessionStatus&) = default;
};

constexpr auto json_fields(core::json::tag<SessionStatus>) {
  using namespace core::json;
  return fields<SessionStatus>(
      "SessionStatus",                                  //
      required("signedIn", &SessionStatus::signed_in),  //
      optional("svoUserId", &SessionStatus::svo_user_id), optional("brand", &SessionStatus::brand),
      optional("organization", &SessionStatus::organization), optional("lastOlympiad", &SessionStatus::last_olympiad),
      optional("profile", &SessionStatus::profile), required("unpersisted", &SessionStatus::unpersisted),
      required("hasStoredCredential", &SessionStatus::has_stored_credential));
}

// The answer of `sign_in`: the session status, and the sign-in service's `accountDeletion`
// object when its answer held one (the key is left out otherwise).
struct SignInReply {
  SessionStatus status;
  std::optional<nlohmann::json> account_deletion;
};

// The `accountDeletion` of a sign-in service answer: kept only when it is an object.
std::optional<nlohmann::json> account_deletion_of(const nlohmann::json& answer);

// The results of a provider sign-in (`google_sign_in`, `apple_sign_in`), tagged by `status`.
namespace sign_in {

struct SignedIn {
  SessionStatus session;
  std::vector<std::string> notices;
  std::optional<nlohmann::json> account_deletion;
};

struct Register {
  std::string provider;
  std::string email;
  bool is_private_email = false;
  bool email_required = false;
  std::string first_name;
  std::string last_name;
  std::string name_source;
  std::string token;
  std::string organization;
  std::optional<std::string> link_token;
  std::optional<std::string> link_expires_at;
};

struct ExistingAccount {
  std::string provider;
  std::string reason;
  std::string email;
  std::string organization;
  std::vector<std::string> sign_in_options;
  std::optional<std::string> link_token;
  std::optional<std::string> link_expires_at;
};

struct Link {
  std::string provider;
  std::string email;
  bool is_private_email = false;
  std::optional<std::string> link_token;
  std::optional<std::string> link_expires_at;
};

// Credentials for the deletion request only: Apple gives ticket and verifier, Google the id token.
struct Reauth {
  std::optional<std::string> ticket;
  std::optional<std::string> code_verifier;
  std::optional<std::string> id_token;
};

struct Cancelled {};

constexpr auto json_fields(core::json::tag<SignedIn>) {
  using namespace core::json;
  return fields<SignedIn>("SignedIn", required("session", &SignedIn::session), required("notices", &SignedIn::notices),
                          optional("accountDeletion", &SignedIn::account_deletion).left_out_when_none());
}
constexpr auto json_fields(core::json::tag<Register>) {
  using namespace core::json;
  return fields<Register>("Register", required("provider", &Register::provider), required("email", &Register::email),
                          required("isPrivateEmail", &Register::is_private_email),
                          required("emailRequired", &Register::email_required),
                          required("firstName", &Register::first_name), required("lastName", &Register::last_name),
                          required("nameSource", &Register::name_source), required("token", &Register::token),
                          required("organization", &Register::organization),
                          optional("linkToken", &Register::link_token).left_out_when_none(),
                          optional("linkExpiresAt", &Register::link_expires_at).left_out_when_none());
}
constexpr auto json_fields(core::json::tag<ExistingAccount>) {
  using namespace core::json;
  return fields<ExistingAccount>(
      "ExistingAccount", required("provider", &ExistingAccount::provider), required("reason", &ExistingAccount::reason),
      required("email", &ExistingAccount::email), required("organization", &ExistingAccount::organization),
      required("signInOptions", &ExistingAccount::sign_in_options),
      optional("linkToken", &ExistingAccount::link_token).left_out_when_none(),
      optional("linkExpiresAt", &ExistingAccount::link_expires_at).left_out_when_none());
}
constexpr auto json_fields(core::json::tag<Link>) {
  using namespace core::json;
  return fields<Link>("Link", required("provider", &Link::provider), required("email", &Link::email),
                      required("isPrivateEmail", &Link::is_private_email),
                      optional("linkToken", &Link::link_token).left_out_when_none(),
                      optional("linkExpiresAt", &Link::link_expires_at).left_out_when_none());
}
constexpr auto json_fields(core::json::tag<Reauth>) {
  using namespace core::json;
  return fields<Reauth>("Reauth", optional("ticket", &Reauth::ticket).left_out_when_none(),
                        optional("codeVerifier", &Reauth::code_verifier).left_out_when_none(),
                        optional("idToken", &Reauth::id_token).left_out_when_none());
}
constexpr auto json_fields(core::json::tag<Cancelled>) { return core::json::fields<Cancelled>("Cancelled"); }

}  // namespace sign_in

struct SignInResult : std::variant<sign_in::SignedIn, sign_in::Register, sign_in::ExistingAccount, sign_in::Link,
                                   sign_in::Reauth, sign_in::Cancelled> {
  using variant::variant;
};

constexpr auto json_tags(core::json::tag<SignInResult>) {
  return core::json::tags<SignInResult>("SignInResult", "status", "signedIn", "register", "existingAccount", "link",
                                        "reauth", "cancelled");
}

constexpr auto json_fields(core::json::tag<OlympiadEntry>) {
  using namespace core::json;
  return fields<OlympiadEntry>("OlympiadEntry", required("organization", &OlympiadEntry::organization),
                               optional("brand", &OlympiadEntry::brand), optional("name", &OlympiadEntry::name));
}

constexpr auto json_fields(core::json::tag<ClockOffset>) {
  using namespace core::json;
  return fields<ClockOffset>("ClockOffset", required("offsetMs", &ClockOffset::offset_ms),
                             required("synced", &ClockOffset::synced));
}

// The answer of `host`, the shell's own record.
using HostInfo = shell::HostInfo;

// What this computer still holds for an account being deleted (`account_deletion_local`).
struct LocalDeletionReport {
  std::vector<std::string> own_applications;
  std::vector<std::string> account_applications;
  std::uint64_t pending_stretches = 0;
  std::uint64_t pending_parts = 0;
  std::uint64_t stranded_stretches = 0;
  bool finishing = false;
  std::vector<std::string> unchecked;
};

constexpr auto json_fields(core::json::tag<LocalDeletionReport>) {
  using namespace core::json;
  using R = LocalDeletionReport;
  return fields<R>("LocalDeletionReport", required("ownApplications", &R::own_applications),
                   required("accountApplications", &R::account_applications),
                   required("pendingStretches", &R::pending_stretches), required("pendingParts", &R::pending_parts),
                   required("strandedStretches", &R::stranded_stretches), required("finishing", &R::finishing),
                   required("unchecked", &R::unchecked));
}

// What `account_deletion_forget_local` removed.
struct ForgetLocalReport {
  std::uint64_t recordings = 0;
  std::uint64_t drafts = 0;
  bool recordings_kept = false;
  bool refused = false;
};

constexpr auto json_fields(core::json::tag<ForgetLocalReport>) {
  using namespace core::json;
  using R = ForgetLocalReport;
  return fields<R>("ForgetLocalReport", required("recordings", &R::recordings), required("drafts", &R::drafts),
                   required("recordingsKept", &R::recordings_kept), required("refused", &R::refused));
}

constexpr auto json_names(core::json::tag<Target>) { return core::json::names<Target>("svo", "tenant", "gf"); }

}  // namespace net

// The sign-in reply shares one object between the session status and `accountDeletion`.
template <>
struct core::json::Codec<net::SignInReply> {
  static void write(Writer& w, const net::SignInReply& v) {
    w.begin_object();
    Codec<net::SessionStatus>::write_fields(w, v.status);
    if (v.account_deletion) {
      w.key("accountDeletion");
      w.value(*v.account_deletion);
    }
    w.end_object();
  }
};

// The pages see the session status with `accountDeletion` beside its keys.
template <>
struct shell::TypeText<net::SignInReply> {
  static std::string text(TypeNames& names, Direction d) {
    auto [name, fresh] = names.name_for(&type_text_detail::key<net::SignInReply, Direction::answer>, "SignInReply");
    if (fresh) {
      names.declare(name, "export type " + name + " = " + type_text<net::SessionStatus>(names, d) +
                              " & { accountDeletion?: unknown };");
    }
    return name;
  }
};
