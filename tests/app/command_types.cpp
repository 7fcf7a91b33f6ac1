// Writes the pages' typed list of commands (pages/src/shell/commands.gen.ts) from the
// program's command table: each command's name, the object its arguments travel in and its
// answer, as the rows declare them. The table is built with stand-ins for the windows, the
// folders and the program's life (a row only keeps them; nothing runs), with the commands of
// the test builds after the program's own.
//
//   corvantis-command-types <file>   writes the file
//   corvantis-command-types -        writes it to standard output
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "app/test_commands.hpp"
#include "config/app_config.hpp"
#include "fakes/fake_paths.hpp"
#include "fakes/fake_windows.hpp"
#include "shell/bridge.hpp"

namespace {

constexpr std::string_view kHeader =
    "// The program's commands: each one's name, the object its arguments travel in and what it\n"
    "// answers (unknown where its row declares no answer). Written from the command table by\n"
    "// corvantis-command-types; do not edit it by hand: `scripts/command-types` writes it anew.\n"
    "/* eslint-disable */\n";

// An argument that may be left out may also be null.
std::string optional_text(std::string type, bool optional) {
  return optional && type != "unknown" && !type.ends_with(" | null") ? type + " | null" : type;
}

std::string types_file(const std::vector<shell::CommandRow>& rows) {
  shell::TypeNames names;
  std::set<std::string_view> seen;
  std::ostringstream args, answers;
  std::vector<std::string_view> order;
  for (const auto& row : rows) {
    // The bridge takes the first row of a name.
    if (!seen.insert(row.name).second) continue;
    order.push_back(row.name);
    const std::string key = shell::type_text_detail::property(row.name);
    if (row.args.empty()) {
      args << "  " << key << ": Record<string, never>;\n";
    } else {
      args << "  " << key << ": {";
      for (const auto& a : row.args) {
        args << " " << shell::type_text_detail::property(a.key) << (a.optional ? "?: " : ": ")
             << optional_text(a.type(names, shell::Direction::argument), a.optional) << ";";
      }
      args << " };\n";
    }
    answers << "  " << key << ": " << (row.answer ? row.answer(names, shell::Direction::answer) : "unknown") << ";\n";
  }
  std::ostringstream out;
  out << kHeader << "\n";
  out << "export type CommandName = keyof CommandArgs;\n\n";
  out << "/** Each command's arguments, the object the page sends. */\n";
  out << "export interface CommandArgs {\n" << args.str() << "}\n\n";
  out << "/** What each command answers when it succeeds. */\n";
  out << "export interface CommandAnswers {\n" << answers.str() << "}\n";
  for (const auto& [name, text] : names.declarations()) out << "\n" << text << "\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: corvantis-command-types <file>|-\n";
    return 2;
  }
  const config::AppConfig config = config::build_app_config();
  fakes::FakeWindows windows;
  fakes::FakePaths paths;
  fakes::FakeLifecycle lifecycle;
  auto rows = app::command_table(shell::CommandServices{&config, &windows, &paths, &lifecycle});
  shell::append_rows(rows, app::test_commands(windows, lifecycle));
  const std::string text = types_file(rows);
  if (std::string_view(argv[1]) == "-") {
    std::cout << text;
    return std::cout.good() ? 0 : 1;
  }
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) {
    std::cerr << "corvantis-command-types: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
