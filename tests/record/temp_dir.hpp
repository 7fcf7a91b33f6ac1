/*
 * Gives each test deriving from the fixture its own randomly named directory under the system temp
 * path.
 */
#pragma once

// A fresh folder per test, removed afterwards.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/uuid.hpp"

namespace record::testing {

class TempDir : public ::testing::Test {
 protected:
  // A derived fixture overriding this must call it before using `dir_`, which is empty until then.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("cv-records-" + core::uuid_v4_string());
    std::filesystem::create_directories(dir_);
  }
  // The error code keeps a failed removal from throwing; it is ignored.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // A failed read returns its error in angle brackets, so a content comparison shows the reason.
  std::string read(const std::filesystem::path& p) const {
    auto t = core::read_file(p);
    return t ? *t : "<" + t.error() + ">";
  }
  // A failed write ends only this helper; the calling test runs on, marked failed.
  void put(const std::filesystem::path& p, const std::string& text) const {
    ASSERT_TRUE(core::write_file_atomic(p, text));
  }
  std::filesystem::path dir_;
};

}  // namespace record::testing
