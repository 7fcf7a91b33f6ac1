/*
 * Answers the sign-in, account, registration and portal requests of one made-up student from
 * memory. install_demo builds a shared Demo, fills it from the state file if a path is given, and
 * registers handlers that capture it and take its mutex before they touch it. A sign-in opens a
 * device session and issues main tokens; a main access token then obtains a tenant token, which
 * the portal requests ask for. Changes that must outlast a restart are followed by a save.
 * install_demo_exams works apart from this and fills an exam portal with applications whose ids
 * follow the order of kOlympiads.
 */
#include "fakes/demo.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fakes/demo_grand_final.hpp"
#include "fakes/fake_replies.hpp"

namespace fakes {

namespace {

using nlohmann::json;

// Goes into the main access tokens and to the Grand Final's handlers, so that both speak of the
// same student.
constexpr std::string_view kStudentId = "demo-student-1";

// The olympiads a student may belong to, by slug, with their names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kOlympiads{{
    {"fonmarra", "International Fonmarra Olympiad"},
    {"dovrani", "Dovrani Language Competition"},
    {"estrelia", "Estrelia Science Olympiad"},
    {"brevolt", "Brevolt Olympiad"},
    {"caskene", "Caskene Olympiad"},
}};

// Gives empty text for a slug that is not in the table. Callers use that as the test for a known
// olympiad: load drops such slugs and the tenant-session handler answers 404.
std::string olympiad_name(std::string_view slug) {
  for (const auto& [s, name] : kOlympiads)
    if (s == slug) return std::string(name);
  return {};
}

// The 401 for a request without a live session and for a failed sign-in. Other wrong input gets
// 400, 403, 404 or 409, so a client can tell an ended session from a mistake in a form.
Reply refusal(std::string message) { return Reply::json(401, {{"message", std::move(message)}}); }

using replies::wall_ms;

// The 64-bit type matters: 30 grace days are 2,592,000,000 ms, more than a 32-bit int holds, and
// the products with kDeletionGraceDays take their width from this factor.
constexpr std::int64_t kDayMs = 86'400'000;
constexpr int kDeletionGraceDays = 30;
constexpr std::string_view kDemoEmail = "demo.student@example.org";
// Written by hand and not derived from kDemoEmail, so the two have to be changed together.
constexpr std::string_view kMaskedEmail = "d***@example.org";

// One signed-in place of the account, as "My devices" lists it. A sign-in makes one; its
// renewals keep it.
struct DeviceSession {
  // The id is also the key in Demo::sessions and the value in the main token maps, so it must not
  // change once a token points at it.
  std::string id, model, platform, os, app_version;
  std::int64_t last_seen_ms = 0;

  // These keys serve both the state file and the /__fake/account answer. from_json reads them
  // back, so a renamed key has to change there too.
  json to_json() const {
    return {{"id", id},        {"deviceModel", model},      {"platform", platform},
            {"osVersion", os}, {"appVersion", app_version}, {"lastSeenMs", last_seen_ms}};
  }
  // An entry without a text id is refused, since no token could refer to it. The other keys may be
  // absent and then become empty text or 0.
  static std::optional<DeviceSession> from_json(const json& j) {
    if (!j.is_object() || !j.contains("id") || !j["id"].is_string()) return std::nullopt;
    DeviceSession d;
    d.id = j["id"].get<std::string>();
    d.model = j.value("deviceModel", "");
    d.platform = j.value("platform", "");
    d.os = j.value("osVersion", "");
    d.app_version = j.value("appVersion", "");
    d.last_seen_ms = j.value("lastSeenMs", std::int64_t{0});
    return d;
  }
};

// The parts of the profile the student may change on the account screen.
struct Profile {
  // Lives in memory only: save leaves the profile out, so a restarted fake begins again with these
  // values and an unused grade change.
  std::string phone, school = "Demo Secondary School", city = "Lisbon", grade = "9";
  bool grade_changed = false;
};

// The methods do not lock. The handler that calls them holds the mutex, and since std::mutex is
// not recursive, a method must not lock it again. load needs no lock because it runs before a
// handler is registered.
struct Demo {
  std::mutex mutex;
  std::mt19937_64 random{std::random_device{}()};
  std::filesystem::path state_file;
  std::vector<std::string> olympiads{"fonmarra", "estrelia"};
  std::map<std::string, std::string> main_access, main_refresh;      // token -> device session id
  // Portal tokens carry an organization but no device session, so end_session leaves them alone
  // and end_every_session clears them. They are not saved: after a restart the client has to enter
  // the olympiad again.
  std::map<std::string, std::string> tenant_access, tenant_refresh;  // token -> organization
  // Keyed by DeviceSession::id. An entry stays while its tokens are renewed and goes together with
  // them in end_session.
  std::map<std::string, DeviceSession> sessions;
  // A copy of the constant, because the account screen and the password reset can change it; the
  // state file keeps the change.
  std::string password{kDemoPassword};
  Profile profile;
  // A scheduled deletion: when it was asked for. Signing in before the purge cancels it and
  // leaves the notice the next status read carries.
  std::optional<std::int64_t> deletion_requested_ms;
  std::optional<json> deletion_notice;
  // Accounts made by registration (e-mail -> password). They share the demo student's records:
  // the fake keeps one student's exams, place and devices.
  std::map<std::string, std::string> registered;
  // Registration takes two steps: the code proves the address and is exchanged for a token, and
  // the token is spent when the account is made.
  std::map<std::string, std::string> signup_codes, signup_tokens;  // e-mail -> code, token -> e-mail
  // Keyed by the code because the check and execute requests are looked up by the code alone,
  // without a username.
  std::map<std::string, std::string> reset_codes;                  // code -> the account's username

  Demo() {
    // A phone that signed in yesterday, so "My devices" has another place to sign out.
    DeviceSession phone{"demo-phone-1", "Pixel 7", "android", "Android 14", "1.6.8", wall_ms() - kDayMs};
    // It gets no tokens, so it can be listed and signed out but cannot make a request.
    sessions.emplace(phone.id, phone);
  }

  // A fresh six-digit code, "e-mailed" by printing it where the demo's password is printed.
  std::string email_code(const std::string& to, std::string_view what) {
    // Covers 100000 to 999999, so there is no leading zero to lose: a draw of 1,234,567 leaves
    // 334,567 and gives 434567.
    std::string code = std::to_string(100000 + random() % 900000);
    // std::endl flushes, so whoever reads the output through a pipe sees the code at once.
    std::cout << "demo e-mail to " << to << ": " << what << " code " << code << std::endl;
    return code;
  }

  // The demo student's password is a field of its own; other accounts are looked up by their
  // e-mail address. An unknown name gives false just as a wrong password does, so the sign-in
  // answer does not tell the two apart.
  bool password_matches(const std::string& username, const std::string& typed) const {
    if (username == kDemoUsername) return typed == password;
    auto it = registered.find(username);
    return it != registered.end() && it->second == typed;
  }

  // Gives two digits for each byte, so hex(8) is 16 characters long. It draws from the shared
  // generator and therefore needs the mutex as well.
  std::string hex(int bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < bytes; ++i) {
      // One draw supplies one byte: 0xa7 becomes 'a' from the upper four bits and '7' from the
      // lower four.
      auto b = random() & 0xff;
      out += digits[b >> 4];
      out += digits[b & 15];
    }
    return out;
  }

  // The session a sign-in opens, described by the client's own headers.
  std::string open_device_session(const Recorded& r) {
    // Only adds the session to the map. The state file is written by issue_main, which the callers
    // run next with the returned id. A header the client did not send becomes empty text.
    DeviceSession d;
    d.id = "session-" + hex(8);
    d.model = r.header("x-device-model").value_or("");
    d.os = r.header("x-os-version").value_or("");
    d.app_version = r.header("x-app-version").value_or("");
    d.platform = "desktop";
    d.last_seen_ms = wall_ms();
    sessions.emplace(d.id, d);
    return d.id;
  }

  // A session of the sign-in service: the answer of a sign-in or a renewal.
  json issue_main(const std::string& session_id) {
    // The other claims are the same for each sign-in, registered accounts included, and the random
    // jti keeps the tokens apart. Two equal tokens would share one entry in main_access, and the
    // later sign-in would move it to another device session.
    std::string access = unsigned_jwt({{"_id", kStudentId},
                                       {"username", kDemoUsername},
                                       {"firstName", "Demo"},
                                       {"lastName", "Student"},
                                       {"email", kDemoEmail},
                                       {"userType", "student"},
                                       {"grade", 9},
                                       {"jti", hex(12)}});
    std::string refresh = "sv1_" + hex(24);
    // Both tokens lead to the same device session, which lets end_session find and remove them
    // together.
    main_access.insert_or_assign(access, session_id);
    main_refresh.insert_or_assign(refresh, session_id);
    // A renewal counts as activity too, so the time shown in the device list moves forward.
    if (auto it = sessions.find(session_id); it != sessions.end()) it->second.last_seen_ms = wall_ms();
    json oauth = json::array();
    for (const auto& slug : olympiads) oauth.push_back({{"organization", slug}, {"name", olympiad_name(slug)}});
    // Saved once the new refresh token is in the map and a used one has been erased, so a
    // restarted fake accepts the token the client is about to receive.
    save();
    return {{"accessToken", access}, {"refreshToken", refresh}, {"oauth", oauth}};
  }

  // Makes a portal session; for estrelia the user is demo-estrelia-user. There is no save, because
  // tenant tokens are not part of the state file.
  json issue_tenant(const std::string& organization) {
    std::string user = "demo-" + organization + "-user";
    std::string access = unsigned_jwt({{"_id", user}, {"organization", organization}, {"jti", hex(12)}});
    std::string refresh = "sv1_" + hex(24);
    tenant_access.insert_or_assign(access, organization);
    tenant_refresh.insert_or_assign(refresh, organization);
    return {{"accessToken", access}, {"tenantRefreshToken", refresh}, {"tenantUserId", user}};
  }

  // The device session a request's main session belongs to, or none.
  std::optional<std::string> session_of(const std::string& access) const {
    // Looks at access tokens only, so a refresh token sent as the bearer finds no session.
    auto it = main_access.find(access);
    if (it == main_access.end()) return std::nullopt;
    return it->second;
  }

  // Ends one place's session: its tokens stop working at once. The id is a copy: a caller
  // often names it by the very token entry this erases.
  void end_session(std::string id) {
    // Goes through the whole map because it is keyed by token: a session that was renewed has
    // several access tokens. Nothing is written to disk here, so a caller calls save afterwards if
    // the sign-out is to outlast a restart.
    std::erase_if(main_access, [&](const auto& e) { return e.second == id; });
    std::erase_if(main_refresh, [&](const auto& e) { return e.second == id; });
    sessions.erase(id);
  }

  // Every session of the account ends, the olympiads' too.
  void end_every_session() {
    // Only sign-ins go; e-mailed codes and registration tokens stay. The caller has to save.
    main_access.clear();
    main_refresh.clear();
    tenant_access.clear();
    tenant_refresh.clear();
    sessions.clear();
  }

  // The first ten characters of the ISO time are its date, so the hour is dropped.
  static std::string day_of(std::int64_t ms) { return iso_ms(ms).substr(0, 10); }

  // purgeDate appears only while a deletion is scheduled and counts from the request, so one asked
  // for on 1 March gives 31 March. purgeDateIfRequestedNow counts from now and is present in both
  // states.
  json deletion_status(std::int64_t now) const {
    json j = {{"status", deletion_requested_ms ? "scheduled" : "none"},
              {"graceDays", kDeletionGraceDays},
              {"purgeDateIfRequestedNow", day_of(now + kDeletionGraceDays * kDayMs)},
              {"linkedProviders", json::array({"password"})},
              {"reauth", {{"methods", json::array({"password"})}, {"maskedEmail", kMaskedEmail}}}};
    if (deletion_requested_ms) j["purgeDate"] = day_of(*deletion_requested_ms + kDeletionGraceDays * kDayMs);
    if (deletion_notice) j["notice"] = *deletion_notice;
    return j;
  }

  // A sign-in during the grace period keeps the account.
  void cancel_deletion_on_sign_in() {
    // Without a scheduled deletion this does nothing and leaves an earlier notice in place. The
    // sign-in handler runs it before issue_main, whose save then writes a state without the
    // deletion.
    if (!deletion_requested_ms) return;
    deletion_requested_ms.reset();
    deletion_notice = json{{"status", "cancelled"},
                           {"cancelledAt", iso_ms(wall_ms())},
                           {"message", "Your account deletion was cancelled"}};
  }

  // What a restarted fake needs to renew a stored sign-in: the live main refresh tokens with
  // their places, the olympiads joined, the password and a scheduled deletion.
  void save() const {
    // An empty path switches saving off, so the callers need not ask whether there is a file.
    if (state_file.empty()) return;
    json list = json::array();
    for (const auto& [id, d] : sessions) list.push_back(d.to_json());
    // main_refresh becomes an object of token to session id, the first of the two shapes load
    // accepts. Access tokens are left out, so after a restart a client has to renew before its
    // next request.
    json state{{"refreshTokens", main_refresh}, {"sessions", list}, {"olympiads", olympiads}, {"password", password}};
    if (deletion_requested_ms) state["deletionRequestedMs"] = *deletion_requested_ms;
    // The text goes to a neighbouring file that then takes the old one's place, so a stop in the
    // middle of writing leaves the previous state readable.
    auto tmp = state_file;
    tmp += ".tmp";
    {
      // The inner block closes the stream, which flushes it, before the rename. Otherwise the file
      // could be put in place while part of the text is still in the buffer.
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << state.dump();
    }
    // With an error code rename does not throw: if it fails, the request goes on and the older
    // state file stays.
    std::error_code ec;
    std::filesystem::rename(tmp, state_file, ec);
  }

  // Each part is read on its own: one that is missing or not of the expected kind leaves the
  // default in place, and the rest still loads.
  void load() {
    std::ifstream in(state_file, std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    // The false turns exceptions off: broken text gives a discarded value, which is not an object,
    // and the fake starts with its defaults.
    auto state = json::parse(text.str(), nullptr, false);
    if (!state.is_object()) return;
    if (auto s = state.find("sessions"); s != state.end() && s->is_array()) {
      // The saved list replaces the phone the constructor added; otherwise a phone that was signed
      // out would be back after a restart.
      sessions.clear();
      for (const auto& v : *s)
        if (auto d = DeviceSession::from_json(v)) sessions.insert_or_assign(d->id, *d);
    }
    // Has to follow the sessions: in the object form a token is kept only if its device session
    // has been loaded, so no token points at a place that is not there.
    if (auto t = state.find("refreshTokens"); t != state.end()) {
      if (t->is_object()) {
        for (const auto& [token, id] : t->items())
          if (id.is_string() && sessions.contains(id.get<std::string>()))
            main_refresh.emplace(token, id.get<std::string>());
      } else if (t->is_array()) {
        // An older state kept the tokens alone: each gets a place of its own.
        for (const auto& v : *t) {
          if (!v.is_string()) continue;
          DeviceSession d{"session-" + hex(8), "", "desktop", "", "", wall_ms()};
          sessions.emplace(d.id, d);
          main_refresh.emplace(v.get<std::string>(), d.id);
        }
      }
    }
    if (auto o = state.find("olympiads"); o != state.end() && o->is_array()) {
      // The saved list replaces the two default olympiads, even when no known slug is left in it.
      std::vector<std::string> kept;
      for (const auto& v : *o)
        if (v.is_string() && !olympiad_name(v.get<std::string>()).empty()) kept.push_back(v.get<std::string>());
      olympiads = std::move(kept);
    }
    // An empty saved password is ignored, so the demo's own password keeps working.
    if (auto p = state.find("password"); p != state.end() && p->is_string() && !p->get<std::string>().empty())
      password = p->get<std::string>();
    if (auto d = state.find("deletionRequestedMs"); d != state.end() && d->is_number_integer())
      deletion_requested_ms = d->get<std::int64_t>();
  }
};

// Cuts off the seven characters of "Bearer ", so "Bearer abc" gives "abc". A missing header or
// another scheme gives empty text, and the lookup that follows then fails like one for an ended
// session.
std::string bearer_of(const Recorded& r) {
  auto h = r.header("Authorization");
  if (!h || !h->starts_with("Bearer ")) return {};
  return h->substr(7);
}

// Handlers pass it the result of a parse that does not throw, without checking it: broken JSON, an
// absent key and a value that is not text all come back as empty text.
std::string text_of(const json& body, const char* key) {
  if (!body.is_object()) return {};
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

constexpr std::string_view kDeletionBase = "/api/user/my/account-deletion";

// The account screen, "My devices" and account deletion, on the sign-in service: the profile
// the student may edit, the places the account is signed in, and a deletion that is scheduled
// with the password and cancelled by signing in again before the purge.
void install_demo_account(FakeServices& fake, const std::shared_ptr<Demo>& demo) {
  // The caller's device session, or none when the main session is not a live one.
  auto caller = [demo](const Recorded& r) { return demo->session_of(bearer_of(r)); };

  // caller does not lock, so the handlers in this function take the mutex before they use it and
  // hold it until the answer is built.
  fake.on("GET", "/api/user/my/real-details", [demo, caller](const Recorded& r) {
    std::lock_guard l(demo->mutex);
    if (!caller(r)) return refusal("Sign in again.");
    const Profile& p = demo->profile;
    json details = {{"username", kDemoUsername}, {"firstName", "Demo"}, {"lastName", "Student"}, {"email", kDemoEmail},
                    {"grade", p.grade},          {"school", p.school},  {"city", p.city},        {"phone", p.phone}};
    // The key is present only while a cancellation waits to be acknowledged, and carries the same
    // notice as the deletion status.
    if (demo->deletion_notice) details["accountDeletion"] = *demo->deletion_notice;
    return Reply::json(200, details);
  });

  fake.on("GET", "/api/user/my/grade-right", [demo, caller](const Recorded& r) {
    std::lock_guard l(demo->mutex);
    if (!caller(r)) return refusal("Sign in again.");
    // One change is allowed: canChange turns false once the updates handler has accepted a grade.
    const bool used = demo->profile.grade_changed;
    return Reply::json(200, {{"canChange", !used}, {"pendingResults", false}, {"used", used}});
  });

  fake.on("POST", "/api/user/my/updates", [demo, caller](const Recorded& r) {
    // Parsing touches no shared state and is done before the lock. Its result is looked at only
    // after the session check, so an ended session is reported first.
    auto body = json::parse(r.body, nullptr, false);
    std::lock_guard l(demo->mutex);
    if (!caller(r)) return refusal("Sign in again.");
    if (!body.is_object()) return Reply::json(400, {{"message", "Send the changes as a JSON object."}});
    Profile& p = demo->profile;
    // A request with oldPassword is a password change and nothing else: this branch returns before
    // another key is looked at. The grade branch below does the same.
    if (body.contains("oldPassword")) {
      auto old_password = text_of(body, "oldPassword"), next = text_of(body, "newPassword");
      if (old_password != demo->password) return Reply::json(400, {{"message", "Your current password is not right."}});
      if (next.size() < 8) return Reply::json(400, {{"message", "A new password needs at least 8 characters."}});
      if (next != text_of(body, "passwordConfirm"))
        return Reply::json(400, {{"message", "The two new passwords do not match."}});
      demo->password = next;
      // The password is part of the saved state, unlike the grade and the contact fields further
      // down, which change without a save.
      demo->save();
      return Reply::json(200, json::object());
    }
    if (body.contains("grade")) {
      // The spent right is checked first, so a second change is refused even when it is confirmed.
      if (p.grade_changed) return Reply::json(400, {{"message", "The grade has already been changed once."}});
      if (body.value("gradeChangeConfirmed", false) != true)
        return Reply::json(400, {{"message", "Confirm the grade change first."}});
      // Takes a text or a whole number: 10 and "10" both store "10". Another type gives empty text
      // and so meets the refusal below.
      auto grade = body["grade"].is_string()           ? body["grade"].get<std::string>()
                   : body["grade"].is_number_integer() ? std::to_string(body["grade"].get<int>())
                                                       : std::string();
      if (grade.empty()) return Reply::json(400, {{"message", "Choose a grade."}});
      p.grade = grade;
      p.grade_changed = true;
      return Reply::json(200, json::object());
    }
    // Pairs each key with the field it fills. A key that is not sent leaves its field as it was,
    // and an empty text clears it.
    for (auto [key, field] : {std::pair{"phone", &p.phone}, std::pair{"school", &p.school}, std::pair{"city", &p.city}})
      if (body.contains(key)) {
        if (!body[key].is_string()) return Reply::json(400, {{"message", std::string(key) + " must be a text."}});
        *field = body[key].get<std::string>();
      }
    return Reply::json(200, json::object());
  });

  fake.on("GET", "/api/user/my/sign-in-methods", [demo, caller](const Recorded& r) {
    std::lock_guard l(demo->mutex);
    if (!caller(r)) return refusal("Sign in again.");
    json none = {{"linked", false}, {"removable", false}, {"email", nullptr}, {"isPrivateEmail", false}};
    return Reply::json(
        200, {{"password", {{"set", true}}}, {"google", none}, {"apple", none}, {"accountEmailIsApplePrivate", false}});
  });

  // Nobody has asked the demo student for a guardian's consent.
  fake.on("GET", "/api/user/my/parental-consent", [demo, caller](const Recorded& r) {
    std::lock_guard l(demo->mutex);
    if (!caller(r)) return refusal("Sign in again.");
    return Reply::json(
        200,
        {{"enabled", false}, {"state", "not_required"}, {"required", false}, {"prompt", "none"}, {"askable", false}});
  });

  fake.on("GET", "/api/user/my/app-sessions", [demo, caller](const Recorded& r) {
    std::lock_guard l(demo->mutex);
    // Kept to mark the row of the device that asks. Tokens and sessions are removed together, so a
    // live token has its session in the list.
    auto mine = caller(r);
    if (!mine) return refusal("Sign in again.");
    json rows = json::array();
    for (const auto& [id, d] : demo->sessions)
      rows.push_back({{"id", id},
                      {"deviceModel", d.model},
                      {"platform", d.platform},
                      {"osVersion", d.os},
                      {"appVersion", d.app_version},
                      {"lastSeenAt", iso_ms(d.last_seen_ms)},
                      {"current", id == *mine}});
    return Reply::json(200, {{"sessions", rows}});
  });

  // One place signed out, or "all": every place but the caller's.
  fake.on_prefix("DELETE", "/api/user/my/app-sessions/", [demo, caller](const Recorded& r) {
    // What follows the prefix is a session id or the word all; a path ending in /demo-phone-1
    // names the phone.
    auto id =
        percent_decode(std::string_view(r.path).substr(std::string_view("/api/user/my/app-sessions/").size()), false);
    std::lock_guard l(demo->mutex);
    auto mine = caller(r);
    if (!mine) return refusal("Sign in again.");
    if (id == "all") {
      // The ids are gathered first because end_session erases from the map this loop walks, which
      // would leave the loop with an invalid iterator.
      std::vector<std::string> others;
      for (const auto& [sid, d] : demo->sessions)
        if (sid != *mine) others.push_back(sid);
      for (const auto& sid : others) demo->end_session(sid);
      demo->save();
      // On a fresh fake with a single sign-in this is 1, the phone.
      return Reply::json(200, {{"revoked", others.size()}});
    }
    // The caller's own session is refused here; it ends through the sign-out path, which works
    // with the refresh token.
    if (id == *mine) return Reply::json(400, {{"message", "Sign out of this computer from Account instead."}});
    if (!demo->sessions.contains(id)) return Reply::json(404, {{"message", "That session has already ended."}});
    demo->end_session(id);
    demo->save();
    return Reply::json(200, json::object());
  });

  fake.on("GET", std::string(kDeletionBase), [demo, caller](const Recorded& r) {
    std::lock_guard l(demo->mutex);
    if (!caller(r)) return refusal("Sign in again.");
    return Reply::json(200, demo->deletion_status(wall_ms()));
  });

  // The request: {"confirm": true, "reauth": {"method": "password", "password"}}. Scheduling it
  // signs the account out everywhere, so the client's next call finds its session revoked.
  fake.on("POST", std::string(kDeletionBase), [demo, caller](const Recorded& r) {
    auto body = json::parse(r.body, nullptr, false);
    std::lock_guard l(demo->mutex);
    if (!caller(r)) return refusal("Sign in again.");
    if (!body.is_object() || body.value("confirm", false) != true)
      return Reply::json(400, {{"message", "Confirm the deletion first."}});
    // A missing reauth becomes a JSON null, for which text_of gives empty text, so the request
    // meets the method refusal without a check of its own.
    const json reauth = body.contains("reauth") ? body["reauth"] : json();
    const std::string method = text_of(reauth, "method");
    if (method != "password")
      return Reply::json(400,
                         {{"code", "REAUTH_METHOD_UNAVAILABLE"}, {"message", "Confirm it's you with your password."}});
    // 403 and not 401, because the session is alive and only the password is wrong; a new sign-in
    // is not what the client needs.
    if (text_of(reauth, "password") != demo->password)
      return Reply::json(403, {{"code", "REAUTH_FAILED"}, {"message", "That password is not right."}});
    // A request made while one is already scheduled keeps the first time, so asking again does not
    // push the purge date back. alreadyScheduled tells the client which case it was.
    const bool already = demo->deletion_requested_ms.has_value();
    if (!already) demo->deletion_requested_ms = wall_ms();
    // A notice of an earlier cancellation no longer holds once a new deletion is scheduled.
    demo->deletion_notice.reset();
    json answer = {{"status", "scheduled"},
                   {"deletionId", "deletion-" + demo->hex(6)},
                   {"purgeDate", Demo::day_of(*demo->deletion_requested_ms + kDeletionGraceDays * kDayMs)},
                   {"emailSentTo", kMaskedEmail},
                   {"alreadyScheduled", already}};
    // The tokens are cleared before the save. In the other order the file would still hold them,
    // and a restarted fake would accept them again.
    demo->end_every_session();
    demo->save();
    return Reply::json(200, answer);
  });

  fake.on("POST", std::string(kDeletionBase) + "/notice/ack", [demo, caller](const Recorded& r) {
    auto at = text_of(json::parse(r.body, nullptr, false), "cancelledAt");
    std::lock_guard l(demo->mutex);
    if (!caller(r)) return refusal("Sign in again.");
    // The times must match, so acknowledging an older cancellation does not remove a newer one.
    // The answer is 200 in either case.
    if (demo->deletion_notice && demo->deletion_notice->value("cancelledAt", "") == at) demo->deletion_notice.reset();
    return Reply::json(200, json::object());
  });

  // For tests: the account as the service holds it.
  fake.on("GET", "/__fake/account", [demo](const Recorded&) {
    // No session is asked for. signedIn looks at access tokens, which are not saved, so after a
    // restart it is false until a sign-in or renewal, even though the saved sessions are listed.
    std::lock_guard l(demo->mutex);
    json places = json::array();
    for (const auto& [id, d] : demo->sessions) places.push_back(d.to_json());
    return Reply::json(200, {{"deletion", demo->deletion_status(wall_ms())},
                             {"sessions", places},
                             {"signedIn", !demo->main_access.empty()},
                             {"profile",
                              {{"phone", demo->profile.phone},
                               {"school", demo->profile.school},
                               {"city", demo->profile.city},
                               {"grade", demo->profile.grade}}}});
  });
}

// Registration with an e-mailed code, and the password reset, on the sign-in service: the code
// of each is printed in the fake's output, as the demo's password is.
void install_demo_registration(FakeServices& fake, const std::shared_ptr<Demo>& demo) {
  // Covers the demo student's own address only, so its callers also look in registered.
  auto taken = [](const std::string& email) { return email == kDemoEmail; };
  fake.on("POST", "/api/user/pre-signup/email-confirmation/send-code", [demo, taken](const Recorded& r) {
    auto email = text_of(json::parse(r.body, nullptr, false), "email");
    std::lock_guard l(demo->mutex);
    if (email.find('@') == std::string::npos) return Reply::json(400, {{"message", "Enter a valid email address."}});
    if (taken(email) || demo->registered.contains(email))
      return Reply::json(409, {{"message", "An account with this email already exists. Sign in instead."}});
    // Asking again overwrites the earlier code, so only the latest one for an address is accepted.
    demo->signup_codes[email] = demo->email_code(email, "sign-up");
    return Reply::json(200, json::object());
  });
  fake.on("POST", "/api/user/pre-signup/email-confirmation/confirm", [demo](const Recorded& r) {
    auto body = json::parse(r.body, nullptr, false);
    auto email = text_of(body, "email");
    std::lock_guard l(demo->mutex);
    auto it = demo->signup_codes.find(email);
    // A wrong code leaves the entry in place for another try; the right one is erased below and
    // cannot be used twice.
    if (it == demo->signup_codes.end() || it->second != text_of(body, "code"))
      return Reply::json(400, {{"message", "That code is not right. Check the email and try again."}});
    demo->signup_codes.erase(it);
    // The token stands for the confirmed address, and registration accepts it only together with
    // that same e-mail.
    std::string token = "mail_" + demo->hex(16);
    demo->signup_tokens[token] = email;
    return Reply::json(200, {{"token", token}});
  });
  fake.on("GET", "/api/utils/geo/country-data", [](const Recorded& r) {
    std::string search = form_value(form_pairs(r.query), "search").value_or("");
    // std::tolower is undefined for negative values other than EOF, and char may be signed, hence
    // the unsigned char parameter.
    std::transform(search.begin(), search.end(), search.begin(), [](unsigned char c) { return std::tolower(c); });
    json list = json::array();
    for (const auto& [id, name, needs] :
         {std::tuple{"country-pt", "Portugal", false}, std::tuple{"country-us", "United States", true},
          std::tuple{"country-de", "Germany", false}}) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      // A match anywhere in the name counts: "uni" finds United States, and an empty search keeps
      // the whole list.
      if (lower.find(search) == std::string::npos) continue;
      list.push_back({{"_id", id}, {"name", name}, {"subdivisionRequired", needs}, {"subdivisionLabel", "State"}});
    }
    return Reply::json(200, list);
  });
  fake.on("GET", "/api/utils/geo/subdivisions", [](const Recorded& r) {
    // country-us is the one entry of the country list that requires a subdivision, so another id,
    // or none, gets an empty list.
    if (form_value(form_pairs(r.query), "country") != std::optional<std::string>("country-us"))
      return Reply::json(200, json::array());
    return Reply::json(
        200, json::array({{{"_id", "sub-us-fl"}, {"name", "FLORIDA"}}, {{"_id", "sub-us-ny"}, {"name", "NEW YORK"}}}));
  });
  fake.on("GET", "/api/statics/grade/fetch", [](const Recorded&) {
    json list = json::array();
    // Makes grades 5 to 12, eight entries, with ids such as grade-5.
    for (int g = 5; g <= 12; ++g) list.push_back({{"_id", "grade-" + std::to_string(g)}, {"name", std::to_string(g)}});
    return Reply::json(200, list);
  });
  fake.on("POST", "/api/user/validation/validate", [demo, taken](const Recorded& r) {
    auto body = json::parse(r.body, nullptr, false);
    const json obj = body.is_object() ? body.value("obj", json::object()) : json::object();
    // Problems do not change the status: the answer is 200 with a list of them, and an empty list
    // means the fields are accepted.
    json found = json::array();
    auto email = text_of(obj, "email");
    std::lock_guard l(demo->mutex);
    if (taken(email) || demo->registered.contains(email))
      found.push_back({{"field", "email"}, {"message", "An account with this email already exists."}});
    // Checked only if the key was sent, so a form can have the e-mail checked before a password is
    // typed.
    if (obj.contains("password") && text_of(obj, "password").size() < 8)
      found.push_back({{"field", "password"}, {"message", "At least 8 characters."}});
    return Reply::json(200, found);
  });
  fake.on("POST", "/api/user/auth/register/student", [demo, taken](const Recorded& r) {
    auto body = json::parse(r.body, nullptr, false);
    const json contact = body.is_object() ? body.value("contactInfo", json::object()) : json::object();
    auto email = text_of(contact, "email");
    auto password = text_of(contact, "password");
    std::lock_guard l(demo->mutex);
    // The token must exist and belong to this very address; otherwise confirming one address would
    // be enough to register another.
    auto token = demo->signup_tokens.find(text_of(contact, "mailToken"));
    if (token == demo->signup_tokens.end() || token->second != email)
      return Reply::json(400, {{"message", "Confirm your email with the code first."}});
    // Looked up again because an address can collect two tokens before it is registered; the
    // second registration then ends here with 409.
    if (taken(email) || demo->registered.contains(email))
      return Reply::json(409, {{"message", "An account with this email already exists. Sign in instead."}});
    if (password.size() < 8 || password != text_of(contact, "confirmPassword"))
      return Reply::json(400, {{"message", "Choose a password of at least 8 characters, typed twice."}});
    // Spent only after the checks have passed, so a refused password can be corrected without a
    // new code.
    demo->signup_tokens.erase(token);
    // Held in memory only: save does not write registered accounts, so they last as long as the
    // process.
    demo->registered[email] = password;
    return Reply::json(200, demo->issue_main(demo->open_device_session(r)));
  });

  // The reset: a code to the account's address, its check, and the new password.
  fake.on("POST", "/api/user/auth/password/reset", [demo](const Recorded& r) {
    auto username = text_of(json::parse(r.body, nullptr, false), "username");
    std::lock_guard l(demo->mutex);
    // The demo student may give the address or the username. Both become the username, because the
    // execute handler compares with it to choose which password to change.
    if (username == kDemoEmail) username = kDemoUsername;
    // The same answer whether or not the account exists, so the form tells nobody who has one.
    if (username == kDemoUsername || demo->registered.contains(username))
      demo->reset_codes[demo->email_code(username == kDemoUsername ? std::string(kDemoEmail) : username,
                                         "password reset")] = username;
    return Reply::json(200, json::object());
  });
  fake.on("GET", "/api/user/auth/password/check", [demo](const Recorded& r) {
    auto code = form_value(form_pairs(r.query), "code").value_or("");
    std::lock_guard l(demo->mutex);
    // Only looks the code up; it stays usable for the execute request that follows.
    return Reply::json(200, {{"status", demo->reset_codes.contains(code)}});
  });
  fake.on("POST", "/api/user/auth/password/execute", [demo](const Recorded& r) {
    auto body = json::parse(r.body, nullptr, false);
    auto next = text_of(body, "password");
    std::lock_guard l(demo->mutex);
    auto it = demo->reset_codes.find(text_of(body, "code"));
    if (it == demo->reset_codes.end())
      return Reply::json(400, {{"message", "This code has expired. Ask for a new one."}});
    if (next.size() < 8) return Reply::json(400, {{"message", "A new password needs at least 8 characters."}});
    if (next != text_of(body, "passwordConfirm"))
      return Reply::json(400, {{"message", "The two new passwords do not match."}});
    // The two kinds of account keep their passwords in different places, and only the demo
    // student's is in the state file, hence the save in this branch alone.
    if (it->second == kDemoUsername) {
      demo->password = next;
      demo->save();
    } else {
      demo->registered[it->second] = next;
    }
    // Erased last: the entry supplies the username above, and a refused new password leaves the
    // code valid for another try.
    demo->reset_codes.erase(it);
    return Reply::json(200, json::object());
  });
}

}  // namespace

// An empty path gives a fake that keeps nothing between runs. The handlers and the two functions
// returned share ownership of the Demo, so it lives on after this function returns.
DemoAccess install_demo(FakeServices& fake, std::filesystem::path state_file) {
  auto demo = std::make_shared<Demo>();
  demo->state_file = std::move(state_file);
  if (!demo->state_file.empty()) demo->load();

  // Password only: neither Google nor Apple is offered by the demo.
  fake.on("GET", "/api/user/auth/providers",
          Reply::json(
              200,
              {{"password", true}, {"apple", {{"desktop", false}, {"ios", false}}}, {"google", {{"desktop", false}}}}));

  fake.on("POST", "/api/user/auth/signin/local", [demo](const Recorded& r) {
    auto body = json::parse(r.body, nullptr, false);
    std::lock_guard l(demo->mutex);
    if (!demo->password_matches(text_of(body, "username"), text_of(body, "password")))
      return refusal("Wrong username or password.");
    demo->cancel_deletion_on_sign_in();
    return Reply::json(200, demo->issue_main(demo->open_device_session(r)));
  });

  // One path renews both kinds of session: the sign-in service's and a portal's.
  fake.on("POST", "/api/user/auth/signin/refresh", [demo](const Recorded& r) {
    auto token = text_of(json::parse(r.body, nullptr, false), "refreshToken");
    std::lock_guard l(demo->mutex);
    if (auto it = demo->main_refresh.find(token); it != demo->main_refresh.end()) {
      // Copied before the erase, which destroys the entry that holds the id.
      std::string session = it->second;
      // A refresh token works once: the answer carries its successor, and using the old one again
      // ends in the refusal below.
      demo->main_refresh.erase(it);
      return Reply::json(200, demo->issue_main(session));
    }
    if (auto it = demo->tenant_refresh.find(token); it != demo->tenant_refresh.end()) {
      std::string organization = it->second;
      demo->tenant_refresh.erase(it);
      return Reply::json(200, demo->issue_tenant(organization));
    }
    return refusal("Your session has ended. Please sign in again.");
  });

  fake.on("POST", "/api/user/auth/signout/local", [demo](const Recorded& r) {
    auto token = text_of(json::parse(r.body, nullptr, false), "refreshToken");
    std::lock_guard l(demo->mutex);
    if (auto it = demo->main_refresh.find(token); it != demo->main_refresh.end()) {
      // Ends the whole device session, so its access tokens stop working as well as the token
      // sent. An unknown token still gets 200, which makes signing out twice no error.
      demo->end_session(it->second);
      demo->save();
    }
    return Reply::json(200, json::object());
  });

  // Entering an olympiad the student has not joined yet joins it.
  fake.on("POST", "/api/user/oauth/tenant-session", [demo](const Recorded& r) {
    auto organization = text_of(json::parse(r.body, nullptr, false), "organization");
    std::lock_guard l(demo->mutex);
    // A portal session is obtained with a main access token; a tenant token is not accepted here.
    if (!demo->main_access.contains(bearer_of(r))) return refusal("Sign in again.");
    if (olympiad_name(organization).empty()) return Reply::json(404, {{"message", "There is no such olympiad."}});
    if (std::find(demo->olympiads.begin(), demo->olympiads.end(), organization) == demo->olympiads.end()) {
      demo->olympiads.push_back(organization);
      // Saved so that the olympiad is still in the oauth list after a restart. Entering one
      // already joined changes nothing and needs no save.
      demo->save();
    }
    return Reply::json(200, demo->issue_tenant(organization));
  });

  install_demo_account(fake, demo);
  install_demo_registration(fake, demo);

  fake.on("GET", "/api/statics/push-notification/my", [demo](const Recorded& r) {
    std::lock_guard l(demo->mutex);
    if (!demo->tenant_access.contains(bearer_of(r))) return refusal("Sign in again.");
    return Reply::json(200, {{"result", json::array()}, {"total", 0}});
  });

  // What the desk's other screens read of the portal: the demo student has no certificates,
  // reports, study materials, calendar, group challenges or further exams to add, and the
  // olympiad has published no fair-exam policy.
  auto tenant = [demo](const Recorded& r) {
    // Takes the mutex itself, so a handler that calls tenant must not hold it at that moment.
    std::lock_guard l(demo->mutex);
    return demo->tenant_access.contains(bearer_of(r));
  };
  // These paths differ only in their fixed answer. Each handler copies its own, since the list is
  // gone once the loop ends.
  for (const auto& [path, answer] :
       {std::pair{"/api/exam/certificate/fetch", json::array()}, std::pair{"/api/exam/category/fetch", json::array()},
        std::pair{"/api/exam/meta-data/fetch-exams", json::array()},
        std::pair{"/api/exam/report/fetch", json{{"current", json::array()}, {"old", json::array()}}},
        std::pair{"/api/file/policy/v1/public/integrity", json{{"current", nullptr}}}})
    fake.on("GET", path, [tenant, answer](const Recorded& r) {
      return tenant(r) ? Reply::json(200, answer) : refusal("Sign in again.");
    });
  // Stands outside the loop above because serverTime has to be worked out for each request.
  fake.on("GET", "/api/exam/ogc/menu", [tenant](const Recorded& r) {
    if (!tenant(r)) return refusal("Sign in again.");
    return Reply::json(200, {{"items", json::array()}, {"serverTime", iso_ms(wall_ms())}});
  });
  // The practice account on CodeCombat: the portal mints a sign-in link, here a page of this
  // fake, which the provider window opens as it would the site.
  fake.on("POST", "/api/user/coco/invoke", [&fake, tenant](const Recorded& r) {
    if (!tenant(r)) return refusal("Sign in again.");
    // The port is read when the request arrives and not when the handler is registered, so the
    // link carries the port in use at that time.
    return Reply::json(200,
                       {{"redirect", "https://127.0.0.1:" + std::to_string(fake.port()) + "/demo/codecombat/play"}});
  });
  // Settings by name, read by the desk and by the Grand Final: a wildcard read answers them
  // grouped by name, a plain one as a list.
  fake.on("GET", "/api/utils/settings/fetch", [demo, tenant](const Recorded& r) {
    // The lock ends with the inner block because tenant locks the same mutex; held across that
    // call, it would make the request wait for itself.
    bool main_session = false;
    {
      std::lock_guard l(demo->mutex);
      main_session = demo->main_access.contains(bearer_of(r));
    }
    if (!main_session && !tenant(r)) return refusal("Sign in again.");
    // Only the exact text true asks for the grouped form. Both answers are empty, but the client
    // still has to get an object or a list to match its request.
    const bool grouped = form_value(form_pairs(r.query), "wildcard") == std::optional<std::string>("true");
    return Reply::json(200, grouped ? json::object() : json::array());
  });
  fake.on("GET", "/api/user/my/promotional-eligibility", [demo](const Recorded& r) {
    std::lock_guard l(demo->mutex);
    if (!demo->main_access.contains(bearer_of(r))) return refusal("Sign in again.");
    return Reply::json(200, {{"allowed", false}});
  });

  // The Grand Final receives the session check as a function, so its handlers need no access to
  // Demo. The check locks for itself.
  install_demo_grand_final(fake, std::string(kStudentId), [demo](const Recorded& r) {
    std::lock_guard l(demo->mutex);
    return demo->main_access.contains(bearer_of(r));
  });

  // The board's list of olympiads, asked with the sign-in service's session.
  fake.on("GET", "/api/utils/organization/organization-data", [demo](const Recorded& r) {
    {
      // Only the token check needs the lock; the list is built from a constant table.
      std::lock_guard l(demo->mutex);
      if (!demo->main_access.contains(bearer_of(r))) return refusal("Sign in again.");
    }
    json list = json::array();
    for (const auto& [slug, name] : kOlympiads)
      list.push_back({{"slug", slug}, {"name", name}, {"domains", json::array({std::string(slug) + ".example.org"})}});
    return Reply::json(200, list);
  });

  DemoAccess access;
  access.authorize = [demo](const Recorded& r) {
    if (auto token = r.header("x-recording-token"); token && !token->empty()) return true;
    std::lock_guard l(demo->mutex);
    return demo->tenant_access.contains(bearer_of(r));
  };
  // Gives the organization the tenant token was issued for, or nullopt if the bearer token is not
  // a live tenant token. It locks for itself, as it is called from outside the handlers here.
  access.olympiad_of = [demo](const Recorded& r) -> std::optional<std::string> {
    std::lock_guard l(demo->mutex);
    auto it = demo->tenant_access.find(bearer_of(r));
    if (it == demo->tenant_access.end()) return std::nullopt;
    return it->second;
  };
  return access;
}

// The last digit is the place in kOlympiads plus one: estrelia is third and ends in 3. Reordering
// the table therefore changes the ids, and a tenth entry would make its id one digit longer. An
// unknown organization gives empty text.
std::string demo_application_id(std::string_view organization) {
  for (std::size_t i = 0; i < kOlympiads.size(); ++i)
    if (kOlympiads[i].first == organization) return "64de0000000000000000a00" + std::to_string(i + 1);
  return {};
}

namespace {

// "DD-MM-YYYY HH:MM" in UTC, the portal's session start.
std::string wall_clock_utc(std::int64_t unix_ms) {
  // The division drops the milliseconds and the format drops the seconds: 3,723,000 ms is 3723 s
  // and prints as 01-01-1970 01:02. A time on a whole minute loses nothing.
  std::time_t t = static_cast<std::time_t>(unix_ms / 1000);
  std::tm tm{};
  // gmtime_r fills the tm given to it, where gmtime would share one between threads.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%d-%m-%Y %H:%M", &tm);
  return buf;
}

// Sets what the demo papers use; the other members of ExamQuestion keep their defaults.
ExamQuestion question(std::string id, int number, std::string type, std::string text) {
  ExamQuestion q;
  q.id = std::move(id);
  q.number = number;
  q.type = std::move(type);
  q.text = std::move(text);
  return q;
}

// An exams-list entry of a demo exam open all week.
json demo_listing(const std::string& category, bool free) {
  // free has to agree with the application it lists: false belongs with one that has a payment id,
  // a price and paid set to false.
  return {{"category", category},
          {"language", "English"},
          {"date", "Open all week"},
          {"sessionAlias", "Demo"},
          {"free", free},
          {"gradeEligible", true},
          {"canRemove", false},
          {"examStatus", "active"},
          {"displayTimeZone", "UTC"},
          {"user", {{"username", kDemoUsername}}}};
}

// The portal's record of a demo exam of questions, open all week for 45 minutes of writing,
// with the screen and one camera recorded.
json mixed_exam(const std::string& id, const json& session, const std::string& category, int questions,
                const std::string& terms) {
  // The units differ: duration is the open window in hours, 168 for the week, and examTime the
  // writing time in minutes. They have to agree with closes_ms and writing_ms, which the caller
  // sets in milliseconds.
  return {{"_id", id},
          {"session", session},
          {"duration", 7 * 24},
          {"examTime", 45},
          {"examType", "mixed"},
          {"maxTopic", 1},
          {"cameraCount", 1},
          {"requireScreenRecording", true},
          {"category", {{"name", category}}},
          {"language", {{"name", "English"}}},
          {"questionCount", questions},
          {"terms", terms}};
}

}  // namespace

// The window follows from now_ms: 10,000,000 less an hour is 6,400,000, which holds 106 whole
// minutes, so it opens at 6,360,000. Without the rounding, opens_ms would differ from the
// startTime text, which has no seconds.
void install_demo_exams(FakeExamPortal& portal, std::int64_t now_ms) {
  // The window opened on a whole minute an hour ago, as a session's start time reads.
  const std::int64_t opens = (now_ms - 3'600'000) / 60'000 * 60'000;
  const std::int64_t closes = opens + 7LL * 24 * 3'600'000;
  // One survey is shared: the free exam of each olympiad points to it, while the fee and the
  // challenge exams name none.
  const std::string survey_id = "64de00000000000000005e01";
  // The radio fields carry their choices in fieldItems. The text field has none and is the one
  // that may be left unanswered.
  portal.add_survey({{"_id", survey_id},
                     {"name", "About this exam"},
                     {"description", "Three short questions. Your answers help the olympiad plan the next exam."},
                     {"fields", json::array({
                                    {{"_id", "64de00000000000000005f01"},
                                     {"label", "How hard was the exam?"},
                                     {"required", true},
                                     {"status", "open"},
                                     {"fieldType", "radio"},
                                     {"fieldItems", {"Easy", "About right", "Hard"}}},
                                    {{"_id", "64de00000000000000005f02"},
                                     {"label", "Was there enough time?"},
                                     {"required", true},
                                     {"status", "open"},
                                     {"fieldType", "radio"},
                                     {"fieldItems", {"Yes", "No"}}},
                                    {{"_id", "64de00000000000000005f03"},
                                     {"label", "Anything else you would like to tell us?"},
                                     {"required", false},
                                     {"status", "open"},
                                     {"fieldType", "text"}},
                                })}});
  // Every demo exam's session: open since `opens`, for a week.
  const json demo_session = {{"startTime", wall_clock_utc(opens)},
                             {"tz", "global"},
                             {"examDurationCalculation", "dynamic"},
                             {"date", iso_ms(opens)},
                             {"sessionAlias", "Demo"}};
  // Gives each olympiad one free exam. i + 1 numbers the exam and its questions just as it numbers
  // the application, so question 2 of dovrani, the second entry, has an id ending in c202.
  for (std::size_t i = 0; i < kOlympiads.size(); ++i) {
    const auto& [slug, name] = kOlympiads[i];
    ExamApplication a;
    // Taken from the function and not spelled out again, so the id is the one its other callers
    // get for this olympiad.
    a.id = demo_application_id(slug);
    a.organization = std::string(slug);
    const std::string n = std::to_string(i + 1);
    // The 3 is the question count shown to the student and has to match the number of questions
    // listed below.
    a.exam = mixed_exam("64de0000000000000000e00" + n, demo_session, "Demo exam", 3,
                        "<p>This is a demo exam of the " + std::string(name) +
                            ". Your screen is recorded while you sit it; a camera is welcome but not needed.</p>"
                            "<ul><li>Work on your own.</li><li>Stay in the exam window until you hand in.</li></ul>");
    a.listing = demo_listing("Demo exam", true);
    a.questions = {
        question("64de0000000000000000c" + n + "01", 1, "choice",
                 "Which of these numbers is prime? A) 21  B) 27  C) 29  D) 33"),
        question("64de0000000000000000c" + n + "02", 2, "number", "What is 17 × 3?"),
        question("64de0000000000000000c" + n + "03", 3, "longText",
                 "In a few sentences, describe a problem you enjoyed solving and why."),
    };
    a.opens_ms = opens;
    a.closes_ms = closes;
    // 45 minutes are 2,700,000 ms, the same writing time as examTime in mixed_exam; change both
    // together.
    a.writing_ms = 45 * 60'000;
    a.survey_id = survey_id;
    portal.add_application(std::move(a));
  }
  // In the Estrelia Science Olympiad a second exam has a fee still to pay: the desk offers to
  // pay it through the portal's checkout, and it can be sat once paid.
  {
    ExamApplication a;
    a.id = std::string(kDemoPaidApplicationId);
    a.organization = "estrelia";
    a.exam = mixed_exam("64de0000000000000000e0d1", demo_session, "Demo exam with a fee", 1,
                        "<p>A demo exam with a fee: pay it from the desk, then sit it like the free one.</p>");
    a.listing = demo_listing("Demo exam with a fee", false);
    a.questions = {question("64de0000000000000000cd01", 1, "number", "What is 12 × 12?")};
    a.opens_ms = opens;
    a.closes_ms = closes;
    a.writing_ms = 45 * 60'000;
    // These fields make the exam wait for its payment. The free exams above leave them at their
    // defaults.
    a.payment_id = std::string(kDemoPaymentId);
    a.price = 1500;
    a.paid = false;
    portal.add_application(std::move(a));
  }
  // In the Caskene Olympiad a second exam is a paper of AI challenges: a picture with three
  // generations allowed, then a page to build with no limit.
  {
    ExamApplication a;
    a.id = std::string(kDemoChallengeApplicationId);
    a.organization = "caskene";
    // Written out because mixed_exam fixes values that differ here: the type is challenges,
    // writing takes 30 minutes and no camera is recorded.
    a.exam = {{"_id", "64de0000000000000000e0c1"},
              {"session", demo_session},
              {"duration", 7 * 24},
              {"examTime", 30},
              {"examType", "challenges"},
              {"cameraCount", 0},
              {"requireScreenRecording", true},
              {"category", {{"name", "Demo AI challenges"}}},
              {"language", {{"name", "English"}}},
              {"questionCount", 2},
              {"terms", "<p>Two AI challenges: describe what to make, pick the best result and hand it in.</p>"}};
    a.listing = demo_listing("Demo AI challenges", true);
    ExamChallenge picture;
    picture.id = "64de0000000000000000cc01";
    picture.name = "A lighthouse at night";
    picture.category = "sd";
    picture.file = "lighthouse-reference.png";
    // The page challenge below sets no quota, and its default stands for no limit.
    picture.quota = 3;
    ExamChallenge page;
    page.id = "64de0000000000000000cc02";
    page.name = "A page for the school fair";
    page.category = "vibecoding";
    a.challenges = {picture, page};
    a.opens_ms = opens;
    a.closes_ms = closes;
    // 1,800,000 ms, matching the examTime of 30 minutes above.
    a.writing_ms = 30 * 60'000;
    portal.add_application(std::move(a));
  }
  portal.add_announcement(
      {{"_id", "64de00000000000000000b01"},
       {"title", "Welcome to the demo"},
       {"short", "A demo exam is open in every olympiad this week."},
       {"content", "<p>Open <b>My exams</b> and start the demo exam to see the whole road of an exam.</p>"},
       {"createdAt", iso_ms(now_ms)}});
  // Dated one day, 86,400,000 ms, before the welcome, so the two announcements have a clear order
  // in time.
  portal.add_announcement(
      {{"_id", "64de00000000000000000b02"},
       {"title", "Recording during exams"},
       {"short", "Your screen is recorded while you sit an exam."},
       {"content", "<p>Keep the app open after you hand in until your recording has been sent.</p>"},
       {"createdAt", iso_ms(now_ms - 86'400'000)}});
}

}  // namespace fakes
