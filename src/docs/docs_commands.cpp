#include "docs/docs_commands.hpp"

#include "docs/checkout.hpp"
#include "docs/checkout_gf.hpp"
#include "docs/document_access.hpp"
#include "docs/grand_final_documents.hpp"
#include "docs/links.hpp"
#include "docs/provider_window.hpp"
#include "docs/viewer.hpp"
#include "shell/log.hpp"

namespace docs {

namespace {

using shell::Outcome;

// The page reads the sentence; what went wrong behind it goes to the log under the command's
// scope, as a service command's failure does, held off for a cause that comes again.
Outcome failed(std::string_view command, Failure failure) {
  if (!failure.detail.empty()) shell::log_held("invoke." + std::string(command), failure.detail);
  return Outcome::fail(std::move(failure.sentence));
}

// `keep` holds the shared client until the work has ended.
boost::asio::awaitable<Outcome> answer_text(std::string command, std::shared_ptr<void> keep,
                                            boost::asio::awaitable<Result<std::string>> work) {
  auto r = co_await std::move(work);
  keep.reset();
  co_return r ? Outcome::ok(std::move(*r)) : failed(command, std::move(r.error()));
}

// A picture as a data address: text the page uses as it comes.
boost::asio::awaitable<Outcome> answer_picture(std::string command, std::shared_ptr<void> keep,
                                               boost::asio::awaitable<Result<std::string>> work) {
  auto r = co_await std::move(work);
  keep.reset();
  co_return r ? Outcome::text(std::move(*r)) : failed(command, std::move(r.error()));
}

boost::asio::awaitable<Outcome> answer_bytes(std::string command, std::shared_ptr<void> keep,
                                             boost::asio::awaitable<Result<std::string>> work) {
  auto r = co_await std::move(work);
  keep.reset();
  co_return r ? Outcome::raw(std::move(*r)) : failed(command, std::move(r.error()));
}

// `E`: a Failure, or the sentence alone of the windows' and links' commands.
template <typename E>
boost::asio::awaitable<Outcome> answer_null(std::string command, std::shared_ptr<void> keep,
                                            boost::asio::awaitable<std::expected<void, E>> work) {
  auto r = co_await std::move(work);
  keep.reset();
  co_return r ? Outcome::ok() : failed(command, Failure(std::move(r.error())));
}

}  // namespace

std::vector<shell::CommandRow> docs_commands(platform::Windows& windows, Saving saving) {
  using shell::arg;
  using shell::at_once;
  using shell::CommandContext;
  using shell::opt;
  using shell::shared;
  using shell::task;
  using NetPtr = std::shared_ptr<net::Net>;
  platform::Windows* win = &windows;
  return {
      task(
          "rich_image",
          [](const CommandContext& ctx, NetPtr n, std::string url) {
            auto work = rich_image(n, std::move(url));
            return answer_picture(ctx.command, std::move(n), std::move(work));
          },
          shared<net::Net>("net"), arg<std::string>("url"))
          .answers<shell::TextAnswer>(),
      task(
          "open_authed_file",
          [saving](const CommandContext& ctx, NetPtr n, std::string url, std::optional<std::string> name,
                   std::optional<bool> grand_final) {
            auto work = open_authed_file(n, saving, std::move(url), std::move(name), grand_final.value_or(false));
            return answer_text(ctx.command, std::move(n), std::move(work));
          },
          shared<net::Net>("net"), arg<std::string>("url"), opt<std::string>("suggestedName"), opt<bool>("grandFinal"))
          .answers<std::string>(),
      task(
          "open_document",
          [saving](const CommandContext& ctx, NetPtr n, std::string file_name, std::string entity_type,
                   std::string entity_id, std::optional<std::string> name, std::optional<bool> grand_final) {
            auto work = open_document(n, saving, std::move(file_name), std::move(entity_type),
                                      std::move(entity_id), std::move(name), grand_final.value_or(false));
            return answer_text(ctx.command, std::move(n), std::move(work));
          },
          shared<net::Net>("net"), arg<std::string>("fileName"), arg<std::string>("entityType"),
          arg<std::string>("entityId"), opt<std::string>("suggestedName"), opt<bool>("grandFinal"))
          .answers<std::string>(),
      task(
          "open_document_viewer",
          [win](const CommandContext& ctx, NetPtr n, DocSource source, std::string title, std::string save_name) {
            auto work = open_document_viewer(*win, n, std::move(source), std::move(title), std::move(save_name));
            return answer_null(ctx.command, std::move(n), std::move(work));
          },
          shared<net::Net>("net"), arg<DocSource>("source"), arg<std::string>("title"), arg<std::string>("saveName"))
          .answers<shell::NoAnswer>(),
      at_once(
          "viewer_doc",
          [](const CommandContext&, std::string key) {
            auto bytes = viewer_doc(key);
            return bytes ? Outcome::raw(std::move(*bytes)) : Outcome::fail(std::move(bytes.error()));
          },
          arg<std::string>("key"))
          .answers<shell::RawBytes>(),
      at_once("viewer_save_copy",
              [saving](const CommandContext& ctx) {
                auto name = viewer_save_copy(saving);
                return name ? Outcome::ok(std::move(*name)) : failed(ctx.command, std::move(name.error()));
              })
          .answers<std::string>(),
      at_once("viewer_close",
              [win](const CommandContext&) {
                viewer_close(*win);
                return Outcome::ok();
              })
          .answers<shell::NoAnswer>(),
      task(
          "gf_contract_pdf",
          [](const CommandContext& ctx, NetPtr n, std::string season_id, std::string template_id) {
            auto work = gf_contract_pdf(n, std::move(season_id), std::move(template_id));
            return answer_bytes(ctx.command, std::move(n), std::move(work));
          },
          shared<net::Net>("net"), arg<std::string>("seasonId"), arg<std::string>("templateId"))
          .answers<shell::RawBytes>(),
      task(
          "gf_image",
          [](const CommandContext& ctx, NetPtr n, std::string file_name, std::string entity_type,
             std::string entity_id) {
            auto work = gf_image(n, std::move(file_name), std::move(entity_type), std::move(entity_id));
            return answer_picture(ctx.command, std::move(n), std::move(work));
          },
          shared<net::Net>("net"), arg<std::string>("fileName"), arg<std::string>("entityType"),
          arg<std::string>("entityId"))
          .answers<shell::TextAnswer>(),
      task(
          "open_checkout_gf_window",
          [win](const CommandContext& ctx, std::string cs, std::string pk, std::string season_id, std::string txid,
                std::uint64_t amount, std::string currency) {
            GfCheckoutArgs args{std::move(cs),   std::move(pk), std::move(season_id),
                                std::move(txid), amount,        std::move(currency)};
            auto work = open_checkout_gf_window(*win, std::move(args));
            return answer_null(ctx.command, nullptr, std::move(work));
          },
          arg<std::string>("clientSecret"), arg<std::string>("publishableKey"), arg<std::string>("seasonId"),
          arg<std::string>("txid"), arg<std::uint64_t>("amount"), arg<std::string>("currency"))
          .answers<shell::NoAnswer>(),
      task(
          "open_checkout_window",
          [win](const CommandContext& ctx, NetPtr n, std::string url) {
            auto work = open_checkout_window(*win, n, std::move(url));
            return answer_null(ctx.command, std::move(n), std::move(work));
          },
          shared<net::Net>("net"), arg<std::string>("url"))
          .answers<shell::NoAnswer>(),
      task(
          "open_provider_window",
          [win](const CommandContext& ctx, std::string url, Provider provider, std::optional<Strip> strip) {
            auto work = open_provider_window(*win, std::move(url), provider, std::move(strip));
            return answer_null(ctx.command, nullptr, std::move(work));
          },
          arg<std::string>("url"), arg<Provider>("provider"), opt<Strip>("strip"))
          .answers<shell::NoAnswer>(),
      at_once(
          "tool_update",
          [win](const CommandContext&, Strip strip) {
            auto r = tool_update(*win, strip);
            return r ? Outcome::ok() : Outcome::fail(std::move(r.error()));
          },
          arg<Strip>("strip"))
          .answers<shell::NoAnswer>(),
      at_once("close_provider_window",
              [win](const CommandContext&) {
                close_provider_window(*win);
                return Outcome::ok();
              })
          .answers<shell::NoAnswer>(),
      task(
          "open_brand_site",
          [](const CommandContext& ctx, NetPtr n, std::optional<std::string> path) {
            auto work = open_brand_site(n, system_open_address(), std::move(path));
            return answer_null(ctx.command, std::move(n), std::move(work));
          },
          shared<net::Net>("net"), opt<std::string>("path"))
          .answers<shell::NoAnswer>(),
      task(
          "open_external",
          [](const CommandContext& ctx, std::string url, std::optional<LinkSource> source) {
            auto work = open_external(system_open_address(), std::move(url), source);
            return answer_null(ctx.command, nullptr, std::move(work));
          },
          arg<std::string>("url"), opt<LinkSource>("source"))
          .answers<shell::NoAnswer>(),
  };
}

}  // namespace docs
