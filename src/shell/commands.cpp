#include "shell/commands.hpp"

#include "account/account_commands.hpp"
#include "docs/docs_commands.hpp"
#include "exam/drafts.hpp"
#include "exam/exam_window_command.hpp"
#include "exam/outbox.hpp"
#include "exam/survey_marker.hpp"
#include "exam/telemetry_lines.hpp"
#include "exam/telemetry_upload.hpp"
#include "exam/telemetry_wills.hpp"
#include "ogc/commands.hpp"
#include "permissions/permission_commands.hpp"
#include "record/recorder/recorder_commands.hpp"
#include "update/update_commands.hpp"
#include "notify/notify_commands.hpp"
#include "settings/account_settings.hpp"
#include "settings/settings_commands.hpp"
#include "settings/settings_window.hpp"
#include "shell/exam_window.hpp"
#include "shell/kiosk.hpp"
#include "net/apple.hpp"
#include "net/google.hpp"
#include "net/identity.hpp"
#include "net/net.hpp"
#include "net/account_records.hpp"
#include "net/api_command.hpp"
#include "net/auth.hpp"
#include "net/images.hpp"
#include "net/olympiads.hpp"
#include "net/session_commands.hpp"
#include "net/sign_out.hpp"
#include "net/tenant.hpp"
#include "shell/shell_commands.hpp"

namespace shell {

namespace {
boost::asio::awaitable<Outcome> answer_null(boost::asio::awaitable<std::expected<void, std::string>> work) {
  auto r = co_await std::move(work);
  co_return r ? Outcome::ok() : Outcome::fail(r.error());
}
boost::asio::awaitable<Outcome> answer_flag(boost::asio::awaitable<bool> work) {
  co_return Outcome::ok(co_await std::move(work));
}
// A service client answer as the page gets it: a service's JSON or a text as it is, a record
// in its declared form, a failure as the ApiError record.
Outcome answer_of(nlohmann::json v) { return Outcome::ok(std::move(v)); }
Outcome answer_of(std::string v) { return Outcome::ok(std::move(v)); }
template <typename T>
Outcome answer_of(const T& v) {
  return Outcome::record(v);
}
template <typename T>
boost::asio::awaitable<Outcome> to_outcome(boost::asio::awaitable<std::expected<T, net::ApiError>> work) {
  auto r = co_await std::move(work);
  if (!r) co_return Outcome::fail(r.error().to_json());
  co_return answer_of(std::move(*r));
}
template <typename T>
boost::asio::awaitable<Outcome> to_outcome(boost::asio::awaitable<T> work) {
  co_return answer_of(co_await std::move(work));
}
// The work of a row that hands its decoded arguments (the shared Net first, held by the
// function's own frame) to a service client function.
template <typename F>
auto answered(F f) {
  return [f](const CommandContext&, auto... a) { return to_outcome(f(std::move(a)...)); };
}
// A picture fetched for the page, as a data address: text the page uses as it comes.
template <typename F>
auto answered_picture(F f) {
  return [f](const CommandContext&, auto... a) -> boost::asio::awaitable<Outcome> {
    auto r = co_await f(std::move(a)...);
    co_return r ? Outcome::text(std::move(*r)) : Outcome::fail(r.error().to_json());
  };
}
// `keep` holds the shared object the work refers to until the work has ended.
boost::asio::awaitable<Outcome> answer_api(std::shared_ptr<void> keep, boost::asio::awaitable<net::ApiResult> work) {
  auto r = co_await std::move(work);
  keep.reset();
  co_return r ? Outcome::ok(std::move(*r)) : Outcome::fail(r.error().to_json());
}
boost::asio::awaitable<Outcome> answer_sign_in(
    std::shared_ptr<void> keep, boost::asio::awaitable<std::expected<net::SignInResult, net::ApiError>> work) {
  auto r = co_await std::move(work);
  keep.reset();
  co_return r ? Outcome::record(*r) : Outcome::fail(r.error().to_json());
}
boost::asio::awaitable<Outcome> answer_failure(net::ApiError error) { co_return Outcome::fail(error.to_json()); }
void append(std::vector<CommandRow>& rows, std::vector<CommandRow> more) {
  for (auto& row : more) rows.push_back(std::move(row));
}
}  // namespace

std::vector<CommandRow> command_table(const config::AppConfig& config, platform::Windows& windows) {
  const config::AppConfig* cfg = &config;
  platform::Windows* win = &windows;
  std::vector<CommandRow> rows{
      at_once("host", [](const CommandContext&) { return Outcome::ok(host_info()); }),
      at_once(
          "report_error",
          [](const CommandContext&, std::string scope, std::string message) {
            report_error(scope, message);
            return Outcome::ok();
          },
          arg<std::string>("scope"), arg<std::string>("message")),
      at_once("app_version", [cfg](const CommandContext&) { return Outcome::record(version_info(*cfg)); }),
      task(
          "open_exam_window",
          [win](const CommandContext&, std::string application_id, std::string organization,
                std::optional<std::string> route) {
            return answer_null(open_exam_window(*win, std::move(application_id), std::move(organization),
                                                std::move(route)));
          },
          arg<std::string>("applicationId"), arg<std::string>("organization"), opt<std::string>("route")),
      task("focus_exam_window",
           [win](const CommandContext&) { return answer_flag(focus_exam_window(*win)); }),
      task("exam_window_open",
           [win](const CommandContext&) { return answer_flag(exam_window_open(*win)); }),
      task("close_exam_window",
           [win](const CommandContext&) { return answer_flag(close_exam_window(*win)); }),
      task("kiosk_enter",
           [win](const CommandContext& ctx) { return answer_null(kiosk_enter(*win, ctx.window)); }),
      task("kiosk_exit",
           [win](const CommandContext& ctx) { return answer_null(kiosk_exit(*win, ctx.window)); }),
      at_once("google_available", [](const CommandContext&) { return Outcome::ok(net::google_available()); }),
      task(
          "clock_offset_ms",
          [](const CommandContext&, std::shared_ptr<net::Net> n) -> boost::asio::awaitable<Outcome> {
            co_return Outcome::ok_json(net::clock_offset_ms(*n).serialize());
          },
          shared<net::Net>("net")),
      task(
          "google_sign_in",
          [](const CommandContext&, std::shared_ptr<net::Net> n, bool remember, std::optional<std::string> intent,
             std::optional<std::string> nonce) {
            auto settings = net::GoogleSettings::from_build();
            if (!settings) return answer_failure(settings.error());
            net::GoogleSignInOptions options;
            options.google = std::move(*settings);
            auto work = net::google_sign_in(*n, std::move(options), remember, std::move(intent), std::move(nonce));
            return answer_sign_in(std::move(n), std::move(work));
          },
          shared<net::Net>("net"), arg<bool>("remember"), opt<std::string>("intent"), opt<std::string>("nonce")),
      task(
          "apple_sign_in",
          [](const CommandContext&, std::shared_ptr<net::Net> n, bool remember, std::string mode,
             std::optional<std::string> challenge) {
            auto work =
                net::apple_sign_in(*n, net::AppleSignInOptions{}, remember, std::move(mode), std::move(challenge));
            return answer_sign_in(std::move(n), std::move(work));
          },
          shared<net::Net>("net"), arg<bool>("remember"), arg<std::string>("mode"), opt<std::string>("challenge")),
      task(
          "auth_providers",
          [](const CommandContext&, std::shared_ptr<net::Net> n) {
            auto work = net::auth_providers(*n);
            return answer_api(std::move(n), std::move(work));
          },
          shared<net::Net>("net")),
      task(
          "request_password_link",
          [](const CommandContext&, std::shared_ptr<net::Net> n, std::string email) {
            auto work = net::request_password_link(*n, std::move(email));
            return answer_api(std::move(n), std::move(work));
          },
          shared<net::Net>("net"), arg<std::string>("email")),
      task(
          "sign_in_methods",
          [](const CommandContext&, std::shared_ptr<net::Net> n) {
            auto work = net::sign_in_methods(*n);
            return answer_api(std::move(n), std::move(work));
          },
          shared<net::Net>("net")),
      task(
          "remove_sign_in_method",
          [](const CommandContext&, std::shared_ptr<net::Net> n, std::string provider) {
            auto work = net::remove_sign_in_method(*n, std::move(provider));
            return answer_api(std::move(n), std::move(work));
          },
          shared<net::Net>("net"), arg<std::string>("provider")),
      task(
          "link_identity",
          [](const CommandContext&, std::shared_ptr<net::Net> n, std::string provider, std::string link_token,
             bool confirm) {
            auto work = net::link_identity(*n, std::move(provider), std::move(link_token), confirm,
                                           net::PendingLink::process());
            return answer_api(std::move(n), std::move(work));
          },
          shared<net::Net>("net"), arg<std::string>("provider"), arg<std::string>("linkToken"),
          arg<bool>("confirm")),
      task("api", answered(net::api), shared<net::Net>("net"), arg<net::Target>("target"), arg<std::string>("method"),
           arg<std::string>("path"), opt<nlohmann::json>("query"), opt<nlohmann::json>("body"), opt<bool>("patient")),
      task("exam_image", answered_picture(net::exam_image), shared<net::Net>("net"), arg<std::string>("fileName"),
           arg<std::string>("entityType"), arg<std::string>("entityId")),
      task("instruction_image", answered_picture(net::instruction_image), shared<net::Net>("net"), arg<std::string>("path")),
      task("arena_signature", answered(net::arena_signature), shared<net::Net>("net")),
      task("refresh_session", answered(net::refresh_session), shared<net::Net>("net")),
      task("session", answered(net::session), shared<net::Net>("net")),
      task("restore", answered(net::restore), shared<net::Net>("net")),
      task("sign_in", answered(net::password_sign_in), shared<net::Net>("net"), arg<std::string>("username"),
           arg<std::string>("password"), arg<bool>("remember")),
      task("register_student", answered(net::register_student), shared<net::Net>("net"), arg<nlohmann::json>("body"),
           arg<bool>("remember")),
      task("sign_out", answered(net::sign_out), shared<net::Net>("net"), opt<bool>("localOnly")),
      task("corvantis", answered(net::corvantis), shared<net::Net>("net")),
      task("enter_olympiad", answered(net::enter_olympiad), shared<net::Net>("net"), arg<std::string>("organization")),
      at_once("provider_window_open",
              [win](const CommandContext&) { return Outcome::ok(provider_window_open(*win)); }),
  };
  append(rows, settings::settings_commands(windows));
  append(rows, settings::account_settings_commands(windows));
  append(rows, settings::settings_window_commands(config, windows));
  return rows;
}

std::vector<CommandRow> command_table(const CommandServices& s) {
  auto rows = command_table(*s.config, *s.windows);
  append(rows, exam::draft_commands(*s.paths));
  append(rows, exam::outbox_commands(*s.paths));
  append(rows, exam::survey_commands(*s.paths));
  append(rows, exam::exam_window_commands());
  append(rows, exam::will_commands());
  append(rows, exam::telemetry_line_commands());
  append(rows, exam::upload_commands());
  append(rows, notify::notify_commands());
  append(rows, permissions::permission_commands(*s.lifecycle));
  append(rows, record::recorder_commands());
  append(rows, ogc::ogc_commands());
  append(rows, docs::docs_commands(*s.windows));
  append(rows, update::update_commands(*s.lifecycle));
  append(rows, account::account_commands(*s.windows));
  return rows;
}

}  // namespace shell
