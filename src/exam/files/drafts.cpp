/*
 * Serves the page's calls to get, set and clear essay drafts. Each handler first finds the data
 * directory, and every path below it is built only from ids that passed check_segment. A get reads
 * inline and answers at once; a set or clear is packed into a closure that owns its strings and
 * runs as a blocking job. The asking call's number goes along with each change and decides the
 * order between changes that overlap. Reading and writing share one limit on the text, so a draft
 * is not refused on reading for a size that the write accepted.
 */
#include "exam/files/drafts.hpp"

#include <cstdint>
#include <string>
#include <system_error>

#include "core/path_segment.hpp"
#include "exam/files/local_files.hpp"
#include "platform/paths.hpp"

namespace exam {

namespace fs = std::filesystem;

namespace {

// The ids arrive with the page's call and become folder and file names, so a refused id stops the
// path from being built before the disk is touched.
std::expected<void, std::string> check_segment(std::string_view id) {
  if (is_path_segment(id)) return {};
  return std::unexpected("refusing to use " + files::quoted(id) + " as a draft path segment");
}

std::expected<fs::path, std::string> application_folder(const fs::path& data, std::string_view application_id) {
  if (auto ok = check_segment(application_id); !ok) return std::unexpected(ok.error());
  return data / "drafts" / application_id;
}

// A read is small and done inline; the task only hands back what it found.
boost::asio::awaitable<shell::Outcome> settled(shell::Outcome outcome) { co_return outcome; }

shell::Outcome null_or_failure(const std::expected<void, std::string>& r) {
  return r ? shell::Outcome::ok() : shell::Outcome::fail(r.error());
}

// A change flushes to the disk, so it runs as a blocking job.
template <typename F>
boost::asio::awaitable<shell::Outcome> changed(F change, std::string name) {
  // Both the change and its name are moved into the job, so neither depends on the caller's locals
  // while it waits.
  co_return null_or_failure(
      co_await files::off_the_runtime(std::move(change), files::PageWrite::draft, std::move(name)));
}

}  // namespace

std::expected<fs::path, std::string> drafts_root(const platform::PathResolver& paths) {
  auto data = paths.data_dir();
  if (!data) return std::unexpected("no data directory for essay drafts: " + data.error());
  return *data;
}

std::expected<fs::path, std::string> draft_path(const fs::path& data, std::string_view application_id,
                                                std::string_view question_id) {
  auto folder = application_folder(data, application_id);
  if (!folder) return folder;
  if (auto ok = check_segment(question_id); !ok) return std::unexpected(ok.error());
  // The ending is appended to the text, not set with replace_extension, which would turn the id
  // "q.1" into "q.json" and let different questions share a file.
  return *folder / (std::string(question_id) + ".json");
}

namespace {

// Where a draft was kept as plain text before drafts carried their time.
fs::path untimed_path(const fs::path& draft) {
  fs::path file = draft;
  // Swaps the last ending only: "q.1.json" becomes "q.1.txt".
  file.replace_extension(".txt");
  return file;
}

// The largest draft file read: a text of kDraftMaxBytes, each byte written at worst as six
// ("\u001f"), with the keys around it.
constexpr std::uintmax_t kDraftFileMaxBytes = 6 * kDraftMaxBytes + 64;

std::unexpected<std::string> too_large(const fs::path& file, std::uintmax_t bytes, std::uintmax_t limit) {
  return std::unexpected("the essay draft at " + file.string() + " holds " + std::to_string(bytes) +
                         " bytes, more than an essay may hold (" + std::to_string(limit) + "), so it is not put back");
}

// The file's text, none when it does not exist; one over `limit` bytes is not read. The page
// only logs what it is told: a failure names the file, so the damaged draft can be found.
std::expected<std::optional<std::string>, std::string> read_draft_file(const fs::path& file, std::uintmax_t limit) {
  // The size is asked first so that an oversized file is never loaded. An error here, as for a
  // missing file, is passed over, and the read below settles the outcome.
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (!ec && size > limit) return too_large(file, size, limit);
  auto text = files::read_text(file);
  if (!text && text.error() == files::kNotUtf8)
    return std::unexpected("the essay draft at " + file.string() + " is not UTF-8 text (" +
                           std::string(files::kNotUtf8) + "), so it is not put back");
  return text;
}

}  // namespace

std::expected<std::optional<EssayDraft>, std::string> draft_read(const fs::path& data, std::string_view application_id,
                                                                 std::string_view question_id) {
  auto file = draft_path(data, application_id, question_id);
  if (!file) return std::unexpected(file.error());
  auto kept = read_draft_file(*file, kDraftFileMaxBytes);
  if (!kept) return std::unexpected(kept.error());
  // The older text file is looked at only when the JSON file does not exist. A JSON file that is
  // damaged or too large has already returned its failure or does so below, so an older text never
  // stands in for it unnoticed.
  if (!*kept) {
    // This file holds the bare text without escapes or keys, so the text's own limit applies to it
    // directly.
    auto untimed = read_draft_file(untimed_path(*file), kDraftMaxBytes);
    if (!untimed) return std::unexpected(untimed.error());
    if (!*untimed) return std::optional<EssayDraft>{};
    return std::optional<EssayDraft>{EssayDraft{std::move(**untimed), std::nullopt}};
  }
  auto draft = core::json::from_text<EssayDraft>(**kept);
  if (!draft)
    return std::unexpected("the essay draft at " + file->string() + " does not read as one (" +
                           draft.error().text() + "), so it is not put back");
  // The file limit allows for escapes, 6 * 8,388,608 + 64 = 50,331,712 bytes, so an unescaped text
  // well over 8 MiB can pass it. The decoded text is therefore measured again.
  if (draft->text.size() > kDraftMaxBytes) return too_large(*file, draft->text.size(), kDraftMaxBytes);
  return std::optional<EssayDraft>{std::move(*draft)};
}

std::expected<void, std::string> draft_write(const fs::path& data, std::string_view application_id,
                                             std::string_view question_id, std::string_view text, std::int64_t at,
                                             std::uint64_t call) {
  auto file = draft_path(data, application_id, question_id);
  if (!file) return std::unexpected(file.error());
  // A draft the read would not put back is not written over the one that would.
  if (text.size() > kDraftMaxBytes)
    return std::unexpected("this essay draft holds " + std::to_string(text.size()) +
                           " bytes, more than an essay may hold (" + std::to_string(kDraftMaxBytes) +
                           "), so it is not kept; the draft kept before stays");
  const std::string bytes = core::json::to_text(EssayDraft{std::string(text), at});
  // The closure borrows this function's locals by reference, so it must have finished running
  // before change_in_order returns.
  return files::change_in_order(*file, call, [&]() -> std::expected<void, std::string> {
    // The first draft of an application finds no folder yet.
    if (auto made = files::make_folders(file->parent_path()); !made) return made;
    fs::path temporary = *file;
    // The file ends in ".json" already, so "q1.json" becomes "q1.json.tmp" in the same folder,
    // next to the draft it is to replace.
    temporary.replace_extension("json.tmp");
    auto written = files::replace_through(*file, temporary, bytes);
    // Leaves before the older text file is removed: when the replacement failed, that file may be
    // the only draft there is.
    if (!written) return written;
    // The text kept before drafts carried their time is older than this one; it would only be
    // read without this file.
    (void)files::remove_file(untimed_path(*file));
    return written;
  });
}

std::expected<void, std::string> drafts_clear_application(const fs::path& data, std::string_view application_id,
                                                          std::uint64_t call) {
  auto folder = application_folder(data, application_id);
  if (!folder) return std::unexpected(folder.error());
  // Clears the whole application folder, which takes in drafts of either format, under the same
  // call numbers as the writes.
  return files::clear_in_order(*folder, call);
}

std::vector<shell::CommandRow> draft_commands(const platform::PathResolver& paths) {
  using shell::arg;
  using shell::CommandContext;
  using shell::Outcome;
  // The handlers capture this pointer by value; capturing the reference parameter itself would tie
  // them to this function's scope.
  const platform::PathResolver* p = &paths;
  return {
      shell::task(
          "exam_draft_get",
          [p](const CommandContext&, std::string application_id, std::string question_id) {
            auto data = drafts_root(*p);
            if (!data) return settled(Outcome::fail(data.error()));
            auto draft = draft_read(*data, application_id, question_id);
            if (!draft) return settled(Outcome::fail(draft.error()));
            // No draft is a success without a record, so the page can tell it from a failed read.
            return settled(*draft ? Outcome::record(**draft) : Outcome::ok());
          },
          arg<std::string>("applicationId"), arg<std::string>("questionId"))
          .answers<std::optional<EssayDraft>>(),
      shell::task(
          "exam_draft_set",
          [p](const CommandContext& ctx, std::string application_id, std::string question_id, std::string text) {
            auto data = drafts_root(*p);
            if (!data) return settled(Outcome::fail(data.error()));
            // Made before the ids are moved into the closure below, which leaves them unspecified.
            std::string name = files::change_name(application_id, question_id);
            // An older draft still waiting need not write; one the write refuses answers for nothing.
            if (auto file = draft_path(*data, application_id, question_id); file && text.size() <= kDraftMaxBytes)
              files::note_asked(*file, ctx.call);
            // The time and number are taken from the call, not from the moment the job runs, so a
            // write that waited still carries the time the page gave the text. The initialisers
            // move data, ids and text away, so the path and size checks above have to come first.
            auto write = [data = std::move(*data), application_id = std::move(application_id),
                          question_id = std::move(question_id), text = std::move(text), at = ctx.taken_ms,
                          call = ctx.call] { return draft_write(data, application_id, question_id, text, at, call); };
            return changed(std::move(write), std::move(name));
          },
          arg<std::string>("applicationId"), arg<std::string>("questionId"), arg<std::string>("text"))
          .answers<shell::NoAnswer>(),
      shell::task(
          "exam_draft_clear",
          [p](const CommandContext& ctx, std::string application_id) {
            auto data = drafts_root(*p);
            if (!data) return settled(Outcome::fail(data.error()));
            std::string name = "clearing " + files::change_name(application_id);
            // Unlike a set, a clear announces nothing beforehand; its call number takes effect
            // once the job runs.
            auto clear = [data = std::move(*data), application_id = std::move(application_id), call = ctx.call] {
              return drafts_clear_application(data, application_id, call);
            };
            return changed(std::move(clear), std::move(name));
          },
          arg<std::string>("applicationId"))
          .answers<shell::NoAnswer>(),
  };
}

}  // namespace exam
