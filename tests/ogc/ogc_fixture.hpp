/*
 * Builds the surroundings a group-challenge test runs in: SetUp fills the global registry with the
 * runtime, the net and an OgcState, then signs an account in and enters an olympiad. Tests script
 * answers on the fake by path; the fake's handlers and the shell callbacks write into shared
 * objects under a mutex, and the test reads them back through the helpers. Session changes are
 * made under the session's write lock. The state runs on the test's clock, while the helpers that
 * wait for its jobs poll in real time.
 */
#pragma once
// The group-challenge tests' fixture: a Net over the in-process fake with a student who has
// entered the brevolt olympiad, clocks the test moves (waits pass at once), a registry whose
// events and exit requests are noted, a source file on disk, and the group-challenge service
// and its presigned storage scripted on the fake.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "core/registry.hpp"
#include "net/session_fixture.hpp"
#include "ogc/ledger.hpp"
#include "ogc/registry.hpp"

namespace ogctest {

using fakes::Recorded;
using fakes::Reply;
using nlohmann::json;
using namespace std::chrono_literals;

// The four ids are 24 lowercase hex digits each, the form is_ogc_id accepts, so they are not
// refused locally before a request goes out.
inline const std::string kChallenge = "aaaaaaaaaaaaaaaaaaaaaaaa";
inline const std::string kGroup = "bbbbbbbbbbbbbbbbbbbbbbbb";
inline const std::string kStep = "cccccccccccccccccccccccc";
inline const std::string kFile = "dddddddddddddddddddddddd";
inline const std::string kBase = "/api/exam/ogc";
inline constexpr std::uint64_t kMiB = 1'048'576;

// What the registry sent to the window "main" and asked of the program.
struct Noted {
  // Guards events and exits, which the shell callbacks append to; a test that reads the vectors
  // directly has to hold it as well.
  std::mutex m;
  std::vector<std::pair<std::string, json>> events;
  std::vector<int> exits;
  // Copies of one job's progress payloads in order of arrival. The name is compared first, so
  // payloads of other events are not searched for an id.
  std::vector<json> rows_of(const std::string& id) {
    std::lock_guard l(m);
    std::vector<json> out;
    for (auto& [name, payload] : events)
      if (name == "ogc:progress" && payload.value("id", "") == id) out.push_back(payload);
    return out;
  }
  // Counts events of every name, not just progress rows.
  std::size_t count() {
    std::lock_guard l(m);
    return events.size();
  }
};

class OgcTest : public sessiontest::SessionTest {
 protected:
  // Must be declared before state: make_state copies this pointer into the callbacks while the
  // members are being initialised. The same holds for data, which is its argument.
  std::shared_ptr<Noted> noted = std::make_shared<Noted>();
  std::filesystem::path data = dir / "data";
  std::shared_ptr<ogc::OgcState> state = make_state(data);
  // Part bodies that reached storage, by fileId and part number.
  std::shared_ptr<std::map<std::pair<std::string, int>, std::string>> stored =
      std::make_shared<std::map<std::pair<std::string, int>, std::string>>();
  // Shared like the map it guards: the storage handlers copy both pointers, so they do not depend
  // on the fixture's own members.
  std::shared_ptr<std::mutex> stored_mutex = std::make_shared<std::mutex>();

  void SetUp() override {
    core::registry_detail::clear_for_tests();
    // The registry must not free rt, which it does not own, so the pointer carries a deleter that
    // does nothing.
    core::register_object(std::shared_ptr<core::Runtime>(&rt, [](core::Runtime*) {}));
    core::register_object(net);
    ogc::register_ogc(state);
    adopt("acc-1", "r-0");
    enter("brevolt", "tu-1", "ta-1");
  }
  // Empties the process-wide registry so that the bare pointer to rt and this test's state do not
  // stay behind for the next test.
  void TearDown() override { core::registry_detail::clear_for_tests(); }

  std::shared_ptr<ogc::OgcState> make_state(std::optional<std::filesystem::path> ledger) {
    ogc::OgcOptions o;
    o.ledger_dir = std::move(ledger);
    o.clock = clock;
    // The callbacks capture this copy and not the fixture, so a state that is still held elsewhere
    // keeps a valid place to write to.
    auto n = noted;
    o.shell.emit_main = [n](std::string_view event, std::string payload) {
      std::lock_guard l(n->m);
      n->events.emplace_back(std::string(event), json::parse(payload));
    };
    o.shell.request_exit = [n](int code) {
      std::lock_guard l(n->m);
      n->exits.push_back(code);
    };
    return std::make_shared<ogc::OgcState>(std::move(o));
  }

  void enter(const std::string& slug, const std::string& user, const std::string& token) {
    // The net and the session are passed as parameters because a coroutine keeps its parameters in
    // its own frame, whereas captures would live in the temporary lambda. The slug must name a
    // known brand, since the result of brand_from_slug is dereferenced unchecked.
    run([](std::shared_ptr<net::Net> n, net::TenantSession t) -> boost::asio::awaitable<void> {
      auto w = co_await n->session_lock.write();
      // Both changes happen while w holds the write lock, so a reader does not see the olympiad
      // entered without its tenant. Entering the same slug again replaces the tokens.
      n->session.entered_olympiad = t.organization;
      n->session.tenants.insert_or_assign(t.organization, t);
    }(net, net::TenantSession{slug, token, "tr-" + user, user, *net::brand_from_slug(slug)}));
  }
  void leave_olympiad() {
    run([](std::shared_ptr<net::Net> n) -> boost::asio::awaitable<void> {
      auto w = co_await n->session_lock.write();
      // Only the entered olympiad is cleared; the tenant's session stays in the map.
      n->session.entered_olympiad.reset();
    }(net));
  }

  // A file of `size` bytes whose content tells the offset of every 8-byte block.
  std::filesystem::path source(const std::string& name, std::uint64_t size) {
    auto p = dir / name;
    std::string bytes(size, '\0');
    // Each 8-byte block skips one letter: offset 7 gives 7, 'h', and offset 8 gives 1 + 8 = 9,
    // 'j'. The pattern repeats every 208 bytes, which does not divide a MiB: offset 0 holds 'a'
    // and offset 1 MiB holds 'c'.
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i / 8 + i) % 26);
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string slice(const std::filesystem::path& p, std::uint64_t offset, std::uint64_t length) {
    std::ifstream in(p, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    // The result always has the asked length; where the file is shorter, the rest stays zero
    // bytes.
    std::string s(length, '\0');
    in.read(s.data(), static_cast<std::streamsize>(length));
    return s;
  }

  // Has to match the addresses script_presign hands out, or the parts would be sent to an
  // unscripted path.
  std::string storage_path(const std::string& file_id, int part) {
    return "/s3/" + file_id + "/" + std::to_string(part);
  }

  // The create answer for a plan; presign answers with addresses on the fake; storage keeps
  // every part; complete answers the file as submitted.
  void script_service(const std::string& file_id, std::uint64_t part_size, std::uint32_t parts,
                      const std::string& create_path = "") {
    fake.on("POST",
            create_path.empty() ? kBase + "/student/groups/" + kGroup + "/steps/" + kStep + "/uploads" : create_path,
            Reply::json(200, {{"fileId", file_id},
                              {"partSize", part_size},
                              {"partCount", parts},
                              {"expiresAt", "2099-01-01T00:00:00Z"}}));
    script_presign(file_id);
    // Part numbers start at 1, so parts = 3 scripts the paths ending in 1, 2 and 3.
    for (std::uint32_t n = 1; n <= parts; ++n)
      script_storage(file_id, static_cast<int>(n), Reply::json(200, json::object()));
    fake.on("POST", kBase + "/uploads/" + file_id + "/complete",
            Reply::json(200, {{"file", {{"_id", file_id}, {"status", "submitted"}}}}));
    fake.on("POST", kBase + "/uploads/" + file_id + "/abort", Reply::json(200, json::object()));
  }
  void script_presign(const std::string& file_id, std::optional<std::string> expires = std::nullopt) {
    const std::string host = fake.host();
    fake.on("POST", kBase + "/uploads/" + file_id + "/presign", [host, file_id, expires](const Recorded& r) {
      json urls = json::array();
      // Only the numbers in the request are answered: partNumbers [2,3] yields two addresses,
      // ending in /2 and /3.
      const json asked = json::parse(r.body);
      for (auto& n : asked["partNumbers"])
        urls.push_back(
            {{"partNumber", n}, {"url", "https://" + host + "/s3/" + file_id + "/" + std::to_string(n.get<int>())}});
      json answer = {{"urls", urls}};
      // Without a given expiry the field is left out of the answer altogether, not sent as null.
      if (expires) answer["expiresAt"] = *expires;
      return Reply::json(200, answer);
    });
  }
  void script_storage(const std::string& file_id, int part, Reply reply) {
    auto kept = stored;
    auto m = stored_mutex;
    fake.on("PUT", storage_path(file_id, part), [kept, m, file_id, part, reply](const Recorded& r) {
      // A body counts as stored only when the scripted answer is a 2xx, so a part refused with 403
      // or 500 leaves no trace in the map. A part sent twice keeps its last body.
      if (reply.status >= 200 && reply.status < 300) {
        std::lock_guard l(*m);
        (*kept)[{file_id, part}] = r.body;
      }
      return reply;
    });
  }
  std::optional<std::string> stored_part(const std::string& file_id, int part) {
    std::lock_guard l(*stored_mutex);
    auto it = stored->find({file_id, part});
    if (it == stored->end()) return std::nullopt;
    return it->second;
  }

  ogc::PickedEntry picked(const std::filesystem::path& p) {
    // The path must name an existing regular file, because the facts are dereferenced unchecked.
    auto facts = *ogc::regular_file_facts(p);
    return state->picked().entry(p, facts.size, facts.mtime_ms, p.filename().string());
  }
  std::string pick(const std::filesystem::path& p) { return state->picked().insert(picked(p)); }

  std::optional<ogc::UploadRow> row(const std::string& key) {
    // The row is copied out inside with_jobs, so no pointer into the job table outlives the
    // access.
    return state->with_jobs([&](ogc::OgcState::Jobs& jobs) -> std::optional<ogc::UploadRow> {
      auto* j = ogc::OgcState::find(jobs, key);
      if (!j) return std::nullopt;
      return j->row;
    });
  }
  // Waits (for real) until the job's row has ended; answers it.
  ogc::UploadRow ended(const std::string& key, std::chrono::seconds bound = 20s) {
    for (auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
      auto r = row(key);
      if (r && ogc::has_ended(r->state)) return *r;
      std::this_thread::sleep_for(10ms);
    }
    // ASSERT macros need a function that returns void, so the timeout is recorded as a failure and
    // the last known row, or an empty one, is returned.
    ADD_FAILURE() << "the job " << key << " did not end";
    return row(key).value_or(ogc::UploadRow{});
  }
  template <typename F>
  bool eventually(F done, std::chrono::seconds bound = 10s) {
    for (auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    // One last try after the bound, so a condition that came true during the final sleep still
    // counts.
    return done();
  }

  std::size_t requests_to(const std::string& path) { return fake.requests_to(path).size(); }
};

inline json failure_json_of(const ogc::UploadFailure& f) { return json::parse(core::json::to_text(f)); }

// A row's failure as the pages get it.
inline json failure_json(const ogc::UploadRow& r) {
  // A row without an error gives JSON null, so a test can compare it like any other value.
  return r.error ? json::parse(core::json::to_text(*r.error)) : json(nullptr);
}

}  // namespace ogctest
