/*
 * Builds the failure sentences of decode_arg, each as a new string that does not depend on the
 * views passed in.
 */
#include "shell/args.hpp"

namespace shell {

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string not_running_text(std::string_view command, std::string_view field) {
  return "command " + std::string(command) + " cannot run: its shared object `" + std::string(field) +
         "` is not running";
}

}  // namespace shell
