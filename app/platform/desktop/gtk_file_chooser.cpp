/*
 * Shows a GTK file chooser on the loop's thread for a caller waiting on another one. The caller
 * posts a task that builds the dialog, then blocks on a future; the dialog's response handler
 * collects the paths, fulfils the promise and destroys the dialog. Calling this on the loop's own
 * thread would block the loop that has to deliver the response.
 */
#include "platform/desktop/gtk_pieces.hpp"

#include <gtk/gtk.h>

#include <future>

namespace tovrinax::platform {

namespace fs = std::filesystem;

namespace {

// The answer of one dialog; the dialog's "response" closure holds a share of it.
struct PendingChoice {
  std::promise<std::vector<fs::path>> promise;
  bool answered = false;
};
using PendingChoiceShare = std::shared_ptr<PendingChoice>;

void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  auto& pending = **static_cast<PendingChoiceShare*>(data);
  // A promise takes one value and throws on a second, so a repeated response is ignored.
  if (pending.answered) return;
  pending.answered = true;
  std::vector<fs::path> chosen;
  // Any other response, such as Cancel or closing the window, leaves the list empty.
  if (response == GTK_RESPONSE_ACCEPT) {
    // Both the list and its strings belong to the caller: each string is freed once copied, then
    // the list itself.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* file = files; file; file = file->next) {
      chosen.emplace_back(static_cast<const char*>(file->data));
      g_free(file->data);
    }
    g_slist_free(files);
  }
  pending.promise.set_value(std::move(chosen));
  // Comes last because it disconnects the handler, whose closure owns the share behind `pending`.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// On the loop's thread.
void show_open_dialog(const OpenFileOptions& options, const PendingChoiceShare& pending) {
  // `folder` wins over `save` when both are set.
  auto action = options.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
               : options.save ? GTK_FILE_CHOOSER_ACTION_SAVE
                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = options.folder ? "_Select" : options.save ? "_Save" : "_Open";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(options.title.empty() ? nullptr : options.title.c_str(), nullptr, action,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // `multiple` has no effect on folder and save dialogs.
  if (options.multiple && !options.folder && !options.save) gtk_file_chooser_set_select_multiple(chooser, TRUE);
  if (options.start_folder) gtk_file_chooser_set_current_folder(chooser, options.start_folder->c_str());
  if (options.save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, options.suggested_name.c_str());
  }
  for (const auto& filter : options.filters) {
    GtkFileFilter* patterns = gtk_file_filter_new();
    gtk_file_filter_set_name(patterns, filter.name.c_str());
    // The extension "db" becomes the pattern "*.db".
    for (const auto& extension : filter.extensions) gtk_file_filter_add_pattern(patterns, ("*." + extension).c_str());
    // The chooser takes over the new filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, patterns);
  }
  // The closure gets a share of its own on the heap, which GLib deletes with the closure.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_chooser_response), new PendingChoiceShare(pending),
                        [](gpointer data, GClosure*) { delete static_cast<PendingChoiceShare*>(data); }, GConnectFlags(0));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_present(GTK_WINDOW(dialog));
}

class GtkFileChooser : public FileChooser {
 public:
  explicit GtkFileChooser(LoopPost post) : post_(std::move(post)) {}

  std::optional<fs::path> open_file(const OpenFileOptions& options) override {
    // Clearing `multiple` on a copy holds the dialog to one file even if the caller asked for
    // several.
    auto single = options;
    single.multiple = false;
    auto chosen = open_files(single);
    if (chosen.empty()) return std::nullopt;
    return chosen.front();
  }

  std::vector<fs::path> open_files(const OpenFileOptions& options) override {
    auto pending = std::make_shared<PendingChoice>();
    auto answer = pending->promise.get_future();
    // The task captures copies, so it does not rely on the caller's `options` staying alive.
    post_([options, pending] { show_open_dialog(options, pending); });
    try {
      return answer.get();
    } catch (const std::future_error&) {
      // The dialog went away without an answer: the same as cancelling it.
      return {};
    }
  }

 private:
  LoopPost post_;
};

}  // namespace

std::shared_ptr<FileChooser> gtk::make_file_chooser(LoopPost post) {
  return std::make_shared<GtkFileChooser>(std::move(post));
}

}  // namespace tovrinax::platform
