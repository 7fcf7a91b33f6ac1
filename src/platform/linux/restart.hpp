#pragma once
// Starting the program again in place of this process, for the shell's restart.
#include <filesystem>
#include <optional>
#include <string>

namespace platform::linux_backend {

// The AppImage file this process runs from: what the AppImage runtime puts in $APPIMAGE (an
// absolute path to a regular file), only while this program's own file lies in the image's
// mounted folder $APPDIR. None when the program does not run from an AppImage.
std::optional<std::filesystem::path> running_appimage();

// Replaces this process by a fresh start of the same program with the arguments it was
// started with (from /proc/self/cmdline) and the same environment: the AppImage file again
// when it runs from one (so that a replaced AppImage starts on its new version), else its
// own file. Descriptors other than the standard three are not handed on. Returns only on
// failure, with its text.
std::string start_again();

}  // namespace platform::linux_backend
