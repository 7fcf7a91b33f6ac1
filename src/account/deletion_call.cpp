/*
 * Sends the deletion call and keeps SeenDeletionRecord in step with its outcome. A POST whose
 * outcome is unclear sets answer_lost; a later read either clears the flag or, when the session is
 * gone, turns it into scheduled_seen through settle_lost_answer. Changes to the record are made
 * inside seen.with, and the answer itself is returned unchanged.
 */
#include "account/deletion_call.hpp"

#include "account/seen_deletion.hpp"
#include "core/registry.hpp"
#include "net/authorised.hpp"
#include "shell/log.hpp"

namespace account {
namespace {

using Kind = net::ApiError::Kind;

constexpr std::string_view kLostAnswerWentThrough =
    "the session was revoked after a deletion request whose answer was lost; it went through";

// A failure after which the request may still have been carried out by the service.
bool may_have_gone_through(const net::ApiError& e) {
  // A 502 without an error code counts as unclear; a 500 that carries a code, or a 404, does not.
  return e.kind == Kind::offline || e.kind == Kind::not_json || (e.kind == Kind::server && !e.code && e.status >= 500);
}

// A lost answer counts as done: answers whether it did (the caller logs it).
bool settle_lost_answer(exam::SeenDeletion& r) {
  // Clearing the flag makes this fire once per lost answer, so the caller logs it once.
  if (!r.answer_lost) return false;
  r.scheduled_seen = true;
  r.answer_lost = false;
  return true;
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> current_account_id(net::Net& net) {
  auto lock = co_await net.session_lock.read();
  if (!net.session.main || net.session.main->account_id.empty()) co_return std::nullopt;
  co_return net.session.main->account_id;
}

boost::asio::awaitable<net::ApiResult> deletion_call(net::Net& net, DeletionRequest request) {
  const bool post = request.method == "POST";
  // Read before the request, so the record names the account that was signed in when it was sent,
  // even if the session ends meanwhile.
  const std::optional<std::string> account = co_await current_account_id(net);
  auto& seen = core::object<SeenDeletionRecord>();

  if (!account) {
    // Nobody to compare with: a read settles a lost answer all the same.
    if (!post && seen.with(settle_lost_answer)) shell::log_line("deletion", std::string(kLostAnswerWentThrough));
    co_return std::unexpected(net::ApiError::no_session(std::string(kSignInFirst)));
  }

  net::TargetRequest call;
  call.target = net::Target::svo;
  call.method = post ? "POST" : "GET";
  call.path = std::string(kDeletionPath);
  call.body = std::move(request.body);
  auto answer = co_await net::request_for_target(net, std::move(call));

  if (answer) {
    std::optional<std::string> status;
    if (answer->is_object())
      if (auto it = answer->find("status"); it != answer->end() && it->is_string()) status = it->get<std::string>();
    seen.with([&](exam::SeenDeletion& r) {
      // An empty optional never equals a string, so an answer without a textual status takes the
      // same path as an unknown one.
      if (status == "scheduled") {
        set_account(r, *account);
        r.scheduled_seen = true;
      }
      // A POST answered with {"status": "pending"} leaves answer_lost set; the same answer to a
      // GET clears it.
      if (post && status != "scheduled" && status != "cancelled") {
        set_account(r, *account);
        r.answer_lost = true;
      } else {
        r.answer_lost = false;
      }
    });
    co_return answer;
  }

  const net::ApiError& e = answer.error();
  if (post) {
    if (may_have_gone_through(e)) {
      seen.with([&](exam::SeenDeletion& r) {
        set_account(r, *account);
        r.answer_lost = true;
      });
    } else if (e.kind != Kind::no_session) {
      // Not reached for a POST that fails with no_session, which leaves the record as it was.
      seen.with([](exam::SeenDeletion& r) { r.answer_lost = false; });
    }
  } else if (e.kind == Kind::no_session) {
    // A scheduled deletion revokes the account's sessions.
    bool settled = seen.with([&](exam::SeenDeletion& r) { return r.account_id == account && settle_lost_answer(r); });
    if (settled) shell::log_line("deletion", std::string(kLostAnswerWentThrough));
  }
  co_return answer;
}

}  // namespace account
