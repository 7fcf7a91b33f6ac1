// corvantis-fake-services: the local fake of the organiser's services as a program, for page
// tests, window tests and scripts/run (a development build points its service hosts at
// 127.0.0.1:18443 and trusts <certs>/ca.pem through CORVANTIS_TEST_CA_FILE).
//
//   corvantis-fake-services [--port 18443] [--certs DIR] [--routes FILE] [--demo] [--certs-only]
//
// DIR keeps the authority and the server certificate across runs (made on first use). FILE
// holds routes as FakeServices::on_json reads them. --demo installs the demo student's routes
// (fakes/demo.hpp; its sign-ins are kept in DIR/demo-state.json) and prints
// "demo student: <username> <password>". --certs-only writes the certificates and ends. While it runs:
//   POST   /__fake/routes    adds or replaces routes (the same JSON)
//   GET    /__fake/requests  the requests recorded so far, control requests left out
//   DELETE /__fake/requests  forgets them
// It prints "listening on 127.0.0.1:<port>" once ready and stops on SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "fakes/demo.hpp"
#include "fakes/fake_services.hpp"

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
  std::filesystem::permissions(dir / "server.key", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  put(dir / "server.pem", made.server_cert_pem);
  put(dir / "ca.pem", made.ca_pem);
  return made;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 18443;
  std::string certs_dir, routes_file;
  bool demo = false, certs_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") port = std::stoi(next());
    else if (a == "--certs") certs_dir = next();
    else if (a == "--routes") routes_file = next();
    else if (a == "--demo") demo = true;
    else if (a == "--certs-only") certs_only = true;
    else {
      std::fprintf(stderr, "usage: corvantis-fake-services [--port N] [--certs DIR] [--routes FILE] [--demo] [--certs-only]\n");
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
    if (demo) {
      fakes::install_demo(fake, certs_dir.empty() ? std::filesystem::path() : std::filesystem::path(certs_dir) / "demo-state.json");
      std::cout << "demo student: " << fakes::kDemoUsername << " " << fakes::kDemoPassword << std::endl;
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
      return fakes::Reply::json(200, list);
    });
    fake.on("DELETE", "/__fake/requests", [&fake](const fakes::Recorded&) {
      fake.clear_requests();
      return fakes::Reply::no_content();
    });
    std::cout << "listening on " << fake.host() << std::endl;
    int sig = 0;
    sigwait(&signals, &sig);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvantis-fake-services: %s\n", e.what());
    return 1;
  }
  return 0;
}
