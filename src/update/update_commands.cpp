/*
 * Builds the command rows through which the pages read the update state, ask for a check and
 * install a held package. A row looks the `Updates` up when it is called, not when the table is
 * built, so the table can be made before the object exists. When the lookup finds nothing, the
 * status answers null, the check still answers null, and the install fails with `kNothingHeld`.
 */
#include "update/update_commands.hpp"

#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "permissions/permission_commands.hpp"

namespace update {

std::vector<shell::CommandRow> update_commands(std::function<std::shared_ptr<Updates>()> updates,
                                               std::function<std::expected<void, std::string>()> relaunch,
                                               std::function<void()> start) {
  using shell::CommandContext;
  using shell::Outcome;
  return {
      shell::at_once("update_status",
                     [updates](const CommandContext&) {
                       auto u = updates();
                       if (!u) return Outcome::ok(nullptr);
                       return Outcome::record(u->status());
                     })
          .answers<std::optional<UpdateInfo>>(),
      shell::at_once("update_check_now",
                     [updates, start](const CommandContext&) {
                       // `start` comes before the lookup because it may be what registers the
                       // `Updates`; in the other order, the first request could find nothing to
                       // wake.
                       start();
                       if (auto u = updates()) u->wake();
                       return Outcome::ok(nullptr);
                     })
          .answers<shell::NoAnswer>(),
      shell::task("update_install_and_restart",
                  [updates, relaunch](const CommandContext&) -> boost::asio::awaitable<Outcome> {
                    auto u = updates();
                    if (!u) co_return Outcome::fail(std::string(kNothingHeld));
                    auto done = co_await u->install(relaunch);
                    co_return done ? Outcome::ok(nullptr) : Outcome::fail(done.error());
                  })
          .answers<shell::NoAnswer>(),
  };
}

std::vector<shell::CommandRow> update_commands(platform::Lifecycle& lifecycle) {
  platform::Lifecycle* life = &lifecycle;
  return update_commands([] { return core::find_object<Updates>(); },
                         [life] { return permissions::guarded_relaunch(*life); }, start_update_task);
}

}  // namespace update
