// The system-independent halves of the camera listing: FFmpeg's DirectShow listings read as
// text, and the bounded run of a probe child.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>

#include "core/utf8.hpp"
#include "platform/camera_devices.hpp"

namespace platform {
namespace {

// The UTF-8 forms of the white space characters beyond ASCII.
constexpr std::array<std::string_view, 19> wide_spaces{
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// Compares plain char values, so no locale plays a part and the bytes of multi-byte UTF-8
// characters never match.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// ASCII blanks and the encodings in wide_spaces may alternate, so the loop starts over after each
// removal and returns once neither kind stands in front. The result is a view into the caller's
// text.
std::string_view trim_start(std::string_view s) {
  for (;;) {
    if (!s.empty() && ascii_space(s.front())) {
      s.remove_prefix(1);
      continue;
    }
    bool removed = false;
    for (auto w : wide_spaces) {
      if (s.starts_with(w)) {
        s.remove_prefix(w.size());
        removed = true;
        break;
      }
    }
    if (!removed) return s;
  }
}

std::string_view trim_end(std::string_view s) {
  for (;;) {
    if (!s.empty() && ascii_space(s.back())) {
      s.remove_suffix(1);
      continue;
    }
    bool removed = false;
    // Each entry is compared as a whole byte sequence, so in valid UTF-8 the cut falls on a
    // character boundary.
    for (auto w : wide_spaces) {
      if (s.ends_with(w)) {
        s.remove_suffix(w.size());
        removed = true;
        break;
      }
    }
    if (!removed) return s;
  }
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Lines end at "\n"; a "\r" before it is dropped; a last line without "\n" counts.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    // With no line feed left, end is npos and substr takes the whole rest.
    auto line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The line without its bracketed tag of the printing component, trimmed.
std::string_view untagged(std::string_view line) {
  line = trim_start(line);
  if (line.starts_with('[')) {
    auto close = line.find("] ");
    // A tag that is never closed gives an empty line, which parse_dshow_devices skips.
    if (close == std::string_view::npos) return {};
    line.remove_prefix(close + 2);
  }
  return trim(line);
}

// Takes the text between the parentheses, a comma-separated list: "audio, video" is split into
// "audio" and " video", and the trimmed second entry matches. An empty list answers false.
bool is_video_types(std::string_view types) {
  while (true) {
    auto comma = types.find(',');
    if (trim(types.substr(0, comma)) == "video") return true;
    if (comma == std::string_view::npos) return false;
    types.remove_prefix(comma + 1);
  }
}

// from_chars takes no plus sign, so one is stripped first. A minus sign, trailing characters or a
// value beyond 32 bits give nullopt.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// from_chars also reads "inf" and "nan" as numbers, so the caller has to check that the rate is
// finite.
std::optional<double> parse_rate(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && ascii_space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !ascii_space(s[i])) ++i;
    // Trailing white space leaves i equal to start, and no empty word is stored.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Whole seconds read as seconds, the rest as milliseconds: 3000 gives "3s", 1500 gives "1500ms".
std::string limit_text(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

}  // namespace

// Width and height together are the key, and the first sighting fixes the position in the list:
// 640x480 at 15 and later at 30 stays one entry, with 30.
void add_camera_size(std::vector<CameraSize>& sizes, const CameraSize& size) {
  for (auto& known : sizes) {
    if (known.width == size.width && known.height == size.height) {
      if (size.fps > known.fps) known.fps = size.fps;
      return;
    }
  }
  sizes.push_back(size);
}

std::vector<CameraDevice> parse_dshow_devices(std::string_view listing) {
  static constexpr std::string_view alternative = "Alternative name \"";
  std::vector<CameraDevice> devices;
  // True only while the previous line added a camera. An alternative name after an audio device,
  // or after a skipped line, therefore cannot overwrite the id of an earlier camera.
  bool just_added = false;
  for (auto raw : split_lines(listing)) {
    auto line = untagged(raw);
    if (line.starts_with(alternative)) {
      auto name = line.substr(alternative.size());
      if (name.ends_with('"')) name.remove_suffix(1);
      name = trim(name);
      if (just_added && !devices.empty() && !name.empty()) devices.back().id = std::string(name);
      just_added = false;
      continue;
    }
    just_added = false;
    if (!line.starts_with('"')) continue;
    auto close = line.find('"', 1);
    if (close == std::string_view::npos) continue;
    auto name = trim(line.substr(1, close - 1));
    auto rest = trim(line.substr(close + 1));
    // Ensures at least two characters, so that size() - 2 below cannot wrap around.
    if (rest.size() <= 1 || !rest.starts_with('(') || !rest.ends_with(')')) continue;
    if (!is_video_types(rest.substr(1, rest.size() - 2)) || name.empty()) continue;
    // The friendly name serves as the id until an alternative name on the next line replaces it.
    devices.push_back({std::string(name), std::string(name)});
    just_added = true;
  }
  // Duplicates are dropped only now, when the ids are final: two cameras with the same friendly
  // name but different alternative names both stay. Of equal ids the first is kept.
  std::vector<CameraDevice> unique;
  for (auto& d : devices) {
    bool seen = false;
    for (const auto& kept : unique) seen = seen || kept.id == d.id;
    if (!seen) unique.push_back(std::move(d));
  }
  return unique;
}

std::vector<CameraSize> parse_dshow_sizes(std::string_view listing) {
  std::vector<CameraSize> sizes;
  while (!listing.empty()) {
    auto end = listing.find('\n');
    auto line = listing.substr(0, end);
    // Moves on before any check, so every continue below still makes progress.
    listing = end == std::string_view::npos ? std::string_view{} : listing.substr(end + 1);

    auto at = line.find("max s=");
    if (at == std::string_view::npos) continue;
    // For "min s=640x480 fps=5 max s=1280x720 fps=30" the words are "1280x720" and "fps=30"; the
    // minimum lies before the match. A carriage return counts as white space and needs no handling
    // of its own.
    auto pieces = words(line.substr(at + 6));
    if (pieces.size() < 2) continue;
    auto x = pieces[0].find('x');
    if (x == std::string_view::npos) continue;
    auto width = parse_u32(pieces[0].substr(0, x));
    auto height = parse_u32(pieces[0].substr(x + 1));
    if (!width || !height) continue;
    if (pieces[1].size() < 4 || !pieces[1].starts_with("fps=")) continue;
    auto fps = parse_rate(pieces[1].substr(4));
    if (!fps || *width == 0 || *height == 0 || !std::isfinite(*fps) || *fps <= 0) continue;
    add_camera_size(sizes, {*fps, *width, *height});
  }
  return sizes;
}

std::expected<std::string, std::string> run_bounded_probe(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args,
                                                          const JoinGroup& join_group,
                                                          std::chrono::milliseconds limit) {
  ChildOptions options;
  options.program = program;
  options.args = args;
  options.input = ChildStream::null;
  options.output = ChildStream::null;
  options.error = ChildStream::pipe;
  options.dies_with_program = true;
  auto started = spawn_child(options);
  if (!started) return std::unexpected("could not be started (" + started.error().text + ")");
  auto& child = started->process;
  if (join_group) join_group(child);

  // Killing alone is not enough: the wait afterwards collects the ended child.
  auto stop = [&child] {
    (void)child.kill();
    (void)child.wait();
  };
  if (!started->error) {
    stop();
    return std::unexpected(std::string("started with no stderr to read"));
  }

  // The reader drains the pipe so that the child never blocks on a full pipe while this
  // thread keeps the deadline.
  std::string buffer;
  // Declared outside the try block so that it can be joined after the wait loop.
  std::thread reader;
  try {
    // The thread owns the pipe but only borrows buffer, which this function must not touch before
    // the join.
    reader = std::thread([pipe = std::move(*started->error), &buffer]() mutable {
      try {
        std::array<char, 8192> chunk{};
        for (;;) {
          auto got = pipe.read(chunk);
          if (!got || *got == 0) break;
          buffer.append(chunk.data(), *got);
        }
      } catch (...) {
        // An exception leaving the thread function would end the whole program, so a failed read
        // or append yields empty output instead.
        buffer.clear();
      }
      pipe.close();
    });
  } catch (const std::exception& e) {
    stop();
    return std::unexpected("could not read its stderr (" + std::string(e.what()) + ")");
  }

  bool exited = false;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Asked before the clock, so a child that has already ended counts as finished even at the
    // limit. Its exit status is not looked at.
    auto state = child.try_wait();
    if (state && *state) {
      exited = true;
      break;
    }
    if (!state || std::chrono::steady_clock::now() - start >= limit) {
      stop();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Both ways out of the loop pass here: buffer is complete only after the join, and destroying a
  // thread still joinable would terminate the program.
  reader.join();
  if (!exited) return std::unexpected("did not answer within " + limit_text(limit) + " and was killed");
  return utf8_lossy(buffer);
}

}  // namespace platform
