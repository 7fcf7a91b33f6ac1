/*
 * Builds the table through which page commands reach the service client and turns each answer into
 * a shell::Outcome. Client functions that take the shared Net itself are wrapped by answered or
 * answered_picture. Those given only a reference to it get a row function of their own, which
 * keeps Net alive until the work has ended. Either way a failure leaves through failure_outcome,
 * so the page gets the same error record and the log the same scope whichever route ran.
 */
#include "net/commands.hpp"

#include "core/registry.hpp"
#include "net/account_records.hpp"
#include "net/api_command.hpp"
#include "net/apple.hpp"
#include "net/auth.hpp"
#include "net/google.hpp"
#include "net/identity.hpp"
#include "net/images.hpp"
#include "net/net.hpp"
#include "net/olympiads.hpp"
#include "net/session_commands.hpp"
#include "net/sign_out.hpp"
#include "net/tenant.hpp"
#include "shell/log.hpp"

namespace net {

// For the command "api" the log scope is "invoke.api". An error without hidden detail logs nothing
// and only answers its record.
shell::Outcome failure_outcome(std::string_view command, const ApiError& error) {
  if (auto detail = error.hidden_detail()) shell::log_held("invoke." + std::string(command), *detail);
  return shell::Outcome::fail(error.to_json());
}

namespace {
// What a task row's work answers.
using RowWork = boost::asio::awaitable<shell::Outcome>;

// A service client answer as the page gets it: a service's JSON or a text as it is, a record
// in its declared form, a failure as the ApiError record.
shell::Outcome answer_of(nlohmann::json v) { return shell::Outcome::ok(std::move(v)); }
// For a std::string this exact match wins over both the conversion to JSON and the template below,
// so text is not treated as a record.
shell::Outcome answer_of(std::string v) { return shell::Outcome::ok(std::move(v)); }
template <typename T>
shell::Outcome answer_of(const T& v) {
  return shell::Outcome::record(v);
}
// Chosen over the overload below when the work answers std::expected, being the more specialised
// template. The command name is taken by value because the coroutine reads it only after the work
// has ended.
template <typename T>
RowWork to_outcome(std::string command, boost::asio::awaitable<std::expected<T, ApiError>> work) {
  auto r = co_await std::move(work);
  if (!r) co_return failure_outcome(command, r.error());
  co_return answer_of(std::move(*r));
}
// For work that has no error to report, such as a plain status: there is nothing to log, so the
// command name is dropped.
template <typename T>
RowWork to_outcome(std::string, boost::asio::awaitable<T> work) {
  co_return answer_of(co_await std::move(work));
}
// The work of a row that hands its decoded arguments (the shared Net first, held by the
// function's own frame) to a service client function.
template <typename F>
auto answered(F f) {
  // This lambda is no coroutine: it copies ctx.command and calls f at once, and the awaitable it
  // returns no longer needs ctx or the lambda itself.
  return [f](const shell::CommandContext& ctx, auto... a) { return to_outcome(ctx.command, f(std::move(a)...)); };
}
// A picture fetched for the page, as a data address: text the page uses as it comes.
template <typename F>
auto answered_picture(F f) {
  // Unlike the lambda in answered this one is a coroutine, so ctx and the captured f are reached
  // by reference when its body runs. Both must still exist then; the name is copied before the
  // first wait because a failure needs it afterwards.
  return [f](const shell::CommandContext& ctx, auto... a) -> RowWork {
    std::string command = ctx.command;
    auto r = co_await f(std::move(a)...);
    co_return r ? shell::Outcome::text(std::move(*r)) : failure_outcome(command, r.error());
  };
}
// `keep` holds the shared object the work refers to until the work has ended.
RowWork answer_api(std::string command, std::shared_ptr<void> keep, boost::asio::awaitable<ApiResult> work) {
  // keep sits in this coroutine's frame while the work is suspended, and is released only once the
  // result is in r, which no longer needs Net.
  auto r = co_await std::move(work);
  keep.reset();
  co_return r ? shell::Outcome::ok(std::move(*r)) : failure_outcome(command, r.error());
}
RowWork answer_sign_in(std::string command, std::shared_ptr<void> keep,
                       boost::asio::awaitable<std::expected<SignInResult, ApiError>> work) {
  auto r = co_await std::move(work);
  keep.reset();
  co_return r ? shell::Outcome::record(*r) : failure_outcome(command, r.error());
}
// Lets a row function that is no coroutine answer an error it already has, in the same awaitable
// form as real work.
RowWork answer_failure(std::string command, ApiError error) { co_return failure_outcome(command, error); }

// A coroutine itself, so its by-value n holds Net without a separate keep.
RowWork clock_offset_row(const shell::CommandContext&, std::shared_ptr<Net> n) {
  co_return shell::Outcome::ok_json(clock_offset_ms(*n).serialize());
}

RowWork google_sign_in_row(const shell::CommandContext& ctx, std::shared_ptr<Net> n, bool remember,
                           std::optional<std::string> intent, std::optional<std::string> nonce) {
  // Settings are checked before anything starts: without them the command fails here and
  // google_sign_in is never called.
  auto settings = GoogleSettings::from_build();
  if (!settings) return answer_failure(ctx.command, settings.error());
  GoogleSignInOptions options;
  options.google = std::move(*settings);
  // The work is made in its own statement before n is moved. In a single call the order of
  // arguments is unspecified, so n could already be empty when *n is read. Moving n afterwards
  // does no harm, as the work refers to the Net object and not to this pointer. The other row
  // functions that pass n on keep the same order.
  auto work = google_sign_in(*n, std::move(options), remember, std::move(intent), std::move(nonce));
  return answer_sign_in(ctx.command, std::move(n), std::move(work));
}

RowWork apple_sign_in_row(const shell::CommandContext& ctx, std::shared_ptr<Net> n, bool remember, std::string mode,
                          std::optional<std::string> challenge) {
  auto work = apple_sign_in(*n, AppleSignInOptions{}, remember, std::move(mode), std::move(challenge));
  return answer_sign_in(ctx.command, std::move(n), std::move(work));
}

RowWork auth_providers_row(const shell::CommandContext& ctx, std::shared_ptr<Net> n) {
  auto work = auth_providers(*n);
  return answer_api(ctx.command, std::move(n), std::move(work));
}

RowWork request_password_link_row(const shell::CommandContext& ctx, std::shared_ptr<Net> n, std::string email) {
  auto work = request_password_link(*n, std::move(email));
  return answer_api(ctx.command, std::move(n), std::move(work));
}

RowWork sign_in_methods_row(const shell::CommandContext& ctx, std::shared_ptr<Net> n) {
  auto work = sign_in_methods(*n);
  return answer_api(ctx.command, std::move(n), std::move(work));
}

RowWork remove_sign_in_method_row(const shell::CommandContext& ctx, std::shared_ptr<Net> n, std::string provider) {
  auto work = remove_sign_in_method(*n, std::move(provider));
  return answer_api(ctx.command, std::move(n), std::move(work));
}

RowWork link_identity_row(const shell::CommandContext& ctx, std::shared_ptr<Net> n, std::string provider,
                          std::string link_token, bool confirm) {
  // The PendingLink comes from core::object and not from an argument, so the page supplies only
  // the provider, the link token and the confirmation.
  auto work = link_identity(*n, std::move(provider), std::move(link_token), confirm, core::object<PendingLink>());
  return answer_api(ctx.command, std::move(n), std::move(work));
}
}  // namespace

// The descriptors after a row's function stand in the order of that function's parameters after
// the context, so reordering either side means reordering both. The quoted names are what the page
// sends, for example "linkToken" for link_token, and opt marks a value the page may leave out. The
// command name also becomes the log scope of its failures. Rows without answers declare no reply
// type; where one is declared, it has to follow the function's result when that changes.
std::vector<shell::CommandRow> command_rows(const shell::CommandServices&) {
  using shell::arg;
  using shell::at_once;
  using shell::CommandContext;
  using shell::opt;
  using shell::Outcome;
  using shell::shared;
  using shell::task;
  auto net_arg = [] { return shared<Net>("net"); };
  return {
      at_once("google_available", [](const CommandContext&) { return Outcome::ok(google_available()); })
          .answers<bool>(),
      task("clock_offset_ms", clock_offset_row, net_arg()).answers<ClockOffset>(),
      task("google_sign_in", google_sign_in_row, net_arg(), arg<bool>("remember"), opt<std::string>("intent"),
           opt<std::string>("nonce"))
          .answers<SignInResult>(),
      task("apple_sign_in", apple_sign_in_row, net_arg(), arg<bool>("remember"), arg<std::string>("mode"),
           opt<std::string>("challenge"))
          .answers<SignInResult>(),
      task("auth_providers", auth_providers_row, net_arg()),
      task("request_password_link", request_password_link_row, net_arg(), arg<std::string>("email")),
      task("sign_in_methods", sign_in_methods_row, net_arg()),
      task("remove_sign_in_method", remove_sign_in_method_row, net_arg(), arg<std::string>("provider")),
      task("link_identity", link_identity_row, net_arg(), arg<std::string>("provider"), arg<std::string>("linkToken"),
           arg<bool>("confirm")),
      task("api", answered(api), net_arg(), arg<Target>("target"), arg<std::string>("method"), arg<std::string>("path"),
           opt<nlohmann::json>("query"), opt<nlohmann::json>("body"), opt<bool>("patient")),
      task("exam_image", answered_picture(exam_image), net_arg(), arg<std::string>("fileName"),
           arg<std::string>("entityType"), arg<std::string>("entityId"))
          .answers<shell::TextAnswer>(),
      task("instruction_image", answered_picture(instruction_image), net_arg(), arg<std::string>("path"))
          .answers<shell::TextAnswer>(),
      task("arena_signature", answered(arena_signature), net_arg()).answers<std::string>(),
      task("refresh_session", answered(refresh_session), net_arg()).answers<SessionStatus>(),
      task("session", answered(session), net_arg()).answers<SessionStatus>(),
      task("restore", answered(restore), net_arg()).answers<SessionStatus>(),
      task("sign_in", answered(password_sign_in), net_arg(), arg<std::string>("username"), arg<std::string>("password"),
           arg<bool>("remember"))
          .answers<SignInReply>(),
      task("register_student", answered(register_student), net_arg(), arg<nlohmann::json>("body"),
           arg<bool>("remember"))
          .answers<SessionStatus>(),
      task("sign_out", answered(sign_out), net_arg(), opt<bool>("localOnly")).answers<SessionStatus>(),
      task("corvantis", answered(corvantis), net_arg()).answers<std::vector<OlympiadEntry>>(),
      task("enter_olympiad", answered(enter_olympiad), net_arg(), arg<std::string>("organization"))
          .answers<SessionStatus>(),
  };
}

}  // namespace net
