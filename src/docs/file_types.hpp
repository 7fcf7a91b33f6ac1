#pragma once

// The file types the services hand out to be opened on this computer: documents, text,
// pictures, video, audio and archives, each a media type and its file-name extensions. A
// group-challenge file is saved under a name that fits its type, and only a saved file whose
// name ends in one of these extensions goes to the desktop's opener: anything else may be a
// program, an installer or a disk image, which opening would run or mount.

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace docs {

struct FileType {
  std::string_view mime;
  // Lower case with the dot; the first is the one added to a name that lacks a fitting one.
  std::array<std::string_view, 2> extensions;
  // What the student calls such a file, in the plural: "documents", "pictures", "audio".
  std::string_view kind;
};

// The whole list, in its order.
std::span<const FileType> file_types();

// The row of a media type, compared without regard to ASCII case; none when it is not listed
// (a type with parameters such as a charset is not).
const FileType* file_type_of(std::string_view mime);

// Whether an extension (with its dot, in any ASCII case) is one of a listed type's.
bool listed_extension(std::string_view extension);

// Every listed kind with all its extensions, in the list's order, for telling the student what
// is opened: "documents (.pdf, .doc, …), text (.txt, .csv), … and audio (.mp3, .m4a)". Made from
// the list itself, so it names exactly the types that go to the opener.
std::string listed_kinds_text();

}  // namespace docs
