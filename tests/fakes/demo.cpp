#include "fakes/demo.hpp"

#include "fakes/demo_grand_final.hpp"

#include <algorithm>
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

std::function<bool(const Recorded&)> install_demo(FakeServices& fake, std::filesystem::path state_file) {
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

  return [demo](const Recorded& r) {
    if (auto token = r.header("x-recording-token"); token && !token->empty()) return true;
    std::lock_guard l(demo->mutex);
    return demo->tenant_access.contains(bearer_of(r));
  };
}

}  // namespace fakes
