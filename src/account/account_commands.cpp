/*
 * Turns four page commands into rows whose handlers are coroutines that end in an Outcome. The
 * status and request rows share call_service, which needs a registered net::Net and forwards to
 * deletion_call. The two local rows work on this computer's data through local_account_report and
 * forget_local_data. Results go through outcome_of, so a failure is told to the page together with
 * the command that met it.
 */
#include "account/account_commands.hpp"

#include "account/deletion_call.hpp"
#include "account/forget_local.hpp"
#include "account/local_report.hpp"
#include "core/registry.hpp"
#include "net/commands.hpp"
#include "record/credential_secret_store.hpp"

namespace account {
namespace {

using shell::Outcome;

template <typename T>
Outcome outcome_of(std::string_view command, const std::expected<T, net::ApiError>& r) {
  if (!r) return net::failure_outcome(command, r.error());
  // Decided at compile time: a json answer goes out as it is, while any other T is handed to
  // Outcome::record.
  if constexpr (std::is_same_v<T, nlohmann::json>)
    return Outcome::ok(*r);
  else
    return Outcome::record(*r);
}

boost::asio::awaitable<Outcome> call_service(std::string command, DeletionRequest request) {
  auto net = core::find_object<net::Net>();
  if (!net) co_return Outcome::fail(net::ApiError::no_session(std::string(kSignInFirst)).to_json());
  auto answer = co_await deletion_call(*net, std::move(request));
  co_return outcome_of(command, answer);
}

}  // namespace

std::vector<shell::CommandRow> account_commands(platform::Windows& windows) {
  using shell::arg;
  using shell::CommandContext;
  using shell::opt;
  using shell::task;
  platform::Windows* win = &windows;
  return {
      task("account_deletion_status",
           [](const CommandContext& ctx) {
             // The command name goes by value into the coroutine's own frame, so it doesn't depend
             // on ctx later.
             return call_service(ctx.command, DeletionRequest{"GET", std::nullopt});
           }),
      task(
          "account_deletion_request",
          [](const CommandContext& ctx, nlohmann::json reauth) {
            // Each inner pair starts with a string, so nlohmann builds an object, not an array;
            // the page supplies only reauth.
            nlohmann::json body = {{"confirm", true}, {"reauth", std::move(reauth)}};
            return call_service(ctx.command, DeletionRequest{"POST", std::move(body)});
          },
          arg<nlohmann::json>("reauth")),
      task(
          "account_deletion_local",
          [](const CommandContext& ctx,
             std::optional<std::vector<std::string>> known) -> boost::asio::awaitable<Outcome> {
            // Copied before the co_await because ctx is only a reference and the name is needed
            // after resuming.
            std::string command = ctx.command;
            auto report = co_await local_account_report(core::find_object<net::Net>(),
                                                        known.value_or(std::vector<std::string>{}));
            co_return outcome_of(command, report);
          },
          opt<std::vector<std::string>>("known"))
          .answers<net::LocalDeletionReport>(),
      task(
          "account_deletion_forget_local",
          [win](const CommandContext& ctx, std::vector<std::string> ids) -> boost::asio::awaitable<Outcome> {
            std::string command = ctx.command;
            auto report = co_await forget_local_data(win, std::move(ids), record::make_system_secret_store());
            co_return outcome_of(command, report);
          },
          arg<std::vector<std::string>>("applicationIds"))
          .answers<net::ForgetLocalReport>(),
  };
}

}  // namespace account
