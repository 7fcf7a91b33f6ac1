#pragma once
// The system's open-file dialog for one file. It is shown over a parent window when one is
// named (modal to it) and runs apart from the runtime's threads; the answer comes back once
// the student has chosen or closed it.
//
// Called on the main thread; `done` is called on the main thread too.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // bare ("pdf"), lower case, letters and digits only
};

struct OpenFileRequest {
  std::optional<std::string> parent;  // the label of the window the dialog belongs to
  std::optional<FileFilter> filter;   // none shows every file
};

// What the student chose: none when the dialog was closed without a choice; a choice without
// a path when it is not a local file (a remote location of the desktop's file manager).
struct ChosenFile {
  std::optional<std::filesystem::path> local;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual void open_file(const OpenFileRequest& request, std::function<void(std::optional<ChosenFile>)> done) = 0;
};

// The dialogs of the system this runs on.
std::shared_ptr<FileDialogs> make_file_dialogs();

}  // namespace platform
