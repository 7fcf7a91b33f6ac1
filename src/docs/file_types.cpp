/*
 * Keeps one constant table that ties each media type to its extensions and its plural kind, and
 * answers every lookup by scanning it from the top. The lookups lower-case the asked text and
 * compare it with the rows as written, so a row holding a capital letter could never match. The
 * text of kinds is built from the same rows, so a new row changes what is matched and what the
 * student reads together. The table never changes, and pointers and spans into it stay valid for
 * the whole run.
 */
#include "docs/file_types.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace docs {

namespace {

constexpr std::string_view kDocuments = "documents";
constexpr std::string_view kText = "text";
constexpr std::string_view kVideos = "videos";
constexpr std::string_view kPictures = "pictures";
constexpr std::string_view kArchives = "archives";
constexpr std::string_view kAudio = "audio";

// The order of first appearance sets the order the student reads: documents, text, videos,
// pictures, archives, audio. A row with a single extension leaves its second place an empty view.
constexpr FileType kFileTypes[] = {
    {"application/pdf", {".pdf"}, kDocuments},
    {"application/msword", {".doc"}, kDocuments},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", {".docx"}, kDocuments},
    {"application/vnd.oasis.opendocument.text", {".odt"}, kDocuments},
    {"application/rtf", {".rtf"}, kDocuments},
    {"text/plain", {".txt"}, kText},
    {"application/vnd.ms-powerpoint", {".ppt"}, kDocuments},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", {".pptx"}, kDocuments},
    {"application/vnd.oasis.opendocument.presentation", {".odp"}, kDocuments},
    {"application/vnd.ms-excel", {".xls"}, kDocuments},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", {".xlsx"}, kDocuments},
    {"application/vnd.oasis.opendocument.spreadsheet", {".ods"}, kDocuments},
    {"text/csv", {".csv"}, kText},
    {"video/mp4", {".mp4", ".m4v"}, kVideos},
    {"video/quicktime", {".mov"}, kVideos},
    {"video/webm", {".webm"}, kVideos},
    {"video/x-matroska", {".mkv"}, kVideos},
    {"video/x-msvideo", {".avi"}, kVideos},
    {"image/jpeg", {".jpg", ".jpeg"}, kPictures},
    {"image/png", {".png"}, kPictures},
    {"image/gif", {".gif"}, kPictures},
    {"image/webp", {".webp"}, kPictures},
    {"image/heic", {".heic", ".heif"}, kPictures},
    {"application/zip", {".zip"}, kArchives},
    {"audio/mpeg", {".mp3"}, kAudio},
    {"audio/mp4", {".m4a"}, kAudio},
};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::span<const FileType> file_types() { return kFileTypes; }

const FileType* file_type_of(std::string_view mime) {
  const std::string lower = ascii_lower(mime);
  for (const auto& t : kFileTypes)
    if (t.mime == lower) return &t;
  return nullptr;
}

bool listed_extension(std::string_view extension) {
  const std::string lower = ascii_lower(extension);
  // Without the emptiness test, an empty extension would equal the unused second place of a row
  // such as ".pdf" and count as listed.
  for (const auto& t : kFileTypes)
    for (auto e : t.extensions)
      if (!e.empty() && e == lower) return true;
  return false;
}

std::string listed_kinds_text() {
  // Each kind once, where its first type stands, with every extension of its types.
  std::vector<std::pair<std::string_view, std::string>> kinds;
  for (const auto& t : kFileTypes) {
    auto it = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == t.kind; });
    // The iterator is taken from the insertion, because growing the vector invalidates the old
    // one.
    if (it == kinds.end()) it = kinds.insert(kinds.end(), {t.kind, std::string()});
    for (auto e : t.extensions) {
      if (e.empty()) continue;
      if (!it->second.empty()) it->second += ", ";
      it->second += e;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // With six kinds, places 1 to 4 are preceded by a comma and place 5 by " and ".
    if (i > 0) out += i + 1 == kinds.size() ? " and " : ", ";
    out += std::string(kinds[i].first) + " (" + kinds[i].second + ")";
  }
  return out;
}

}  // namespace docs
