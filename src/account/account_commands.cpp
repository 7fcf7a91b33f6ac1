#include "account/account_commands.hpp"

#include "account/deletion_call.hpp"
#include "account/forget_local.hpp"
#include "account/local_report.hpp"
#include "core/registry.hpp"
#include "record/credential_secret_store.hpp"

namespace account {
namespace {

using shell::Outcome;

template <typename T>
Outcome outcome_of(const std::expected<T, net::ApiError>& r) {
  if (!r) return Outcome::fail(r.error().to_json());
  if constexpr (std::is_same_v<T, nlohmann::json>)
    return Outcome::ok(*r);
  else
    return Outcome::record(*r);
}

boost::asio::awaitable<Outcome> call_service(DeletionRequest request) {
  auto net = core::find_object<net::Net>();
  if (!net) co_return Outcome::fail(net::ApiError::no_session(std::string(kSignInFirst)).to_json());
  auto answer = co_await deletion_call(*net, std::move(request));
  co_return outcome_of(answer);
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
           [](const CommandContext&) {
             return call_service(DeletionRequest{"GET", std::nullopt});
           }),
      task(
          "account_deletion_request",
          [](const CommandContext&, nlohmann::json reauth) {
            nlohmann::json body = {{"confirm", true}, {"reauth", std::move(reauth)}};
            return call_service(DeletionRequest{"POST", std::move(body)});
          },
          arg<nlohmann::json>("reauth")),
      task(
          "account_deletion_local",
          [](const CommandContext&, std::optional<std::vector<std::string>> known) -> boost::asio::awaitable<Outcome> {
            auto report = co_await local_account_report(core::find_object<net::Net>(),
                                                        known.value_or(std::vector<std::string>{}));
            co_return outcome_of(report);
          },
          opt<std::vector<std::string>>("known"))
          .answers<net::LocalDeletionReport>(),
      task(
          "account_deletion_forget_local",
          [win](const CommandContext&, std::vector<std::string> ids) -> boost::asio::awaitable<Outcome> {
            auto report = co_await forget_local_data(win, std::move(ids), record::make_system_secret_store());
            co_return outcome_of(report);
          },
          arg<std::vector<std::string>>("applicationIds"))
          .answers<net::ForgetLocalReport>(),
  };
}

}  // namespace account
