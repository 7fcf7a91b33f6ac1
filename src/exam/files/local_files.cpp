#include "exam/files/local_files.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/files.hpp"
#include "core/atomic_file.hpp"
#include "core/json/reasons.hpp"
#include "core/path_segment.hpp"
#include "core/registry.hpp"
#include "shell/guard_sources.hpp"

namespace exam::files {

namespace fs = std::filesystem;

namespace {

namespace files = platform::files;

std::unexpected<std::string> failure(int code) { return std::unexpected(os_error_text(code)); }
std::unexpected<std::string> failure(const std::error_code& ec) { return failure(ec.value()); }

// The length of the UTF-8 sequence that starts `s`, or 0 when it is not a valid one.
std::size_t sequence_length(std::string_view s) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (at(i) & 0xC0) == 0x80; };
  unsigned char c = at(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && at(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && at(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && at(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && at(1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

std::atomic<std::int64_t> flush_delay_ms{0};

// A test build's slow disk (slow_flushes_for_tests); nothing otherwise.
void before_flush() {
  if (const auto ms = flush_delay_ms.load(std::memory_order_relaxed); ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The last step of a replacing write, once the temporary is on the disk: the rename, and the
// folder flushed so that the rename survives a power cut too.
std::expected<void, std::string> rename_into_place(const fs::path& temporary, const fs::path& target) {
  if (auto renamed = files::rename(temporary, target); !renamed) return failure(renamed.error());
  before_flush();
  core::sync_folder(target.parent_path());
  return {};
}

}  // namespace

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

std::string quoted(std::string_view text) { return core::json::quoted(text); }

std::string change_name(std::string_view application_id, std::string_view question_id) {
  // Ids the change itself refuses come from outside and name nothing.
  if (!core::is_path_segment(application_id) || (!question_id.empty() && !core::is_path_segment(question_id)))
    return "a refused id";
  std::string name(application_id);
  if (!question_id.empty()) name += "/" + std::string(question_id);
  return name;
}

bool is_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t n = sequence_length(bytes);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::expected<std::optional<std::string>, std::string> read_text(const fs::path& file) {
  auto in = files::File::open(file, files::Mode::read);
  if (!in) {
    if (files::is_missing(in.error())) return std::optional<std::string>{};
    return failure(in.error());
  }
  auto text = in->read_rest();
  if (!text) return failure(text.error());
  if (!is_utf8(*text)) return std::unexpected(std::string(kNotUtf8));
  return std::optional<std::string>{std::move(*text)};
}

std::expected<void, std::string> make_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failure(ec.value());
  return {};
}

std::expected<void, std::string> replace_through(const fs::path& target, const fs::path& temporary,
                                                 std::string_view bytes) {
  auto out = files::File::open(temporary, files::Mode::replace);
  if (!out) return failure(out.error());
  if (auto written = out->write_all(bytes); !written) return failure(written.error());
  before_flush();
  if (auto flushed = out->flush(); !flushed) return failure(flushed.error());
  if (auto closed = out->close(); !closed) return failure(closed.error());
  return rename_into_place(temporary, target);
}

std::expected<void, std::string> replace_flushed(const fs::path& target, const fs::path& temporary,
                                                 std::string_view bytes, const std::function<void()>& flushed) {
  (void)files::remove(temporary);  // a leftover of an earlier attempt; failing here shows below
  auto opened = files::File::open(temporary, files::Mode::create_new);
  if (!opened) return failure(opened.error());
  files::File& out = *opened;
  auto abandon = [&](const std::error_code& err) {
    if (out.is_open()) (void)out.close();
    (void)files::remove(temporary);
    return failure(err);
  };
  if (auto written = out.write_all(bytes); !written) return abandon(written.error());
  before_flush();
  if (auto flushed = out.flush(); !flushed) return abandon(flushed.error());
  if (auto closed = out.close(); !closed) return abandon(closed.error());
  if (flushed) flushed();
  return rename_into_place(temporary, target);
}

std::expected<void, std::string> remove_file(const fs::path& file) {
  if (auto removed = files::remove(file); !removed) return failure(removed.error());
  return {};
}

std::expected<void, std::string> remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec && !files::is_missing(ec)) return failure(ec);
  return {};
}

std::unique_lock<std::mutex> lock_writes_of(const fs::path& target) {
  // One lock per file, kept for the rest of the run (a run writes a few hundred files at
  // most): writes of different files never wait for each other, so one slow flush holds up
  // only the later writes of its own file.
  static std::mutex table_mutex;
  static std::unordered_map<fs::path::string_type, std::unique_ptr<std::mutex>> table;
  std::mutex* lock = nullptr;
  {
    std::lock_guard guard(table_mutex);
    auto& slot = table[target.native()];
    if (!slot) slot = std::make_unique<std::mutex>();
    lock = slot.get();
  }
  return std::unique_lock<std::mutex>(*lock);
}

namespace {

// A folder's lock: changes of files in it share it, a clear of it takes it alone, so a clear
// never runs beside a write that could make the folder again. Taken before a file's lock.
std::shared_mutex& folder_lock(const fs::path& folder) {
  static std::array<std::shared_mutex, 32> locks;
  return locks[std::hash<fs::path::string_type>{}(folder.native()) % locks.size()];
}

// The newest call that changed each file, that was asked to change it, and that cleared each
// folder, in this run.
struct CallOrder {
  std::mutex mutex;
  std::unordered_map<fs::path::string_type, std::uint64_t> changed;  // by file
  std::unordered_map<fs::path::string_type, std::uint64_t> asked;    // by file
  std::unordered_map<fs::path::string_type, std::uint64_t> cleared;  // by folder

  static CallOrder& instance() {
    static CallOrder order;
    return order;
  }

  bool out_of_date(const fs::path& target, std::uint64_t call) {
    std::lock_guard lock(mutex);
    auto newer = [&](const auto& map, const fs::path& key) {
      auto it = map.find(key.native());
      return it != map.end() && call < it->second;
    };
    return newer(changed, target) || newer(asked, target) || newer(cleared, target.parent_path());
  }
  void note_changed(const fs::path& target, std::uint64_t call) { note(changed, target, call); }
  void note_asked(const fs::path& target, std::uint64_t call) { note(asked, target, call); }
  void note(std::unordered_map<fs::path::string_type, std::uint64_t>& map, const fs::path& target,
            std::uint64_t call) {
    std::lock_guard lock(mutex);
    auto& last = map[target.native()];
    last = std::max(last, call);
  }
  // Notes the clear and answers the files of the folder that later calls changed; the files a
  // clear covers are forgotten, as the folder's own entry now stands for them.
  std::vector<fs::path> note_cleared(const fs::path& folder, std::uint64_t call) {
    std::lock_guard lock(mutex);
    auto& last = cleared[folder.native()];
    last = std::max(last, call);
    std::vector<fs::path> kept;
    for (auto it = changed.begin(); it != changed.end();) {
      const fs::path file(it->first);
      if (file.parent_path() != folder) {
        ++it;
      } else if (it->second > call) {
        kept.push_back(file);
        ++it;
      } else {
        it = changed.erase(it);
      }
    }
    std::erase_if(asked, [&](const auto& entry) {
      return entry.second <= call && fs::path(entry.first).parent_path() == folder;
    });
    return kept;
  }
};

}  // namespace

std::expected<void, std::string> change_in_order(const fs::path& target, std::uint64_t call, const Change& change) {
  std::shared_lock folder(folder_lock(target.parent_path()));
  auto file = lock_writes_of(target);
  CallOrder& order = CallOrder::instance();
  if (call != 0 && order.out_of_date(target, call)) return {};
  auto done = change();
  if (done && call != 0) order.note_changed(target, call);
  return done;
}

void note_asked(const fs::path& target, std::uint64_t call) {
  if (call != 0) CallOrder::instance().note_asked(target, call);
}

std::expected<void, std::string> clear_in_order(const fs::path& folder, std::uint64_t call) {
  std::unique_lock alone(folder_lock(folder));
  const std::vector<fs::path> kept =
      call != 0 ? CallOrder::instance().note_cleared(folder, call) : std::vector<fs::path>{};
  if (kept.empty()) return remove_folder(folder);
  // Later calls wrote some of its files: everything else goes, temporaries included.
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (files::is_missing(ec)) return {};
    return failure(ec);
  }
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    if (std::find(kept.begin(), kept.end(), entry) != kept.end()) continue;
    std::error_code removed;
    fs::remove_all(entry, removed);
    if (removed && !files::is_missing(removed)) return failure(removed);
  }
  if (ec) return failure(ec);
  return {};
}

}  // namespace exam::files

namespace exam::files {

// Two jobs of a kind let one file's flush overlap another's; more would only queue on the same
// disk while holding threads the recorder's journal needs. The marker is one file.
core::BlockingLane& page_write_lane(PageWrite kind) {
  static core::BlockingLane answers(2), drafts(2), marker(1);
  switch (kind) {
    case PageWrite::answer:
      return answers;
    case PageWrite::draft:
      return drafts;
    case PageWrite::marker:
      return marker;
  }
  return answers;
}

namespace {

class PageWrites final : public shell::PageWritesSource {
 public:
  explicit PageWrites(NoteLeft note_answers) : note_answers_(std::move(note_answers)) {}
  std::vector<Lane> page_write_lanes() const override {
    return {{"unsent answer(s)", &page_write_lane(PageWrite::answer), note_answers_},
            {"essay draft(s)", &page_write_lane(PageWrite::draft)},
            {"survey marker write(s)", &page_write_lane(PageWrite::marker)}};
  }

 private:
  NoteLeft note_answers_;
};

}  // namespace

void register_page_writes(shell::PageWritesSource::NoteLeft note_answers) {
  core::register_object<shell::PageWritesSource>(std::make_shared<PageWrites>(std::move(note_answers)));
}

std::expected<void, std::string> create_unflushed(const fs::path& file, std::string_view bytes) {
  if (auto made = make_folders(file.parent_path()); !made) return made;
  auto out = files::File::open(file, files::Mode::replace);
  if (!out) return failure(out.error());
  if (auto written = out->write_all(bytes); !written) return failure(written.error());
  return {};
}

void flush_folders(const std::set<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    before_flush();
    core::sync_folder(folder);
  }
}

void slow_flushes_for_tests(std::chrono::milliseconds delay) {
  flush_delay_ms.store(std::max<std::int64_t>(0, delay.count()), std::memory_order_relaxed);
}

}  // namespace exam::files
