#include "app/setup.hpp"

#include "account/seen_deletion.hpp"
#include "app/rescue.hpp"
#include "config/build_kind.hpp"
#include "config/page_assets.hpp"
#include "core/registry.hpp"
#include "exam/files/leftover_temporaries.hpp"
#include "exam/files/local_files.hpp"
#include "exam/files/outbox.hpp"
#include "exam/log/telemetry_start.hpp"
#include "net/identity.hpp"
#include "net/net.hpp"
#include "notify/notify_task.hpp"
#include "ogc/cancel.hpp"
#include "ogc/registry.hpp"
#include "permissions/permission_items.hpp"
#include "platform/notification_permission.hpp"
#include "record/capture/capture_params.hpp"
#include "record/capture/sidecar.hpp"
#include "record/recorder/recorder_commands.hpp"
#include "settings/account_settings.hpp"
#include "settings/appearance.hpp"
#include "shell/app_menu.hpp"
#include "shell/exit_guards.hpp"
#include "shell/guard_sources.hpp"
#include "shell/log.hpp"
#include "update/updates.hpp"

namespace app {

std::expected<void, std::string> setup_app(const platform::ShellServices& services, const config::AppConfig& config) {
  // 1. The log directory; unknown means the log stays on standard error.
  if (auto dir = services.paths->log_dir()) shell::set_log_dir(*dir);

  // 2. The application menu; without it the program does not start.
  if (auto r = shell::build_app_menu(*services.menus, config); !r) return r;

  // 3. The stored appearance, before any window event.
  settings::apply_stored_appearance(*services.windows);

  // The lanes of the exam page's own writes, which the final exit waits for, and what an
  // earlier end left of those writes, settled before any page can write again.
  {
    auto optional = [](auto dir) { return dir ? std::optional<std::filesystem::path>(*dir) : std::nullopt; };
    shell::PageWritesSource::NoteLeft note_answers;
    if (auto data = optional(services.paths->data_dir()))
      note_answers = [data = *data](const std::vector<std::string>& names) {
        return exam::outbox_note_cut_off(data, names);
      };
    exam::files::register_page_writes(std::move(note_answers));
    exam::files::sweep_leftover_temporaries(optional(services.paths->data_dir()),
                                            optional(services.paths->config_dir()));
  }

  // What the permissions screen and the exam permission gate read of this computer.
  core::register_object(platform::make_notification_permission());
  permissions::register_permission_source(record::sidecar_path_check, record::this_screen_capture_refusal);

  // 4. The group-challenge upload registry, with the file dialogs and the document viewer's
  // way to uploaded files; it also answers the quit guard about running uploads.
  ogc::setup_group_uploads(*services.paths);

  // The identity link held for its confirmation, and the account deletion seen here; they
  // exist with or without the service client, which forgets them at sign-out.
  core::register_object(std::make_shared<net::PendingLink>());
  core::register_object(std::make_shared<account::SeenDeletionRecord>());

  // 5. The service client; without it the pages stay usable for what needs no service.
  if (auto net = net::net_state_setup(*services.paths)) {
    // Sign-out also forgets an identity link held for confirmation.
    net::join_sign_out(**net);
    // Sign-out also forgets an account deletion seen here.
    account::join_sign_out(**net);
    // Sign-out first cancels and aborts every group-challenge upload, then forgets them.
    ogc::join_sign_out(**net);
    core::register_object(*net);
    // The exam log: this launch's id, the sweep of earlier launches' wills, the first upload.
    exam::start_exam_log(*services.paths, *net, *services.windows);
    // Sign-out, an account change and a refusal of the services switch news and offers off.
    (*net)->edit_sign_out_neighbours([windows = services.windows](net::SignOutNeighbours& n) {
      n.switch_off_promotions = settings::switch_off_promotions_hook(*windows);
    });
    // The notification task: a look every 60 s (every 5 s while rows are held for an exam).
    notify::start_notification_task();
  } else {
    shell::log_line("net", "could not start: " + net.error().fmt());
  }

  // 6. Recording trees an older build left, before the recording engine exists.
  if (auto data = services.paths->data_dir()) {
    rescue_orphaned_recordings(*data);
    // The recording engine, with the exit guards' view of it.
    record::setup_recorder(*data);
  } else {
    shell::log_line("record", "no data directory, so no recording engine: " + data.error());
  }

  // 7. The update task: a check between exams when 6 hours have passed or on request.
  update::start_update_task();

  // 8. The main window: centred, with the guard of its close requests and focus.
  if (platform::Windows* windows = services.windows; windows->exists("main")) {
    (void)windows->center("main");
    (void)windows->set_event_handler("main",
                                     [windows](platform::WindowEvent& e) { shell::main_window_events(*windows, e); });
  }

  // What this build lacks to be of use, said once at start: its pages, its capture sidecar.
  if (!config::pages_packed()) shell::log_line("pages", std::string(config::kNoPagesLog));
  if (auto absent = record::sidecar_absence())
    shell::log_line("record", absent->text + "; nothing can be recorded (scripts/setup --sidecar builds it)");

  std::string launched = config.product_name + " " + config.version + " started";
  if (config::build::for_local_fake_services()) launched += ", " + std::string(config::build::kLocalFakeLogNote);
  shell::log_line("launch", launched);
  return {};
}

}  // namespace app
