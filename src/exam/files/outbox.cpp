#include "exam/files/outbox.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/files.hpp"
#include "core/crash_points.hpp"
#include "core/path_segment.hpp"
#include "core/time.hpp"
#include "exam/files/local_files.hpp"
#include "platform/paths.hpp"
#include "shell/log.hpp"

namespace exam {

namespace fs = std::filesystem;

namespace {

std::expected<void, std::string> check_segment(std::string_view id) {
  if (is_path_segment(id)) return {};
  return std::unexpected("refusing to use " + files::quoted(id) + " as an outbox path segment");
}

std::expected<fs::path, std::string> application_folder(const fs::path& data, std::string_view application_id) {
  if (auto ok = check_segment(application_id); !ok) return std::unexpected(ok.error());
  return data / "outbox" / application_id;
}

// Now on the system clock in Unix ms; a clock that reads before 1970 gives 0.
std::int64_t now_millis() { return std::max<std::int64_t>(0, core::unix_millis_now()); }

boost::asio::awaitable<shell::Outcome> settled(shell::Outcome outcome) { co_return outcome; }

shell::Outcome null_or_failure(const std::expected<void, std::string>& r) {
  return r ? shell::Outcome::ok() : shell::Outcome::fail(r.error());
}

// A change flushes to the disk (or removes), so it runs as a blocking job.
template <typename F>
boost::asio::awaitable<shell::Outcome> changed(F change, std::string name) {
  co_return null_or_failure(
      co_await files::off_the_runtime(std::move(change), files::PageWrite::answer, std::move(name)));
}

}  // namespace

std::expected<fs::path, std::string> outbox_root(const platform::PathResolver& paths) {
  auto data = paths.data_dir();
  if (!data) return std::unexpected("no data directory for unsent answers: " + data.error());
  return *data;
}

std::expected<fs::path, std::string> outbox_answer_path(const fs::path& data, std::string_view application_id,
                                                        std::string_view question_id) {
  auto folder = application_folder(data, application_id);
  if (!folder) return folder;
  if (auto ok = check_segment(question_id); !ok) return std::unexpected(ok.error());
  return *folder / (std::string(question_id) + ".json");
}

std::expected<void, std::string> outbox_put(const fs::path& data, const PendingAnswer& answer, std::uint64_t call) {
  auto file = outbox_answer_path(data, answer.application_id, answer.question_id);
  if (!file) return std::unexpected(file.error());
  std::string bytes = core::json::to_text(answer);
  return files::change_in_order(*file, call, [&]() -> std::expected<void, std::string> {
    if (auto made = files::make_folders(file->parent_path()); !made) return made;
    fs::path temporary = *file;
    temporary.replace_extension("json.tmp");
    auto put = files::replace_flushed(*file, temporary, bytes);
    // A crash test's kill with the answer in place and not yet answered.
    if (put) core::crash_points::reached("outbox-put");
    return put;
  });
}

std::expected<OutboxListing, std::string> outbox_pending(const fs::path& data, std::string_view application_id) {
  auto folder = application_folder(data, application_id);
  if (!folder) return std::unexpected(folder.error());
  OutboxListing listing;
  std::vector<PendingAnswer>& answers = listing.answers;
  // The question a file that does not read was for, from its name; a name that is no question
  // id of ours (it came from the disk, not from us) names none.
  auto unreadable = [&](const fs::path& file) {
    std::string question = file.stem().string();
    if (is_path_segment(question)) listing.unreadable.push_back(std::move(question));
  };
  std::error_code ec;
  fs::directory_iterator it(*folder, ec);
  if (ec) {
    if (platform::files::is_missing(ec)) return listing;
    return std::unexpected(files::os_error_text(ec.value()));
  }
  // An entry the listing cannot give ends the walk; what was found so far is answered.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path file = it->path();
    if (file.extension() != ".json") continue;  // leftover temporaries and anything else
    auto text = files::read_text(file);
    if (!text && text.error() != files::kNotUtf8) {
      // Unreadable now (a failing disk): left in place for a later look, since it may hold an
      // answer the portal never got, but never passed over without a word. Listed again at
      // every look, so said once.
      shell::log_once("exam", "an unsent answer at " + file.string() +
                                  " could not be read and is left for a later look: " + text.error());
      unreadable(file);
      continue;
    }
    if (text && !*text) continue;  // gone since the listing
    // Bytes that are not UTF-8 are damage that no later look mends: kept, such a file would
    // never be sent and would stay for good, so it goes as one that does not parse.
    std::optional<PendingAnswer> answer;
    std::string damage = text ? std::string() : text.error();
    if (text) {
      auto parsed = core::json::from_text<PendingAnswer>(**text);
      if (parsed)
        answer = std::move(*parsed);
      else
        damage = parsed.error().text();
    }
    if (!answer) {
      shell::log_line("exam", "an unsent answer at " + file.string() + " would not parse and was dropped: " + damage);
      (void)files::remove_file(file);
      unreadable(file);
      continue;
    }
    answers.push_back(std::move(*answer));
  }
  std::stable_sort(answers.begin(), answers.end(),
                   [](const PendingAnswer& a, const PendingAnswer& b) { return a.question_id < b.question_id; });
  std::sort(listing.unreadable.begin(), listing.unreadable.end());
  return listing;
}

std::expected<void, std::string> outbox_clear_answer(const fs::path& data, std::string_view application_id,
                                                     std::string_view question_id, std::uint64_t call) {
  auto file = outbox_answer_path(data, application_id, question_id);
  if (!file) return std::unexpected(file.error());
  return files::change_in_order(*file, call, [&] { return files::remove_file(*file); });
}

std::expected<void, std::string> outbox_clear_application(const fs::path& data, std::string_view application_id,
                                                          std::uint64_t call) {
  auto folder = application_folder(data, application_id);
  if (!folder) return std::unexpected(folder.error());
  return files::clear_in_order(*folder, call);
}

std::vector<shell::CommandRow> outbox_commands(const platform::PathResolver& paths) {
  using shell::arg;
  using shell::CommandContext;
  using shell::opt;
  using shell::Outcome;
  const platform::PathResolver* p = &paths;
  return {
      shell::task(
          "exam_outbox_put",
          [p](const CommandContext& ctx, std::string application_id, std::string question_id, std::string value,
              std::optional<std::string> organization, std::optional<std::string> signature) {
            auto data = outbox_root(*p);
            if (!data) return settled(Outcome::fail(data.error()));
            PendingAnswer answer{std::move(application_id), std::move(question_id), std::move(value),
                                 std::move(organization),   std::move(signature),   now_millis()};
            std::string name = files::change_name(answer.application_id, answer.question_id);
            auto put = [data = std::move(*data), answer = std::move(answer), call = ctx.call] {
              return outbox_put(data, answer, call);
            };
            return changed(std::move(put), std::move(name));
          },
          arg<std::string>("applicationId"), arg<std::string>("questionId"), arg<std::string>("value"),
          opt<std::string>("organization"), opt<std::string>("signature"))
          .answers<shell::NoAnswer>(),
      shell::task(
          "exam_outbox_pending",
          [p](const CommandContext&, std::string application_id) {
            auto data = outbox_root(*p);
            if (!data) return settled(Outcome::fail(data.error()));
            auto listing = outbox_pending(*data, application_id);
            if (!listing) return settled(Outcome::fail(listing.error()));
            return settled(Outcome::record(*listing));
          },
          arg<std::string>("applicationId"))
          .answers<OutboxListing>(),
      shell::task(
          "exam_outbox_clear",
          [p](const CommandContext& ctx, std::string application_id, std::string question_id) {
            auto data = outbox_root(*p);
            if (!data) return settled(Outcome::fail(data.error()));
            std::string name = "clearing " + files::change_name(application_id, question_id);
            auto clear = [data = std::move(*data), application_id = std::move(application_id),
                          question_id = std::move(question_id),
                          call = ctx.call] { return outbox_clear_answer(data, application_id, question_id, call); };
            return changed(std::move(clear), std::move(name));
          },
          arg<std::string>("applicationId"), arg<std::string>("questionId"))
          .answers<shell::NoAnswer>(),
      shell::task(
          "exam_outbox_clear_all",
          [p](const CommandContext& ctx, std::string application_id) {
            auto data = outbox_root(*p);
            if (!data) return settled(Outcome::fail(data.error()));
            std::string name = "clearing " + files::change_name(application_id);
            auto clear = [data = std::move(*data), application_id = std::move(application_id), call = ctx.call] {
              return outbox_clear_application(data, application_id, call);
            };
            return changed(std::move(clear), std::move(name));
          },
          arg<std::string>("applicationId"))
          .answers<shell::NoAnswer>(),
  };
}

}  // namespace exam
