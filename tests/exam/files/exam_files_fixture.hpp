#pragma once

// The exam page's own files through their command rows, called the way the shell calls them,
// with a data and a configuration folder of the test's own (or none).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "fakes/fake_paths.hpp"
#include "shell/bridge.hpp"

namespace exam_files {

namespace fs = std::filesystem;

struct Answer {
  int status = 0;
  std::string body;
  std::string content_type;
};

class ExamFiles : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("cv-exam-files-" + core::uuid_v4_string());
    fs::create_directories(root_);
    paths_.data = root_ / "data";
    paths_.config = root_ / "config";
    runtime_.start();
  }
  void TearDown() override {
    runtime_.stop();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Sets the table the calls go to; the rows refer to this fixture's resolver.
  void use(std::vector<shell::CommandRow> rows) { bridge_.emplace(std::move(rows), &runtime_); }

  Answer call(std::string command, std::string body = "{}") {
    std::promise<platform::IpcAnswer> answered;
    auto future = answered.get_future();
    bridge_->on_ipc({std::move(command), std::move(body), "exam"},
                    [&answered](platform::IpcAnswer a) { answered.set_value(std::move(a)); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto a = future.get();
    return {a.status, a.body, a.content_type};
  }

  // Every file and folder below the root, as paths relative to it, sorted.
  std::vector<std::string> tree() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_)) out.push_back(fs::relative(e.path(), root_).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::string text_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  }

  fs::path root_;
  fakes::FakePaths paths_;
  core::Runtime runtime_;
  std::optional<shell::Bridge> bridge_;
};

// The text of a failure, decoded from the answer's JSON string, or of a text answer, which
// the page reads as it comes.
inline std::string text_of_answer(const Answer& a) {
  if (a.status == 200 && a.content_type.starts_with("text/plain; charset=utf-8")) return a.body;
  auto v = nlohmann::json::parse(a.body, nullptr, false);
  return v.is_string() ? v.get<std::string>() : "<not a JSON string: " + a.body + ">";
}

}  // namespace exam_files
