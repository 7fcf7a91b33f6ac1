#pragma once

// Picking the local file of a group-challenge step or consent form: the system's open-file
// dialog over the main window, restricted to the step's types; the chosen file is looked at
// (never opened), its name cleaned and shortened, and an accepted file is registered under a
// fresh handle. The page gets the handle with the name, size and extension, never the path.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ogc/registry.hpp"
#include "ogc/upload_records.hpp"
#include "platform/file_dialog.hpp"
#include "shell/bridge.hpp"

namespace ogc {

inline constexpr std::string_view kUnreadable = "We couldn't read that file.";
inline constexpr std::size_t kNameLimit = 200;

// Trimmed, lower-cased, with a leading dot unless empty.
std::string normalise_extension(std::string_view extension);
// The dialog's extensions: bare, lower case, letters and digits only, adjacent repeats dropped.
std::vector<std::string> dialog_extensions(const Accept& accept);
// The dialog's one filter, or none when no extension is left.
std::optional<platform::FileFilter> dialog_filter(const Accept& accept);
// The display name: no slashes or control characters, trimmed, at most 200 characters with a
// short extension kept.
std::string shorten_picked_name(std::string_view raw);
// The name's extension in lower case with its dot; empty when none.
std::string picked_extension(std::string_view name);
bool accept_allows(const Accept& accept, std::string_view extension);

// The command `ogc_pick_file`: the PickedFile record, null when nothing was chosen, or the
// "client" error "We couldn't read that file.".
boost::asio::awaitable<shell::Outcome> ogc_pick_file_command(std::shared_ptr<OgcState> state, Accept accept);

}  // namespace ogc
