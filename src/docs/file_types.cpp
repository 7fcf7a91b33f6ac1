#include "docs/file_types.hpp"

#include <string>

namespace docs {

namespace {

constexpr FileType kFileTypes[] = {
    {"application/pdf", {".pdf"}},
    {"application/msword", {".doc"}},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", {".docx"}},
    {"application/vnd.oasis.opendocument.text", {".odt"}},
    {"application/rtf", {".rtf"}},
    {"text/plain", {".txt"}},
    {"application/vnd.ms-powerpoint", {".ppt"}},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", {".pptx"}},
    {"application/vnd.oasis.opendocument.presentation", {".odp"}},
    {"application/vnd.ms-excel", {".xls"}},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", {".xlsx"}},
    {"application/vnd.oasis.opendocument.spreadsheet", {".ods"}},
    {"text/csv", {".csv"}},
    {"video/mp4", {".mp4", ".m4v"}},
    {"video/quicktime", {".mov"}},
    {"video/webm", {".webm"}},
    {"video/x-matroska", {".mkv"}},
    {"video/x-msvideo", {".avi"}},
    {"image/jpeg", {".jpg", ".jpeg"}},
    {"image/png", {".png"}},
    {"image/gif", {".gif"}},
    {"image/webp", {".webp"}},
    {"image/heic", {".heic", ".heif"}},
    {"application/zip", {".zip"}},
    {"audio/mpeg", {".mp3"}},
    {"audio/mp4", {".m4a"}},
};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

const FileType* file_type_of(std::string_view mime) {
  const std::string lower = ascii_lower(mime);
  for (const auto& t : kFileTypes)
    if (t.mime == lower) return &t;
  return nullptr;
}

bool listed_extension(std::string_view extension) {
  const std::string lower = ascii_lower(extension);
  for (const auto& t : kFileTypes)
    for (auto e : t.extensions)
      if (!e.empty() && e == lower) return true;
  return false;
}

}  // namespace docs
