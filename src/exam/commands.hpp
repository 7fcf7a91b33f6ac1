#pragma once
// The command rows of drafts, unsent answers, the survey marker, the exam's time window and
// the exam log, as the program's table takes them.
#include <vector>

#include "shell/commands.hpp"

namespace exam {
// Takes the paths from the services.
std::vector<shell::CommandRow> command_rows(const shell::CommandServices& services);
}  // namespace exam
