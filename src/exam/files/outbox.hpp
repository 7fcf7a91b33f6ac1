#pragma once

// The unsent-answers outbox: each exam answer the portal has not yet accepted, one compact
// `PendingAnswer` file per question in "outbox" / application id / question id ".json" under
// the data directory, kept until the page clears it. (Not the queue of proctoring lines,
// which lives in the exam log's own folders.)

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "exam/files/pending_answer.hpp"
#include "shell/bridge.hpp"

namespace platform {
class PathResolver;
}

namespace exam {

// The data directory, or "no data directory for unsent answers: " and the resolver's text.
std::expected<std::filesystem::path, std::string> outbox_root(const platform::PathResolver& paths);

// data / "outbox" / application / question ".json"; both ids must be path segments (the
// application id is checked first), else "refusing to use "<id>" as an outbox path segment".
std::expected<std::filesystem::path, std::string> outbox_answer_path(const std::filesystem::path& data,
                                                                     std::string_view application_id,
                                                                     std::string_view question_id);

// Writes the answer whole through "<question>.json.tmp", flushed to the disk before the
// rename; an earlier answer to the question is replaced, or left as it was on failure. A loss
// kept for the question goes once the answer is in place.
// `call` orders the changes of one answer (files::change_in_order). Flushes to the disk:
// never on a runtime worker.
std::expected<void, std::string> outbox_put(const std::filesystem::path& data, const PendingAnswer& answer,
                                            std::uint64_t call = 0);

// The application's answers sorted by question id. Files that cannot be read are passed
// over; files that do not read as an answer are logged under "exam" and deleted, their loss
// kept beside them ("<question>.lost") first. Either way the question each was for (by the
// file's name) is listed as unreadable, and so is each question of a kept loss, at every
// listing, until a put or a clear of that question or of the application. Each file is read
// under its lock, so a put landing meanwhile is listed, never dropped. Flushes to the disk when
// it drops a file, and waits for a put of the same file: never on a runtime worker.
std::expected<OutboxListing, std::string> outbox_pending(const std::filesystem::path& data,
                                                         std::string_view application_id);

// The answers an end of the program cut off before they reached the disk, by the names their
// changes carry ("app-1/q3", as files::change_name gives them; any other name is passed over):
// each whose newest put has not landed gets its loss kept beside it, so that every listing
// names its question as one whose answer this computer lost, and holds back an earlier answer to
// it still on disk, until a put or a clear of it. An answer that lands after all is read back
// and named no more. Flushes to the disk.
std::expected<void, std::string> outbox_note_cut_off(const std::filesystem::path& data,
                                                     const std::vector<std::string>& names);

// Deletes one answer, and the loss kept for its question; a missing one is no failure.
std::expected<void, std::string> outbox_clear_answer(const std::filesystem::path& data, std::string_view application_id,
                                                     std::string_view question_id, std::uint64_t call = 0);

// Deletes the application's folder with all its answers; a missing one is no failure.
std::expected<void, std::string> outbox_clear_application(const std::filesystem::path& data,
                                                          std::string_view application_id, std::uint64_t call = 0);

// `exam_outbox_put`, `exam_outbox_pending`, `exam_outbox_clear`, `exam_outbox_clear_all`.
// The resolver must outlive the rows.
std::vector<shell::CommandRow> outbox_commands(const platform::PathResolver& paths);

}  // namespace exam
