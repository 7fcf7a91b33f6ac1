#pragma once

// A data folder per test with a stretch in it, and a runtime for the tasks.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "record/fake_secret_store.hpp"
#include "record/store/stretch.hpp"
#include "record/temp_dir.hpp"

namespace record::store::testing {

class StoreTest : public record::testing::TempDir {
 protected:
  std::shared_ptr<record::testing::FakeSecretStore> secrets = std::make_shared<record::testing::FakeSecretStore>();

  Stretch make(std::uint64_t part_target = 8, std::string session = "sess-1", std::string slot = "screen") {
    auto s = create_stretch(
        dir_, make_manifest(std::move(session), "app-1", std::move(slot), 1, part_target, 1, "brevolt"), secrets);
    EXPECT_TRUE(s) << (s ? "" : s.error().text);
    return s ? std::move(*s) : Stretch{};
  }

  Stretch reread(const Stretch& s) {
    auto r = read_manifest(s.dir, secrets);
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    return r ? std::move(*r) : Stretch{};
  }

  static std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
};

template <typename T>
T run_on(core::Runtime& rt, boost::asio::awaitable<T> task) {
  return rt.spawn(std::move(task), boost::asio::use_future).get();
}

}  // namespace record::store::testing
