#pragma once

// A fresh exam-log root per test, with helpers to place files and wait for the disk worker.

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/json/json.hpp"
#include "core/uuid.hpp"
#include "exam/log/telemetry.hpp"

namespace exam::testing {

class ExamLogDir : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = std::filesystem::temp_directory_path() / ("cv-exam-log-" + core::uuid_v4_string());
    root_ = base_ / "telemetry";
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }

  void put(const std::filesystem::path& p, const std::string& text) const {
    std::filesystem::create_directories(p.parent_path());
    ASSERT_TRUE(core::write_file_atomic(p, text));
  }
  std::string read(const std::filesystem::path& p) const {
    auto t = core::read_file(p);
    return t ? *t : "<" + t.error() + ">";
  }

  // Returns once every job queued on `log` before this call has run.
  static void drain(ExamLog& log) {
    std::promise<void> done;
    auto fut = done.get_future();
    log.submit([&done] { done.set_value(); });
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }

  std::filesystem::path base_, root_;
};

inline Row line(std::string brand, std::optional<std::string> user, std::string tab, std::uint64_t seq,
                std::optional<std::string> application) {
  Row r;
  r.brand = std::move(brand);
  r.user_key = std::move(user);
  r.tab_id = std::move(tab);
  r.seq = seq;
  r.enqueued_at = 1772877600000;
  r.action = "Exam page opened";
  r.application = std::move(application);
  return r;
}

}  // namespace exam::testing
