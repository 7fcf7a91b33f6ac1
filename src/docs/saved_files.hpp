#pragma once

// Saving downloaded documents: the cleaning of a proposed file name, the saving of bytes
// under the first free numbered form of it, and the folder they go to. A saved file is the
// student's from then on: nothing here overwrites or removes one.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "docs/failure.hpp"

namespace platform {
class PathResolver;
}

namespace docs {

inline constexpr std::string_view kNowhereToSave = "There is nowhere on this computer to save it.";
inline constexpr std::string_view kCouldNotSave = "We could not save that file.";
inline constexpr std::string_view kTooManyCopies =
    "There are already too many copies of that file saved. Tidy up your downloads and try again.";

// A name every desktop system accepts: control and reserved characters become "_", blanks
// and dots at the ends go, the base name keeps at most 110 characters, a device name such as
// "con" gets an "_"; never empty ("document").
std::string safe_file_name(std::string_view name);

// Whether the text is empty or only white space (in the Unicode sense).
bool is_blank(std::string_view text);

// The name split at its last "." when that dot is not the first character and the extension
// (dot included) has at most 6 bytes; otherwise the whole name and no extension.
std::pair<std::string, std::string> split_extension(std::string_view name);

// Writes the bytes as a new file in the folder (created when missing) under the name, or
// "name (2).ext" up to "name (999).ext" when taken. Answers the new file's path, or a sentence
// with the system's own words on what failed (without the path, which names the student).
Result<std::filesystem::path> save_download(const std::filesystem::path& folder, std::string_view name,
                                            std::string_view bytes);

// The student's Downloads folder, else the application data directory, else kNowhereToSave.
std::expected<std::filesystem::path, std::string> download_folder(const platform::PathResolver& paths);

}  // namespace docs
