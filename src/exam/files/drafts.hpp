#pragma once

// Essay drafts: a copy of each essay answer the exam page is writing, kept with the time the
// page gave it in "drafts" / application id / question id ".json" under the data directory, so
// that a text the page lost (a reload, a crash) can be offered back, and told apart from the
// unsent answer written beside it by which of the two the page gave later. Written, read and
// cleared by the exam page; cleared with the rest of an account's local data when it is deleted.
// A draft kept as plain text in "<question>.txt", before drafts carried their time, is still read.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "shell/bridge.hpp"

namespace platform {
class PathResolver;
}

namespace exam {

// One draft: its text, and when the page gave it (the asking call's time,
// shell::CommandContext::taken_ms, as an unsent answer's `at`). Compact, it is the file and the
// answer of `exam_draft_get`; a draft kept before drafts carried their time has none (null).
struct EssayDraft {
  std::string text;
  std::optional<std::int64_t> at;
  friend bool operator==(const EssayDraft&, const EssayDraft&) = default;
};

constexpr auto json_fields(core::json::tag<EssayDraft>) {
  using namespace core::json;
  return fields<EssayDraft>("EssayDraft", required("text", &EssayDraft::text), optional("at", &EssayDraft::at));
}

// The data directory, or "no data directory for essay drafts: " and the resolver's text.
std::expected<std::filesystem::path, std::string> drafts_root(const platform::PathResolver& paths);

// data / "drafts" / application / question ".json"; both ids must be path segments (the
// application id is checked first), else "refusing to use "<id>" as a draft path segment".
std::expected<std::filesystem::path, std::string> draft_path(const std::filesystem::path& data,
                                                             std::string_view application_id,
                                                             std::string_view question_id);

// An essay's own limit: the largest draft that is put back. 8 MiB of text is far beyond any
// essay, and its answer, however the page's call escapes it (at worst six bytes for a byte),
// still fits within the 64 MiB a call may carry: a draft put back can always be sent, where a
// larger one would fail every write and stand in the way of the answer kept beside it.
inline constexpr std::uintmax_t kDraftMaxBytes = 8u << 20;

// The draft, none when there is none. Without a "<question>.json", an earlier "<question>.txt"
// is read as a draft without a time. A text over kDraftMaxBytes is not answered, nor is a file
// that is not UTF-8 or does not read as a draft: the failure names the file ("the essay draft
// at <path> holds <n> bytes, more than an essay may hold (<limit>), so it is not put back";
// "the essay draft at <path> is not UTF-8 text (stream did not contain valid UTF-8), so it is
// not put back"; "the essay draft at <path> does not read as one (<reason>), so it is not put
// back").
std::expected<std::optional<EssayDraft>, std::string> draft_read(const std::filesystem::path& data,
                                                                 std::string_view application_id,
                                                                 std::string_view question_id);

// Replaces the draft whole, with the time `at`, through "<question>.json.tmp" (an earlier
// "<question>.txt" goes once it is in place); a failure leaves the earlier draft. A text over
// kDraftMaxBytes is refused before anything is touched ("this essay draft holds <n> bytes,
// more than an essay may hold (<limit>), so it is not kept; the draft kept before stays").
// `call` is the asking call's number (files::change_in_order): a write that a later call has
// overtaken leaves the later text in place. Flushes to the disk: never on a runtime worker.
std::expected<void, std::string> draft_write(const std::filesystem::path& data, std::string_view application_id,
                                             std::string_view question_id, std::string_view text, std::int64_t at,
                                             std::uint64_t call = 0);

// Deletes every draft of the application; none kept is no failure. Drafts written by calls
// numbered after `call` stay (files::clear_in_order).
std::expected<void, std::string> drafts_clear_application(const std::filesystem::path& data,
                                                          std::string_view application_id, std::uint64_t call = 0);

// `exam_draft_get`, `exam_draft_set`, `exam_draft_clear`. The resolver must outlive the rows.
std::vector<shell::CommandRow> draft_commands(const platform::PathResolver& paths);

}  // namespace exam
