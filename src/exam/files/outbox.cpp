#include "exam/files/outbox.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <charconv>
#include <set>
#include <system_error>
#include <unordered_map>
#include <optional>
#include <mutex>

#include "base/files.hpp"
#include "core/atomic_file.hpp"
#include "core/crash_points.hpp"
#include "core/path_segment.hpp"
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

boost::asio::awaitable<shell::Outcome> settled(shell::Outcome outcome) { co_return outcome; }

shell::Outcome null_or_failure(const std::expected<void, std::string>& r) {
  return r ? shell::Outcome::ok() : shell::Outcome::fail(r.error());
}

// A listing may note a lost answer, flushed to the disk: a blocking job too, in the answers' lane.
template <typename F>
boost::asio::awaitable<shell::Outcome> listed(F list) {
  auto done = co_await files::page_write_lane(files::PageWrite::answer).run(std::move(list));
  if (!done) co_return shell::Outcome::fail(std::move(done.error().message));
  if (!*done) co_return shell::Outcome::fail(done->error());
  co_return shell::Outcome::record(**done);
}

// A change flushes to the disk (or removes), so it runs as a blocking job.
template <typename F>
boost::asio::awaitable<shell::Outcome> changed(F change, std::string name) {
  co_return null_or_failure(
      co_await files::off_the_runtime(std::move(change), files::PageWrite::answer, std::move(name)));
}

// Beside an answer's file, "<question>.lost" says that a kept answer to the question was
// damaged and dropped, so that every listing names the question until the student answers it
// again (a put) or the portal took an answer to it (a clear), or the application's answers go
// (the hand-in). Its presence is the knowledge and its bytes are never read. It is no ".json",
// so a reader that knows no marker passes it over.
constexpr std::string_view kLostExtension = ".lost";
// Beside it, "<question>.cut" says that an end of the program cut off the student's latest
// answer to the question before it reached the disk, and holds when that answer was put in the
// outbox (its `at`, in decimal). An answer the file holds with another `at` is an earlier one,
// which the student had changed since: the question is named the same way, with that earlier
// answer held back (sent, it would stand as the student's answer and end the naming). One with
// that `at` landed after all, in the moments the process had left.
constexpr std::string_view kCutExtension = ".cut";

fs::path marker_of(const fs::path& answer_file, std::string_view extension) {
  fs::path marker = answer_file;
  marker.replace_extension(extension);
  return marker;
}
fs::path lost_marker(const fs::path& answer_file) { return marker_of(answer_file, kLostExtension); }

// The newest put asked for and the newest landed, by answer file, in this run (by the calls'
// numbers, which grow): an end that cuts puts off keeps a loss only for a file whose newest put
// has not landed, and a put that lands ends that loss only if it is the newest. One lock for
// both sides, so a put landing as the loss is kept is either seen by it or removes it.
struct PutsInFlight {
  std::mutex mutex;
  struct Asked {
    std::uint64_t call = 0;
    std::int64_t at = 0;  // the answer's own
  };
  std::unordered_map<fs::path::string_type, Asked> asked;
  std::unordered_map<fs::path::string_type, std::uint64_t> landed;

  static PutsInFlight& instance() {
    static PutsInFlight* puts = new PutsInFlight;  // never destroyed: a put may land at the very end
    return *puts;
  }
  void ask(const fs::path& file, std::uint64_t call, std::int64_t at) {
    std::lock_guard lock(mutex);
    auto& newest = asked[file.native()];
    if (call >= newest.call) newest = {call, at};
  }
  // Under the lock: whether the newest put asked for has landed (none asked: it has).
  bool newest_landed(const fs::path& file) const {
    const auto a = asked.find(file.native());
    if (a == asked.end()) return true;
    const auto l = landed.find(file.native());
    return l != landed.end() && l->second >= a->second.call;
  }
};

// Removes a question's mark; one that will not go is said once and left: the change it
// follows is done.
void remove_marker(const fs::path& marker) {
  std::error_code ec;
  if (fs::remove(marker, ec)) {
    core::sync_folder(marker.parent_path());
  } else if (ec && !platform::files::is_missing(ec)) {
    shell::log_once("exam", "the mark of a lost answer at " + marker.string() +
                                " could not be removed: " + files::os_error_text(ec.value()));
  }
}

// The question's loss is no longer to be named. Called with the answer's file changed, under
// its lock.
void forget_loss(const fs::path& answer_file) {
  for (const std::string_view extension : {kLostExtension, kCutExtension}) remove_marker(marker_of(answer_file, extension));
}

// A put of `call` landed: a damaged answer's loss goes, and the loss of an answer an end cut
// off goes only with the newest answer asked for, which it was about.
void forget_loss_after_put(const fs::path& answer_file, std::uint64_t call) {
  remove_marker(lost_marker(answer_file));
  auto& puts = PutsInFlight::instance();
  std::lock_guard lock(puts.mutex);
  auto& newest = puts.landed[answer_file.native()];
  newest = std::max(newest, call);
  if (puts.newest_landed(answer_file)) remove_marker(marker_of(answer_file, kCutExtension));
}

// A damaged answer goes, its loss kept on the disk first (flushed, as the answer was): a kill
// between the two leaves the damaged file, which the next listing drops again. Without a
// question to name (`named` false) no marker is written. When the marker cannot be written,
// the damaged file stays, so the next listing still names the question. Called under the
// answer's lock.
std::expected<void, std::string> drop_damaged(const fs::path& file, bool named) {
  if (named) {
    const fs::path marker = lost_marker(file);
    fs::path temporary = marker;
    temporary.replace_extension("lost.tmp");
    if (auto kept = files::replace_flushed(marker, temporary, ""); !kept) return kept;
  }
  return files::remove_file(file);
}

// A change of one answer's file is on its way: an older one still waiting need not write.
void note_asked(const fs::path& data, std::string_view application_id, std::string_view question_id,
                std::uint64_t call) {
  if (auto file = outbox_answer_path(data, application_id, question_id)) files::note_asked(*file, call);
}

// The `at` a cut-off answer's mark holds; none when it does not read as one.
std::optional<std::int64_t> cut_off_at(const fs::path& marker) {
  auto text = files::read_text(marker);
  if (!text || !*text) return std::nullopt;
  std::int64_t at = 0;
  const std::string& digits = **text;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), at);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return at;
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
    // A crash test's kill with the temporary whole on the disk and not yet renamed.
    auto put = files::replace_flushed(*file, temporary, bytes, [] { core::crash_points::reached("outbox-temporary"); });
    if (!put) return put;
    forget_loss_after_put(*file, call);
    // A crash test's kill with the answer in place and not yet answered.
    core::crash_points::reached("outbox-put");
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
  auto question_of = [](const fs::path& file) {
    std::string question = file.stem().string();
    return is_path_segment(question) ? std::optional<std::string>(std::move(question)) : std::nullopt;
  };
  auto unreadable = [&](const fs::path& file) {
    if (auto question = question_of(file)) listing.unreadable.push_back(std::move(*question));
  };
  // The questions whose answer was lost at an earlier look, and those with an answer read back.
  std::set<std::string> marked, read_back;
  // The questions with an answer an end cut off, by that answer's `at` (none: unreadable).
  std::map<std::string, std::optional<std::int64_t>> cut;
  std::error_code ec;
  fs::directory_iterator it(*folder, ec);
  if (ec) {
    if (platform::files::is_missing(ec)) return listing;
    return std::unexpected(files::os_error_text(ec.value()));
  }
  // An entry the listing cannot give ends the walk; what was found so far is answered.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path file = it->path();
    if (file.extension() == kLostExtension) {
      if (auto question = question_of(file)) marked.insert(std::move(*question));
      continue;
    }
    if (file.extension() == kCutExtension) {
      if (auto question = question_of(file)) cut[*question] = cut_off_at(file);
      continue;
    }
    if (file.extension() != ".json") continue;  // leftover temporaries and anything else
    // Read and judged under the answer's lock: a put that lands meanwhile is read, never dropped
    // for the damage it replaced.
    (void)files::change_in_order(file, 0, [&]() -> std::expected<void, std::string> {
      auto text = files::read_text(file);
      if (!text && text.error() != files::kNotUtf8) {
        // Unreadable now (a failing disk): left in place for a later look, since it may hold an
        // answer the portal never got, but never passed over without a word. Listed again at
        // every look, so said once.
        shell::log_once("exam", "an unsent answer at " + file.string() +
                                    " could not be read and is left for a later look: " + text.error());
        unreadable(file);
        return {};
      }
      if (text && !*text) return {};  // gone since the listing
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
        if (auto dropped = drop_damaged(file, question_of(file).has_value()); dropped)
          shell::log_line("exam",
                          "an unsent answer at " + file.string() + " would not parse and was dropped: " + damage);
        else
          shell::log_once("exam", "an unsent answer at " + file.string() +
                                      " would not parse and is kept, as its loss could not be noted: " +
                                      dropped.error() + " (it read: " + damage + ")");
        unreadable(file);
        return {};
      }
      if (auto question = question_of(file)) read_back.insert(std::move(*question));
      answers.push_back(std::move(*answer));
      return {};
    });
  }
  // A marker beside an answer read back is older than that answer (a put writes the answer
  // before it removes the marker): the question has its answer.
  for (const std::string& question : marked)
    if (!read_back.contains(question)) listing.unreadable.push_back(question);
  // An answer read back is the one cut off only by its `at`; a mark that does not read (cut
  // short with the computer) tells none apart, and the question is named.
  const auto is_cut_off = [&](const std::string& question, std::int64_t at) {
    const auto found = cut.find(question);
    return found != cut.end() && found->second != at;
  };
  for (const auto& [question, at] : cut) {
    const bool landed = std::any_of(answers.begin(), answers.end(), [&](const PendingAnswer& a) {
      return a.question_id == question && !is_cut_off(question, a.at);
    });
    if (!landed) {
      listing.unreadable.push_back(question);
      listing.cut.push_back({question, at});
    }
  }
  std::erase_if(answers, [&](const PendingAnswer& a) { return is_cut_off(a.question_id, a.at); });
  std::stable_sort(answers.begin(), answers.end(),
                   [](const PendingAnswer& a, const PendingAnswer& b) { return a.question_id < b.question_id; });
  std::sort(listing.unreadable.begin(), listing.unreadable.end());
  listing.unreadable.erase(std::unique(listing.unreadable.begin(), listing.unreadable.end()), listing.unreadable.end());
  return listing;
}

std::expected<void, std::string> outbox_note_cut_off(const fs::path& data, const std::vector<std::string>& names) {
  std::set<fs::path> folders;
  for (const std::string& name : names) {
    // The name of a put; a clear's ("clearing app-1/q3") needs no note, as the portal has it.
    const auto slash = name.find('/');
    if (slash == std::string::npos) continue;
    auto file =
        outbox_answer_path(data, std::string_view(name).substr(0, slash), std::string_view(name).substr(slash + 1));
    if (!file) continue;
    // A put that was under way when the exit stopped waiting may have landed since; it is then
    // read back, not named. The answer's own lock is not taken: it is held through a put's slow
    // flushes, and the note has little time.
    auto& puts = PutsInFlight::instance();
    std::lock_guard lock(puts.mutex);
    if (puts.newest_landed(*file)) continue;
    const std::string at = std::to_string(puts.asked[file->native()].at);
    if (auto made = files::create_unflushed(marker_of(*file, kCutExtension), at); !made) return made;
    folders.insert(file->parent_path());
  }
  files::flush_folders(folders);
  return {};
}

std::expected<void, std::string> outbox_clear_answer(const fs::path& data, std::string_view application_id,
                                                     std::string_view question_id, std::uint64_t call) {
  auto file = outbox_answer_path(data, application_id, question_id);
  if (!file) return std::unexpected(file.error());
  return files::change_in_order(*file, call, [&]() -> std::expected<void, std::string> {
    auto removed = files::remove_file(*file);
    if (removed) forget_loss(*file);
    return removed;
  });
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
            // Put when the bridge took the call: of this answer and the essay draft written beside
            // it, the one the page gave later has the later time, whichever lands first.
            PendingAnswer answer{std::move(application_id), std::move(question_id), std::move(value),
                                 std::move(organization),   std::move(signature),   ctx.taken_ms};
            std::string name = files::change_name(answer.application_id, answer.question_id);
            if (auto file = outbox_answer_path(*data, answer.application_id, answer.question_id)) {
              files::note_asked(*file, ctx.call);
              PutsInFlight::instance().ask(*file, ctx.call, answer.at);
            }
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
            auto list = [data = std::move(*data), application_id = std::move(application_id)] {
              return outbox_pending(data, application_id);
            };
            return listed(std::move(list));
          },
          arg<std::string>("applicationId"))
          .answers<OutboxListing>(),
      shell::task(
          "exam_outbox_clear",
          [p](const CommandContext& ctx, std::string application_id, std::string question_id) {
            auto data = outbox_root(*p);
            if (!data) return settled(Outcome::fail(data.error()));
            std::string name = "clearing " + files::change_name(application_id, question_id);
            note_asked(*data, application_id, question_id, ctx.call);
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
