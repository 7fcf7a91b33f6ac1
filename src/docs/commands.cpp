#include "docs/commands.hpp"

#include "docs/docs_commands.hpp"

namespace docs {

std::vector<shell::CommandRow> command_rows(const shell::CommandServices& services) {
  return docs_commands(*services.windows);
}

}  // namespace docs
