#pragma once

// A fresh folder per test whose "log" folder takes the program log, so what the code under
// test logs stays with the test and never reaches the user's own log.

#include <filesystem>

#include "record/temp_dir.hpp"
#include "shell/log.hpp"

namespace record::testing {

class LoggedTempDir : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    std::filesystem::create_directories(dir_ / "log");
    shell::log_detail::reset_log_dir();
    shell::set_log_dir(dir_ / "log");
  }
  void TearDown() override {
    shell::log_detail::reset_log_dir();
    TempDir::TearDown();
  }
};

}  // namespace record::testing
