#pragma once
// Calls the program's command table the way the shell does, with the given Net registered,
// and waits for the page's answer.
#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "config/app_config.hpp"
#include "core/registry.hpp"
#include "fakes/fake_windows.hpp"

namespace fakes {

class TableCaller {
 public:
  template <typename T>
  TableCaller(core::Runtime& runtime, std::shared_ptr<T> net)
      : bridge_(app::command_table(config_, windows_), &runtime) {
    core::registry_detail::clear_for_tests();
    core::register_object(std::move(net));
  }
  // Calls the rows `rows` makes over this caller's windows instead: a feature's own table.
  template <typename T, typename Rows>
  TableCaller(core::Runtime& runtime, std::shared_ptr<T> net, Rows rows) : bridge_(rows(windows_), &runtime) {
    core::registry_detail::clear_for_tests();
    core::register_object(std::move(net));
  }
  ~TableCaller() { core::registry_detail::clear_for_tests(); }

  platform::IpcAnswer call(std::string command, std::string body) {
    std::promise<platform::IpcAnswer> answered;
    auto future = answered.get_future();
    bridge_.on_ipc({std::move(command), std::move(body), "main"},
                   [&answered](platform::IpcAnswer a) { answered.set_value(std::move(a)); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

 private:
  config::AppConfig config_ = config::build_app_config();
  FakeWindows windows_;
  shell::Bridge bridge_;
};

}  // namespace fakes
