#include "fakes/demo.hpp"

#include "fakes/demo_grand_final.hpp"

#include <algorithm>
#include <ctime>
#include <array>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

namespace {

using nlohmann::json;

constexpr std::string_view kStudentId = "demo-student-1";

// The olympiads a student may belong to, by slug, with their names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kOlympiads{{
    {"fonmarra", "International Fonmarra Olympiad"},
    {"dovrani", "Dovrani Language Competition"},
    {"estrelia", "Estrelia Science Olympiad"},
    {"brevolt", "Brevolt Olympiad"},
    {"caskene", "Caskene Olympiad"},
}};

std::string olympiad_name(std::string_view slug) {
  for (const auto& [s, name] : kOlympiads)
    if (s == slug) return std::string(name);
  return {};
}

Reply refusal(std::string message) { return Reply::json(401, {{"message", std::move(message)}}); }

struct Demo {
  std::mutex mutex;
  std::mt19937_64 random{std::random_device{}()};
  std::filesystem::path state_file;
  std::vector<std::string> olympiads{"fonmarra", "estrelia"};
  std::set<std::string> main_access, main_refresh;
  std::map<std::string, std::string> tenant_access, tenant_refresh;  // token -> organization

  std::string hex(int bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < bytes; ++i) {
      auto b = random() & 0xff;
      out += digits[b >> 4];
      out += digits[b & 15];
    }
    return out;
  }

  // A session of the sign-in service: the answer of a sign-in or a renewal.
  json issue_main() {
    std::string access = unsigned_jwt({{"_id", kStudentId},
                                       {"username", kDemoUsername},
                                       {"firstName", "Demo"},
                                       {"lastName", "Student"},
                                       {"email", "demo.student@example.org"},
                                       {"userType", "student"},
                                       {"grade", 9},
                                       {"jti", hex(12)}});
    std::string refresh = "sv1_" + hex(24);
    main_access.insert(access);
    main_refresh.insert(refresh);
    json oauth = json::array();
    for (const auto& slug : olympiads) oauth.push_back({{"organization", slug}, {"name", olympiad_name(slug)}});
    save();
    return {{"accessToken", access}, {"refreshToken", refresh}, {"oauth", oauth}};
  }

  json issue_tenant(const std::string& organization) {
    std::string user = "demo-" + organization + "-user";
    std::string access = unsigned_jwt({{"_id", user}, {"organization", organization}, {"jti", hex(12)}});
    std::string refresh = "sv1_" + hex(24);
    tenant_access.insert_or_assign(access, organization);
    tenant_refresh.insert_or_assign(refresh, organization);
    return {{"accessToken", access}, {"tenantRefreshToken", refresh}, {"tenantUserId", user}};
  }

  // What a restarted fake needs to renew a stored sign-in: the live main refresh tokens and
  // the olympiads joined.
  void save() const {
    if (state_file.empty()) return;
    json state{{"refreshTokens", main_refresh}, {"olympiads", olympiads}};
    auto tmp = state_file;
    tmp += ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << state.dump();
    }
    std::error_code ec;
    std::filesystem::rename(tmp, state_file, ec);
  }

  void load() {
    std::ifstream in(state_file, std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    auto state = json::parse(text.str(), nullptr, false);
    if (!state.is_object()) return;
    if (auto t = state.find("refreshTokens"); t != state.end() && t->is_array())
      for (const auto& v : *t)
        if (v.is_string()) main_refresh.insert(v.get<std::string>());
    if (auto o = state.find("olympiads"); o != state.end() && o->is_array()) {
      std::vector<std::string> kept;
      for (const auto& v : *o)
        if (v.is_string() && !olympiad_name(v.get<std::string>()).empty()) kept.push_back(v.get<std::string>());
      olympiads = std::move(kept);
    }
  }
};

std::string bearer_of(const Recorded& r) {
  auto h = r.header("Authorization");
  if (!h || !h->starts_with("Bearer ")) return {};
  return h->substr(7);
}

std::string text_of(const json& body, const char* key) {
  if (!body.is_object()) return {};
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

DemoAccess install_demo(FakeServices& fake, std::filesystem::path state_file) {
  auto demo = std::make_shared<Demo>();
  demo->state_file = std::move(state_file);
  if (!demo->state_file.empty()) demo->load();

  // Password only: neither Google nor Apple is offered by the demo.
  fake.on("GET", "/api/user/auth/providers",
          Reply::json(200, {{"password", true}, {"apple", {{"desktop", false}, {"ios", false}}}, {"google", {{"desktop", false}}}}));

  fake.on("POST", "/api/user/auth/signin/local", [demo](const Recorded& r) {
    auto body = json::parse(r.body, nullptr, false);
    if (text_of(body, "username") != kDemoUsername || text_of(body, "password") != kDemoPassword)
      return refusal("Wrong username or password.");
    std::lock_guard l(demo->mutex);
    return Reply::json(200, demo->issue_main());
  });

  // One path renews both kinds of session: the sign-in service's and a portal's.
  fake.on("POST", "/api/user/auth/signin/refresh", [demo](const Recorded& r) {
    auto token = text_of(json::parse(r.body, nullptr, false), "refreshToken");
    std::lock_guard l(demo->mutex);
    if (demo->main_refresh.erase(token)) return Reply::json(200, demo->issue_main());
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
    if (demo->main_refresh.erase(token)) demo->save();
    return Reply::json(200, json::object());
  });

  // Entering an olympiad the student has not joined yet joins it.
  fake.on("POST", "/api/user/oauth/tenant-session", [demo](const Recorded& r) {
    auto organization = text_of(json::parse(r.body, nullptr, false), "organization");
    std::lock_guard l(demo->mutex);
    if (!demo->main_access.contains(bearer_of(r))) return refusal("Sign in again.");
    if (olympiad_name(organization).empty()) return Reply::json(404, {{"message", "There is no such olympiad."}});
    if (std::find(demo->olympiads.begin(), demo->olympiads.end(), organization) == demo->olympiads.end()) {
      demo->olympiads.push_back(organization);
      demo->save();
    }
    return Reply::json(200, demo->issue_tenant(organization));
  });

  fake.on("GET", "/api/user/my/real-details", [demo](const Recorded& r) {
    std::lock_guard l(demo->mutex);
    if (!demo->main_access.contains(bearer_of(r))) return refusal("Sign in again.");
    return Reply::json(200, {{"firstName", "Demo"}, {"lastName", "Student"}});
  });

  fake.on("GET", "/api/statics/push-notification/my", [demo](const Recorded& r) {
    std::lock_guard l(demo->mutex);
    if (!demo->tenant_access.contains(bearer_of(r))) return refusal("Sign in again.");
    return Reply::json(200, {{"result", json::array()}, {"total", 0}});
  });

  install_demo_grand_final(fake, std::string(kStudentId), [demo](const Recorded& r) {
    std::lock_guard l(demo->mutex);
    return demo->main_access.contains(bearer_of(r));
  });

  // The board's list of olympiads, asked with the sign-in service's session.
  fake.on("GET", "/api/utils/organization/organization-data", [demo](const Recorded& r) {
    {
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
  access.olympiad_of = [demo](const Recorded& r) -> std::optional<std::string> {
    std::lock_guard l(demo->mutex);
    auto it = demo->tenant_access.find(bearer_of(r));
    if (it == demo->tenant_access.end()) return std::nullopt;
    return it->second;
  };
  return access;
}

std::string demo_application_id(std::string_view organization) {
  for (std::size_t i = 0; i < kOlympiads.size(); ++i)
    if (kOlympiads[i].first == organization) return "64de0000000000000000a00" + std::to_string(i + 1);
  return {};
}

namespace {

// "DD-MM-YYYY HH:MM" in UTC, the portal's session start.
std::string wall_clock_utc(std::int64_t unix_ms) {
  std::time_t t = static_cast<std::time_t>(unix_ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%d-%m-%Y %H:%M", &tm);
  return buf;
}

ExamQuestion question(std::string id, int number, std::string type, std::string text) {
  ExamQuestion q;
  q.id = std::move(id);
  q.number = number;
  q.type = std::move(type);
  q.text = std::move(text);
  return q;
}

}  // namespace

void install_demo_exams(FakeExamPortal& portal, std::int64_t now_ms) {
  // The window opened on a whole minute an hour ago, as a session's start time reads.
  const std::int64_t opens = (now_ms - 3'600'000) / 60'000 * 60'000;
  const std::int64_t closes = opens + 7LL * 24 * 3'600'000;
  const std::string survey_id = "64de00000000000000005e01";
  portal.add_survey({{"_id", survey_id},
                     {"name", "About this exam"},
                     {"description", "Three short questions. Your answers help the olympiad plan the next exam."},
                     {"fields", json::array({
                         {{"_id", "64de00000000000000005f01"}, {"label", "How hard was the exam?"}, {"required", true},
                          {"status", "open"}, {"fieldType", "radio"}, {"fieldItems", {"Easy", "About right", "Hard"}}},
                         {{"_id", "64de00000000000000005f02"}, {"label", "Was there enough time?"}, {"required", true},
                          {"status", "open"}, {"fieldType", "radio"}, {"fieldItems", {"Yes", "No"}}},
                         {{"_id", "64de00000000000000005f03"}, {"label", "Anything else you would like to tell us?"},
                          {"required", false}, {"status", "open"}, {"fieldType", "text"}},
                     })}});
  for (std::size_t i = 0; i < kOlympiads.size(); ++i) {
    const auto& [slug, name] = kOlympiads[i];
    ExamApplication a;
    a.id = demo_application_id(slug);
    a.organization = std::string(slug);
    const std::string n = std::to_string(i + 1);
    a.exam = {{"_id", "64de0000000000000000e00" + n},
              {"session", {{"startTime", wall_clock_utc(opens)},
                           {"tz", "global"},
                           {"examDurationCalculation", "dynamic"},
                           {"date", iso_ms(opens)},
                           {"sessionAlias", "Demo"}}},
              {"duration", 7 * 24},
              {"examTime", 45},
              {"examType", "mixed"},
              {"maxTopic", 1},
              {"cameraCount", 1},
              {"requireScreenRecording", true},
              {"category", {{"name", "Demo exam"}}},
              {"language", {{"name", "English"}}},
              {"questionCount", 3},
              {"terms", "<p>This is a demo exam of the " + std::string(name) +
                            ". Your screen is recorded while you sit it; a camera is welcome but not needed.</p>"
                            "<ul><li>Work on your own.</li><li>Stay in the exam window until you hand in.</li></ul>"}};
    a.listing = {{"category", "Demo exam"},
                 {"language", "English"},
                 {"date", "Open all week"},
                 {"sessionAlias", "Demo"},
                 {"free", true},
                 {"gradeEligible", true},
                 {"canRemove", false},
                 {"examStatus", "active"},
                 {"displayTimeZone", "UTC"},
                 {"user", {{"username", kDemoUsername}}}};
    a.questions = {
        question("64de0000000000000000c" + n + "01", 1, "choice",
                 "Which of these numbers is prime? A) 21  B) 27  C) 29  D) 33"),
        question("64de0000000000000000c" + n + "02", 2, "number",
                 "What is 17 × 3?"),
        question("64de0000000000000000c" + n + "03", 3, "longText",
                 "In a few sentences, describe a problem you enjoyed solving and why."),
    };
    a.opens_ms = opens;
    a.closes_ms = closes;
    a.writing_ms = 45 * 60'000;
    a.survey_id = survey_id;
    portal.add_application(std::move(a));
  }
  portal.add_announcement({{"_id", "64de00000000000000000b01"},
                           {"title", "Welcome to the demo"},
                           {"short", "A demo exam is open in every olympiad this week."},
                           {"content", "<p>Open <b>My exams</b> and start the demo exam to see the whole road of an exam.</p>"},
                           {"createdAt", iso_ms(now_ms)}});
  portal.add_announcement({{"_id", "64de00000000000000000b02"},
                           {"title", "Recording during exams"},
                           {"short", "Your screen is recorded while you sit an exam."},
                           {"content", "<p>Keep the app open after you hand in until your recording has been sent.</p>"},
                           {"createdAt", iso_ms(now_ms - 86'400'000)}});
}

}  // namespace fakes
