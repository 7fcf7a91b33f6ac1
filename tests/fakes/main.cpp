// corvantis-fake-services: the local fake of the organiser's services as a program, for page
// tests, window tests and scripts/run (a development build points its service hosts at
// 127.0.0.1:18443 and trusts <certs>/ca.pem through CORVANTIS_TEST_CA_FILE).
//
//   corvantis-fake-services [--port 18443] [--certs DIR] [--routes FILE] [--demo] [--certs-only]
//                           [--demo-state STATE]
//                           [--s3-endpoint URL --s3-bucket NAME [--s3-region REGION]]
//                           [--recording-part-bytes N]
//
// DIR keeps the authority and the server certificate across runs (made on first use). FILE
// holds routes as FakeServices::on_json reads them. --demo installs the demo student's routes
// (fakes/demo.hpp; its sign-ins are kept in DIR/demo-state.json, or in STATE: a window test
// keeps its own, so tests side by side never share one), the exam portal with the demo's
// exams (fakes/fake_exam.hpp) and prints
// "demo student: <username> <password>". --certs-only writes the certificates and ends.
//
// It always serves object storage and the recording and group-challenge services' upload routes
// (fakes/fake_storage.hpp, fakes/fake_uploads.hpp); with --demo they take only the demo's
// sessions; --recording-part-bytes sets the part size their start answers ask for (and the
// smallest part the storage takes), so a test's recording is cut into many parts. With --s3-endpoint those services
// presign against that S3-compatible endpoint (path-style, SigV4) instead of the fake's own storage; its key pair comes
// from the environment, CORVANTIS_S3_ACCESS_KEY and CORVANTIS_S3_SECRET_KEY, never the command line.
//
// While it runs:
//   POST   /__fake/routes            adds or replaces routes (the same JSON)
//   GET    /__fake/requests          the requests recorded so far, control requests left out
//   DELETE /__fake/requests          forgets them
//   GET    /__fake/storage/requests  the storage's own record: key, part, status, code, MD5
//   GET    /__fake/storage/object    ?key=K: the bytes of a stored object
//   POST   /__fake/storage           {"minPartSize": N, "clearFaults": true, "faults": [{"method",
//                                    "key", "part", "times", "status", "code", "hangMs",
//                                    "closeAfterRead", "bytesPerSecond"}]}
//   GET    /__fake/uploads           the recording sessions (with how many finalize requests named
//                                    each) and group-challenge files
//   POST   /__fake/ogc               {"challenge": a challenge view}: the view the group's screens
//                                    read for that challenge (FakeOgcService::set_challenge_view)
//   GET    /__fake/pairing           the pairings of extra cameras (fakes/fake_pairing.hpp)
//   POST   /__fake/pairing           {"endExam": applicationId}: heartbeats under that exam's
//                                    grants answer "finish"
//   GET    /__fake/exam              with --demo: the exam portal's applications with their
//                                    answers, the survey answers, notice acknowledgements and
//                                    proctoring log lines it received
//   POST   /__fake/exam              with --demo: {"clearFaults": true, "faults": [{"route",
//                                    "times", "status", "message", "code"}], "loseAnswers":
//                                    [{"route", "times"}], "teacherRequest":
//                                    {supervisor, requestedAt, expiresAt} | null}
//                                    (routes: fakes/fake_exam.hpp)
//   GET    /__fake/account           with --demo: the demo account's deletion, devices and profile
// It prints "listening on 127.0.0.1:<port>" once ready and stops on SIGINT or SIGTERM.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "fakes/demo.hpp"
#include "fakes/fake_exam.hpp"
#include "fakes/fake_pairing.hpp"
#include "fakes/fake_services.hpp"
#include "fakes/fake_storage.hpp"
#include "fakes/fake_uploads.hpp"
#include "fakes/s3_endpoint.hpp"

namespace {

std::optional<std::string> slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

fakes::TestCertificates certificates_in(const std::filesystem::path& dir) {
  auto ca = slurp(dir / "ca.pem"), cert = slurp(dir / "server.pem"), key = slurp(dir / "server.key");
  if (ca && cert && key) return {*ca, *cert, *key};
  std::filesystem::create_directories(dir);
  auto made = fakes::make_test_certificates(std::chrono::hours(24 * 365 * 5));
  put(dir / "server.key", made.server_key_pem);
  std::filesystem::permissions(dir / "server.key",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  put(dir / "server.pem", made.server_cert_pem);
  put(dir / "ca.pem", made.ca_pem);
  return made;
}

nlohmann::json storage_request_json(const fakes::StorageRequest& r) {
  nlohmann::json j = {{"method", r.method},    {"target", r.target}, {"key", r.key},       {"uploadId", r.upload_id},
                      {"bytes", r.body_bytes}, {"md5", r.body_md5},  {"status", r.status}, {"code", r.code}};
  j["part"] = r.part ? nlohmann::json(*r.part) : nlohmann::json(nullptr);
  return j;
}

fakes::FaultRule fault_rule(const nlohmann::json& j) {
  fakes::FaultRule rule;
  rule.method = j.value("method", "PUT");
  rule.key = j.value("key", "");
  if (j.contains("part") && j["part"].is_number_unsigned()) rule.part = j["part"].get<std::uint32_t>();
  rule.times = j.value("times", 1);
  rule.fault.status = j.value("status", 0);
  rule.fault.code = j.value("code", "InternalError");
  rule.fault.hang = std::chrono::milliseconds(j.value("hangMs", 0));
  rule.fault.close_after_read = j.value("closeAfterRead", false);
  rule.fault.bytes_per_second = j.value("bytesPerSecond", std::uint64_t{0});
  return rule;
}

void control_routes(fakes::FakeServices& fake, fakes::FakeStorage& storage, fakes::FakeRecordingService& recording,
                    fakes::FakeOgcService& ogc) {
  fake.on("GET", "/__fake/storage/requests", [&storage](const fakes::Recorded&) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : storage.requests()) list.push_back(storage_request_json(r));
    return fakes::Reply::json(200, list);
  });
  fake.on("GET", "/__fake/storage/object", [&storage](const fakes::Recorded& r) {
    auto key = fakes::form_value(fakes::form_pairs(r.query), "key");
    auto bytes = key ? storage.object(*key) : std::nullopt;
    if (!bytes) return fakes::Reply::json(404, {{"message", "no such object"}});
    return fakes::Reply::text(200, *bytes, "application/octet-stream");
  });
  fake.on("POST", "/__fake/storage", [&storage](const fakes::Recorded& r) {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object()) return fakes::Reply::json(400, {{"message", "a JSON object, please"}});
    if (body.value("clearFaults", false)) storage.clear_faults();
    if (body.contains("minPartSize")) storage.set_min_part_size(body["minPartSize"].get<std::uint64_t>());
    if (body.contains("faults"))
      for (const auto& f : body["faults"]) storage.add_fault(fault_rule(f));
    return fakes::Reply::no_content();
  });
  fake.on("POST", "/__fake/ogc", [&ogc](const fakes::Recorded& r) {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("challenge") || !body["challenge"].is_object())
      return fakes::Reply::json(400, {{"message", "{\"challenge\": a challenge view, please"}});
    ogc.set_challenge_view(body["challenge"]);
    return fakes::Reply::no_content();
  });
  fake.on("GET", "/__fake/uploads", [&recording, &ogc](const fakes::Recorded&) {
    nlohmann::json sessions = nlohmann::json::array(), files = nlohmann::json::array();
    for (const auto& s : recording.sessions())
      sessions.push_back({{"sessionId", s.id},
                          {"applicationId", s.application_id},
                          {"slot", s.slot},
                          {"key", s.key},
                          {"reportedParts", s.reported.size()},
                          {"finalized", s.finalized.value_or(nullptr)},
                          {"finalizeRequests", s.finalize_requests}});
    for (const auto& f : ogc.files())
      files.push_back({{"fileId", f.id}, {"name", f.name}, {"size", f.size}, {"key", f.key}, {"status", f.status}});
    return fakes::Reply::json(200, {{"recordingSessions", sessions}, {"ogcFiles", files}});
  });
}

// What the portal tells a hand-in about the recording: the sources the exam asks for that the
// recording service never saw a session of.
nlohmann::json recording_check(const fakes::FakeRecordingService& recording, const fakes::ExamApplication& a) {
  bool screen = false;
  int cameras = 0;
  for (const auto& s : recording.sessions()) {
    if (s.application_id != a.id) continue;
    if (s.slot == "screen")
      screen = true;
    else if (s.slot.starts_with("cam-"))
      ++cameras;
  }
  const bool screen_wanted = a.exam.value("requireScreenRecording", false);
  const int cameras_wanted = a.exam.value("cameraCount", 0);
  const int missing_cameras = std::max(0, cameras_wanted - cameras);
  const bool missing_screen = screen_wanted && !screen;
  return {{"penaltyPoints", missing_cameras * 5 + (missing_screen ? 10 : 0)},
          {"missingCameras", missing_cameras},
          {"missingScreen", missing_screen}};
}

void exam_control_routes(fakes::FakeServices& fake, fakes::FakeExamPortal& portal) {
  fake.on("GET", "/__fake/exam",
          [&portal](const fakes::Recorded&) { return fakes::Reply::json(200, portal.state_json()); });
  fake.on("POST", "/__fake/exam", [&portal](const fakes::Recorded& r) {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object()) return fakes::Reply::json(400, {{"message", "a JSON object, please"}});
    if (body.value("clearFaults", false)) portal.clear_faults();
    if (body.contains("faults") && body["faults"].is_array())
      for (const auto& f : body["faults"]) {
        nlohmann::json answer = {{"message", f.value("message", "The service is busy.")}};
        if (f.contains("code") && f["code"].is_string()) answer["code"] = f["code"];
        portal.fail(f.value("route", ""), fakes::Reply::json(f.value("status", 503), answer), f.value("times", 1));
      }
    if (body.contains("loseAnswers") && body["loseAnswers"].is_array())
      for (const auto& l : body["loseAnswers"]) portal.lose_answers(l.value("route", ""), l.value("times", 1));
    if (body.contains("teacherRequest"))
      portal.set_teacher_request(body["teacherRequest"].is_object() ? std::optional(body["teacherRequest"])
                                                                    : std::nullopt);
    return fakes::Reply::no_content();
  });
}

}  // namespace

int main(int argc, char** argv) {
  int port = 18443;
  std::string certs_dir, routes_file, demo_state;
  std::string s3_endpoint, s3_bucket, s3_region = "us-east-1";
  bool demo = false, certs_only = false;
  std::uint64_t recording_part_bytes = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port")
      port = std::stoi(next());
    else if (a == "--certs")
      certs_dir = next();
    else if (a == "--routes")
      routes_file = next();
    else if (a == "--demo")
      demo = true;
    else if (a == "--certs-only")
      certs_only = true;
    else if (a == "--demo-state")
      demo_state = next();
    else if (a == "--s3-endpoint")
      s3_endpoint = next();
    else if (a == "--s3-bucket")
      s3_bucket = next();
    else if (a == "--s3-region")
      s3_region = next();
    else if (a == "--recording-part-bytes")
      recording_part_bytes = std::stoull(next());
    else {
      std::fprintf(stderr,
                   "usage: corvantis-fake-services [--port N] [--certs DIR] [--routes FILE] [--demo] [--certs-only]\n"
                   "                               [--demo-state STATE]\n"
                   "                               [--s3-endpoint URL --s3-bucket NAME [--s3-region REGION]]\n"
                   "                               [--recording-part-bytes N]\n");
      return 2;
    }
  }

  // --certs-only makes (or keeps) the certificates in --certs and ends: a build that trusts the
  // fake's authority needs its file before any client is made.
  if (certs_only) {
    if (certs_dir.empty()) {
      std::fprintf(stderr, "--certs-only needs --certs DIR\n");
      return 2;
    }
    try {
      certificates_in(certs_dir);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    return 0;
  }

  // Signals are taken by sigwait below; every thread of the server inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    fakes::FakeOptions options;
    options.port = port;
    if (!certs_dir.empty()) options.certificates = certificates_in(certs_dir);
    fakes::FakeServices fake(std::move(options));
    fakes::Authorizer authorize = fakes::carries_a_token;
    fakes::DemoAccess access;
    if (demo) {
      std::filesystem::path state = demo_state;
      if (state.empty() && !certs_dir.empty()) state = std::filesystem::path(certs_dir) / "demo-state.json";
      access = fakes::install_demo(fake, state);
      authorize = access.authorize;
      std::cout << "demo student: " << fakes::kDemoUsername << " " << fakes::kDemoPassword << std::endl;
    }
    fakes::FakeStorage storage(fake);
    std::unique_ptr<fakes::S3Endpoint> outside;
    if (!s3_endpoint.empty()) {
      const char* access = std::getenv("CORVANTIS_S3_ACCESS_KEY");
      const char* secret = std::getenv("CORVANTIS_S3_SECRET_KEY");
      if (s3_bucket.empty() || !access || !secret)
        throw std::runtime_error(
            "--s3-endpoint needs --s3-bucket and CORVANTIS_S3_ACCESS_KEY, CORVANTIS_S3_SECRET_KEY");
      outside = std::make_unique<fakes::S3Endpoint>(
          fakes::S3EndpointOptions{s3_endpoint, s3_bucket, s3_region, access, secret});
    }
    fakes::ObjectStore& store = outside ? static_cast<fakes::ObjectStore&>(*outside) : storage;
    fakes::RecordingServiceOptions recording_options;
    if (recording_part_bytes > 0) {
      recording_options.part_target_bytes = recording_part_bytes;
      recording_options.min_part_bytes = recording_part_bytes;
      storage.set_min_part_size(recording_part_bytes);
    }
    // The pairing of extra cameras: its grants are recording credentials the recording service
    // takes for their own application and slot only, and a borrowed camera hears "finish" once
    // its exam is handed in.
    std::unique_ptr<fakes::FakeExamPortal> portal;
    std::unique_ptr<fakes::FakePairingService> pairing;
    fakes::PairingServiceOptions pairing_options;
    pairing_options.authorize = authorize;
    if (demo) pairing_options.olympiad_of = access.olympiad_of;
    pairing_options.exam_over = [&portal](const std::string& application_id) {
      if (!portal) return false;
      auto a = portal->application(application_id);
      return a && a->submitted_ms.has_value();
    };
    recording_options.authorize = [&pairing, authorize](const fakes::Recorded& r) {
      return pairing ? pairing->recording_authorizer(authorize)(r) : authorize(r);
    };
    recording_options.finish = [&pairing](const fakes::Recorded& r, const std::string& application_id) {
      return pairing && pairing->heartbeat_finish(r, application_id);
    };
    fakes::FakeRecordingService recording(fake, store, std::move(recording_options));
    pairing = std::make_unique<fakes::FakePairingService>(fake, &recording, std::move(pairing_options));
    fakes::OgcServiceOptions ogc_options;
    ogc_options.authorize = authorize;
    fakes::FakeOgcService ogc(fake, store, std::move(ogc_options));
    control_routes(fake, storage, recording, ogc);
    fake.on("GET", "/__fake/pairing",
            [&pairing](const fakes::Recorded&) { return fakes::Reply::json(200, pairing->state_json()); });
    fake.on("POST", "/__fake/pairing", [&pairing](const fakes::Recorded& r) {
      auto body = nlohmann::json::parse(r.body, nullptr, false);
      if (!body.is_object()) return fakes::Reply::json(400, {{"message", "a JSON object, please"}});
      if (body.contains("endExam") && body["endExam"].is_string())
        pairing->end_exam(body["endExam"].get<std::string>());
      return fakes::Reply::no_content();
    });
    if (demo) {
      fakes::ExamPortalOptions exam_options;
      exam_options.olympiad_of = access.olympiad_of;
      exam_options.recording_check = [&recording](const fakes::ExamApplication& a) {
        return std::optional<nlohmann::json>(recording_check(recording, a));
      };
      portal = std::make_unique<fakes::FakeExamPortal>(fake, std::move(exam_options));
      fakes::install_demo_exams(*portal, std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
      exam_control_routes(fake, *portal);
    }
    if (!routes_file.empty()) {
      auto text = slurp(routes_file);
      if (!text) throw std::runtime_error("cannot read " + routes_file);
      fake.on_json(nlohmann::json::parse(*text));
    }
    fake.on("POST", "/__fake/routes", [&fake](const fakes::Recorded& r) {
      fake.on_json(nlohmann::json::parse(r.body));
      return fakes::Reply::no_content();
    });
    fake.on("GET", "/__fake/requests", [&fake](const fakes::Recorded&) {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& r : fake.requests())
        if (!r.path.starts_with("/__fake/")) list.push_back(fakes::to_json(r));
      // Bodies may be binary (stored parts): bytes that are no UTF-8 are replaced, not refused.
      fakes::Reply reply;
      reply.body = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return reply;
    });
    fake.on("DELETE", "/__fake/requests", [&fake](const fakes::Recorded&) {
      fake.clear_requests();
      return fakes::Reply::no_content();
    });
    std::cout << "listening on " << fake.host() << std::endl;
    int sig = 0;
    sigwait(&signals, &sig);
    fake.stop();  // no request may reach the storage and services once they go
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvantis-fake-services: %s\n", e.what());
    return 1;
  }
  return 0;
}
