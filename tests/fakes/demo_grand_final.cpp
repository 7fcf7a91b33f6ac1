#include "fakes/demo_grand_final.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace fakes {

namespace {

using nlohmann::json;

constexpr const char* kOpenSeason = "gf-demo-orlando-2027";
constexpr const char* kPastSeason = "gf-demo-lisbon-2025";
constexpr const char* kProgram = "gf-demo-program-1";
constexpr const char* kPlace = "gf-demo-place-1";

json organizations() {
  return json::array({{{"_id", "org-estrelia"}, {"slug", "estrelia"}, {"name", "Estrelia Science Olympiad"}},
                      {{"_id", "org-fonmarra"}, {"slug", "fonmarra"}, {"name", "International Fonmarra Olympiad"}}});
}

json open_season() {
  return {{"_id", kOpenSeason},
          {"name", "Grand Final Orlando 2027"},
          {"location", "Orlando, Florida"},
          {"status", "open"},
          {"startDate", "01/02/2027"},
          {"endDate", "06/02/2027"},
          {"currency", "USD"},
          {"organizations", json::array({{{"_id", "org-estrelia"}, {"slug", "estrelia"}, {"name", "Estrelia Science Olympiad"}}})},
          {"isIndividualActive", true},
          {"isFlexyActive", false},
          {"selfParticipationMessage", "<p>Six days of finals, workshops and the award ceremony.</p>"},
          {"individualParticipationMessage", "<p>Register on your own and travel with a parent.</p>"},
          {"groupParticipationMessage", "<p>Your teacher registers the whole group.</p>"},
          {"conditions", json::array({{{"title", "Registration conditions"}, {"description", "Read before you apply."},
                                       {"body", "<p>Places are confirmed by the organisers.</p>"}}})}};
}

json past_season() {
  return {{"_id", kPastSeason}, {"name", "Grand Final Lisbon 2025"}, {"location", "Lisbon"}, {"status", "closed"},
          {"startDate", "24/06/2025"}, {"endDate", "30/06/2025"}, {"currency", "EUR"}, {"organizations", json::array()}};
}

json programs() {
  return json::array({{{"_id", kProgram}, {"name", "Orlando programme"}, {"date", "1-6 February 2027"}, {"isActive", true},
                       {"price", {{"base", 180000}, {"depositAmount", 50000}}}}});
}

struct Place {
  std::string status = "pending";
  json to_json() const {
    bool open = status == "accepted";
    return {{"_id", kPlace},
            {"status", status},
            {"participationGroup", {{"_id", "gf-demo-group-1"}}},
            {"program", {{"name", "Orlando programme"}}},
            {"paymentIsOpen", open},
            {"capabilities", {{"addParent", true}, {"deleteParent", true}}},
            {"linkedParticipants", json::array()},
            {"payments", json::array({{{"_id", "gf-demo-pay-deposit"}, {"kind", "deposit"}, {"paymentTitle", "Deposit Payment"},
                                       {"status", "pending"}, {"payable", open}, {"amount", 50000}},
                                      {{"_id", "gf-demo-pay-rest"}, {"kind", "remaining"}, {"paymentTitle", "Remaining Balance"},
                                       {"status", "pending"}, {"payable", open}, {"amount", 130000}}})}};
  }
};

struct GrandFinal {
  std::mutex mutex;
  std::optional<Place> place;
};

// A text field of a JSON body; empty when the body or the field is anything else.
std::string text_in(const std::string& body, const char* key) {
  auto v = json::parse(body, nullptr, false);
  if (!v.is_object()) return {};
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Reply refusal() { return Reply::json(401, {{"message", "Sign in again."}}); }

}  // namespace

void install_demo_grand_final(FakeServices& fake, std::string student_id, std::function<bool(const Recorded&)> signed_in) {
  auto gf = std::make_shared<GrandFinal>();
  // Each route answers only the demo student's live session.
  auto route = [&fake, signed_in](std::string method, std::string path, std::function<Reply(const Recorded&)> answer) {
    fake.on(std::move(method), std::move(path), [signed_in, answer = std::move(answer)](const Recorded& r) {
      return signed_in(r) ? answer(r) : refusal();
    });
  };
  const std::string season = std::string("/api/gf/") + kOpenSeason;

  route("GET", "/api/utils/organization/organization-data", [](const Recorded&) { return Reply::json(200, organizations()); });
  route("GET", "/api/gf/season/all-seasons/supervisor", [](const Recorded&) {
    return Reply::json(200, {{"total", 2}, {"result", json::array({open_season(), past_season()})}});
  });
  route("GET", std::string("/api/gf/season/fetch/") + kOpenSeason, [](const Recorded&) { return Reply::json(200, open_season()); });
  route("GET", std::string("/api/gf/season/fetch/") + kPastSeason, [](const Recorded&) { return Reply::json(200, past_season()); });
  route("GET", season + "/program/fetch", [](const Recorded&) { return Reply::json(200, programs()); });
  route("GET", std::string("/api/gf/") + kPastSeason + "/program/fetch", [](const Recorded&) { return Reply::json(200, json::array()); });
  for (const char* id : {kOpenSeason, kPastSeason}) {
    route("GET", std::string("/api/gf/") + id + "/participant/" + student_id + "/my-participation", [gf, id](const Recorded&) {
      std::lock_guard l(gf->mutex);
      json place = gf->place && std::string(id) == kOpenSeason ? gf->place->to_json() : json(nullptr);
      return Reply::json(200, {{"participation", place}});
    });
  }
  route("POST", season + "/ind-participant/add-me", [gf](const Recorded& r) {
    if (text_in(r.body, "type") != "individual" || text_in(r.body, "programId") != kProgram)
      return Reply::json(400, {{"message", "Choose a programme of this season."}, {"code", "GF_TRACK_INACTIVE"}});
    std::lock_guard l(gf->mutex);
    if (gf->place) return Reply::json(409, {{"message", "You already have a place in this season."}, {"code", "GF_HAS_PARTICIPATION"}});
    gf->place = Place{};
    return Reply::json(200, {{"ok", true}});
  });
  route("POST", season + "/participant/user/" + student_id + "/participant-id/" + kPlace + "/set-response", [gf](const Recorded& r) {
    auto action = text_in(r.body, "action");
    std::lock_guard l(gf->mutex);
    if (!gf->place) return Reply::json(404, {{"message", "This place no longer exists."}});
    if (action == "accept") gf->place->status = "accepted";
    else if (action == "decline") gf->place.reset();
    else return Reply::json(400, {{"message", "Answer accept or decline."}});
    return Reply::json(200, {{"ok", true}});
  });
  route("GET", season + "/challenge-arena/mine", [](const Recorded&) { return Reply::json(200, {{"arenas", json::array()}}); });
  route("GET", season + "/season-challenge/fetch-participant-challenges/" + kPlace,
        [](const Recorded&) { return Reply::json(200, {{"challenges", json::array()}}); });
  route("GET", std::string("/api/exam/certificate/fetch-by-participant/") + kPlace,
        [](const Recorded&) { return Reply::json(200, {{"certificates", json::array()}}); });
  route("GET", std::string("/api/exam/report/fetch-by-participant/") + kPlace,
        [](const Recorded&) { return Reply::json(200, {{"reports", json::array()}}); });
}

}  // namespace fakes
