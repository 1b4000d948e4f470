// The open-file dialog, the message dialog and the opener of folders. With a display the program
// shows the GTK file chooser and GTK message dialogs and runs `xdg-open`; headless, it answers the
// file dialog as cancelled unless a test has set the answer, leaves message dialogs to the page
// (outside this layer), and records what it was asked to open.
#pragma once

#include "platform/desktop/loop_post.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::platform {

struct FileFilter {
  std::string name;                     // "Database Files"
  std::vector<std::string> extensions;  // without the dot: "db"
};

struct OpenFileOptions {
  std::string title;  // empty: the dialog's own
  std::optional<std::filesystem::path> start_folder;
  std::vector<FileFilter> filters;
  bool folder = false;  // choose a folder instead of a file
  bool save = false;    // choose where to save a new file (the save dialog), asking before replacing one
  std::string suggested_name;  // the save dialog's file name at first
  bool multiple = false;       // choose several files in one dialog (`open_files`)
};

class FileChooser {
 public:
  static constexpr std::string_view state_name = "FileChooser";
  virtual ~FileChooser() = default;
  // Blocks until the dialog closes: the chosen file, or none when cancelled.
  virtual std::optional<std::filesystem::path> open_file(const OpenFileOptions& options) = 0;
  // The same dialog taking several files at once (`multiple` set): the chosen files in the order
  // the dialog gives them, none when cancelled. A chooser that takes one file answers that one.
  // (Defined here: the desktop library builds its chooser without the rest of this layer.)
  virtual std::vector<std::filesystem::path> open_files(const OpenFileOptions& options) {
    auto chosen = open_file(options);
    return chosen ? std::vector<std::filesystem::path>{*chosen} : std::vector<std::filesystem::path>{};
  }
};

// Answers every dialog with the answer a test set (once), otherwise as cancelled.
class HeadlessFileChooser : public FileChooser {
 public:
  std::optional<std::filesystem::path> open_file(const OpenFileOptions& options) override;
  std::vector<std::filesystem::path> open_files(const OpenFileOptions& options) override;
  void set_next_answer(std::optional<std::filesystem::path> answer);
  void set_next_answers(std::vector<std::filesystem::path> answers);
  // The options of every dialog shown, oldest first.
  std::vector<OpenFileOptions> shown() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> next_;
  std::vector<OpenFileOptions> shown_;
};

// The GTK file chooser of the desktop library, built and shown on the window loop's thread while
// the caller's thread waits; nothing when the library cannot be loaded.
std::shared_ptr<FileChooser> make_desktop_file_chooser(LoopPost post);

enum class MessageKind { info, warning, error };
enum class MessageButtons { ok, ok_cancel, yes_no };
enum class MessageAnswer { ok, cancel, yes, no };

struct MessageDialogOptions {
  std::string title;  // empty: the message alone
  std::string message;
  MessageKind kind = MessageKind::info;
  MessageButtons buttons = MessageButtons::ok;
  // The texts of the buttons that `buttons` shows.
  std::string ok_label = "OK";
  std::string cancel_label = "Cancel";
  std::string yes_label = "Yes";
  std::string no_label = "No";
  // The interface language of the texts ("de"), when the caller knows it.
  std::string language;
};

// What closing a message dialog without pressing a button answers: the safe choice.
constexpr MessageAnswer dismissed_answer(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::ok:
      return MessageAnswer::ok;
    case MessageButtons::ok_cancel:
      return MessageAnswer::cancel;
    case MessageButtons::yes_no:
      return MessageAnswer::no;
  }
  return MessageAnswer::cancel;
}

class MessageDialog {
 public:
  static constexpr std::string_view state_name = "MessageDialog";
  virtual ~MessageDialog() = default;
  // Blocks until the dialog closes and answers the button pressed (`dismissed_answer` when it was
  // closed otherwise).
  virtual MessageAnswer show(const MessageDialogOptions& options) = 0;
};

// A GTK message dialog of the desktop library, built and shown on the window loop's thread while
// the caller's thread waits; nothing when the library cannot be loaded.
std::shared_ptr<MessageDialog> make_desktop_message_dialog(LoopPost post);

class Opener {
 public:
  static constexpr std::string_view state_name = "Opener";
  virtual ~Opener() = default;
  // Shows an existing folder in the file manager; does not wait for it. Anything that is not an
  // existing folder is refused.
  virtual std::expected<void, std::string> open_folder(const std::filesystem::path& folder) = 0;
  // Opens an address the caller has checked (a web page or an e-mail address) with the desktop's
  // handler for its scheme; does not wait for it.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
};

// Runs `xdg-open FOLDER` (found on PATH) directly, without a shell, in a process of its own that
// the program neither waits for nor keeps.
class XdgOpener : public Opener {
 public:
  std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override;
  std::expected<void, std::string> open_url(const std::string& url) override;
};

// Records each folder and address it was asked to open, and tells `on_open` (the log of a
// headless program) about each.
class RecordingOpener : public Opener {
 public:
  using OpenNotice = std::function<void(const std::string& what)>;
  explicit RecordingOpener(OpenNotice on_open = {}) : on_open_(std::move(on_open)) {}
  std::expected<void, std::string> open_folder(const std::filesystem::path& folder) override;
  std::expected<void, std::string> open_url(const std::string& url) override;
  std::vector<std::filesystem::path> opened() const;
  std::vector<std::string> opened_urls() const;

 private:
  OpenNotice on_open_;
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> opened_;
  std::vector<std::string> opened_urls_;
};

// The opener's check: an existing folder (a link to one counts).
std::expected<void, std::string> require_folder(const std::filesystem::path& folder);

// Starts `program` with `arguments`, without a shell and detached (double fork, so no zombie is
// left and nothing is waited for beyond the start). The child gets an empty signal mask and
// default signal handlers. Fails when the program cannot be found or started.
std::expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace tovrinax::platform
