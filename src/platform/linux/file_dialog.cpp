// The open-file dialog on Linux: GtkFileChooserNative, which the desktop portal draws when the
// program runs sandboxed and GTK's own chooser otherwise.
#include "platform/file_dialog.hpp"

#include <gtk/gtk.h>

namespace platform {
namespace {

GtkWindow* window_labelled(const std::string& label) {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    auto* own = static_cast<const char*>(g_object_get_data(G_OBJECT(it->data), "corvantis-label"));
    if (own && label == own) {
      found = GTK_WINDOW(it->data);
      break;
    }
  }
  g_list_free(windows);
  return found;
}

// "*.pdf" matching any case: GTK 3's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(g_ascii_tolower(c));
      pattern += static_cast<char>(g_ascii_toupper(c));
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

struct Pending {
  GtkFileChooserNative* dialog = nullptr;
  std::function<void(std::optional<ChosenFile>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::optional<ChosenFile> answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    answer.emplace();
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    if (file) {
      if (char* path = g_file_get_path(file)) {
        answer->local = std::filesystem::path(path);
        g_free(path);
      }
      g_object_unref(file);
    }
  }
  auto done = std::move(pending->done);
  g_object_unref(pending->dialog);
  delete pending;
  if (done) done(std::move(answer));
}

class GtkFileDialogs final : public FileDialogs {
 public:
  void open_file(const OpenFileRequest& request, std::function<void(std::optional<ChosenFile>)> done) override {
    GtkWindow* parent = request.parent ? window_labelled(*request.parent) : nullptr;
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
    if (request.filter) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, request.filter->name.c_str());
      for (const auto& ext : request.filter->extensions)
        gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // the chooser owns it
    }
    auto* pending = new Pending{dialog, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }
};

}  // namespace

std::shared_ptr<FileDialogs> make_file_dialogs() { return std::make_shared<GtkFileDialogs>(); }

}  // namespace platform
