#pragma once
// The service client's command rows: `api`, the pictures, the session and sign-in commands,
// identities and the olympiad's entry.
#include <string_view>
#include <vector>

#include "net/api_error.hpp"
#include "shell/bridge.hpp"
#include "shell/commands.hpp"

namespace net {
// A command's failure as the page gets it: the ApiError record. What the record leaves out
// (ApiError::hidden_detail: the transport's or the parser's text, a withheld message) goes
// once to the program log, under "invoke." and the command's name, the scope the pages give a
// failed command; the same cause again within the log's hold-off is not written again. The
// line is masked like every other, so no token it might hold is written.
shell::Outcome failure_outcome(std::string_view command, const ApiError& error);

// Takes nothing of the services: every row reaches the shared Net through the registry.
std::vector<shell::CommandRow> command_rows(const shell::CommandServices& services);
}  // namespace net
