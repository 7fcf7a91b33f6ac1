#include "exam/files/survey_marker.hpp"

#include "exam/files/local_files.hpp"
#include "platform/paths.hpp"
#include "shell/log.hpp"

namespace exam {

namespace fs = std::filesystem;

namespace {

boost::asio::awaitable<shell::Outcome> settled(shell::Outcome outcome) { co_return outcome; }

// A change flushes to the disk (or removes), so it runs as a blocking job.
template <typename F>
boost::asio::awaitable<shell::Outcome> changed(F change, std::string name) {
  auto done = co_await files::off_the_runtime(std::move(change), files::PageWrite::marker, std::move(name));
  co_return done ? shell::Outcome::ok() : shell::Outcome::fail(done.error());
}

}  // namespace

std::expected<fs::path, std::string> survey_marker_path(const platform::PathResolver& paths) {
  auto config = paths.config_dir();
  if (!config) return std::unexpected("no config directory for the survey marker: " + config.error());
  return *config / kSurveyFile;
}

std::expected<std::optional<SurveyMarker>, std::string> survey_marker_read(const fs::path& file) {
  auto text = files::read_text(file);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<SurveyMarker>{};
  auto marker = core::json::from_text<SurveyMarker>(**text);
  if (!marker) {
    shell::log_line("survey", "the pending-survey marker would not parse and was dropped: " + marker.error().text());
    (void)files::remove_file(file);
    return std::optional<SurveyMarker>{};
  }
  return std::optional<SurveyMarker>{std::move(*marker)};
}

std::expected<void, std::string> survey_marker_write(const fs::path& file, const SurveyMarker& marker,
                                                     std::uint64_t call) {
  std::string bytes = core::json::to_text(marker, core::json::Layout::indented);
  return files::change_in_order(file, call, [&]() -> std::expected<void, std::string> {
    if (auto made = files::make_folders(file.parent_path()); !made) return made;
    fs::path temporary = file;
    temporary.replace_extension("json.tmp");
    return files::replace_through(file, temporary, bytes);
  });
}

std::expected<void, std::string> survey_marker_remove(const fs::path& file, std::uint64_t call) {
  return files::change_in_order(file, call, [&] { return files::remove_file(file); });
}

std::expected<std::optional<SurveyMarker>, std::string> load_survey_marker(const fs::path& file) {
  auto text = files::read_text(file);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<SurveyMarker>{};
  auto marker = core::json::from_text<SurveyMarker>(**text);
  if (!marker) return std::unexpected(marker.error().text());
  return std::optional<SurveyMarker>{std::move(*marker)};
}

std::expected<void, std::string> save_survey_marker(const fs::path& file, const SurveyMarker& marker) {
  return survey_marker_write(file, marker);
}

std::vector<shell::CommandRow> survey_commands(const platform::PathResolver& paths) {
  using shell::arg;
  using shell::CommandContext;
  using shell::Outcome;
  const platform::PathResolver* p = &paths;
  return {
      shell::task("survey_marker_get",
                  [p](const CommandContext&) {
                    auto file = survey_marker_path(*p);
                    if (!file) return settled(Outcome::fail(file.error()));
                    auto marker = survey_marker_read(*file);
                    if (!marker) return settled(Outcome::fail(marker.error()));
                    return settled(*marker ? Outcome::record(**marker) : Outcome::ok());
                  })
          .answers<std::optional<SurveyMarker>>(),
      shell::task(
          "survey_marker_set",
          [p](const CommandContext& ctx, SurveyMarker marker) {
            auto file = survey_marker_path(*p);
            if (!file) return settled(Outcome::fail(file.error()));
            std::string name = "the marker of " + files::change_name(marker.application_id);
            auto write = [file = std::move(*file), marker = std::move(marker), call = ctx.call] {
              return survey_marker_write(file, marker, call);
            };
            return changed(std::move(write), std::move(name));
          },
          arg<SurveyMarker>("marker"))
          .answers<shell::NoAnswer>(),
      shell::task("survey_marker_clear",
                  [p](const CommandContext& ctx) {
                    auto file = survey_marker_path(*p);
                    if (!file) return settled(Outcome::fail(file.error()));
                    auto remove = [file = std::move(*file), call = ctx.call] {
                      return survey_marker_remove(file, call);
                    };
                    return changed(std::move(remove), "clearing the marker");
                  })
          .answers<shell::NoAnswer>(),
  };
}

}  // namespace exam
