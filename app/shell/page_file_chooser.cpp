#include "shell/page_file_chooser.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/confirmation.hpp"
#include "core/events.hpp"
#include "platform/known_folders.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tovrinax {
namespace {

constexpr std::string_view asked_window = "main";

// The one prompt waiting for the page.
struct Pending {
  std::uint64_t id = 0;
  bool seen = false;
  bool answered = false;
  std::vector<std::string> paths;  // one, or several for a dialog that takes several files
};

// The App's one prompt; a chooser and the answers of its page share it.
struct PendingFilePrompt {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Pending> pending;
};

FilePrompt prompt_of(std::uint64_t id, const platform::OpenFileOptions& options) {
  FilePrompt prompt{.id = id,
                    .title = options.title,
                    .folder = options.folder,
                    .save = options.save,
                    .suggested_name = options.suggested_name,
                    .multiple = options.multiple && !options.folder && !options.save};
  for (const auto& filter : options.filters) prompt.filters.push_back({filter.name, filter.extensions});
  return prompt;
}

// Where a path the user typed lies. The save prompt suggests a bare file name: one without its
// folder is in the folder the dialog starts in, else the home folder, as the desktop's dialog
// places it, never in whatever folder the program was started from; "~/" is the home folder.
std::filesystem::path placed(const std::string& typed, const platform::OpenFileOptions& options) {
  if (typed == "~") return platform::home_folder();
  if (typed.starts_with("~/")) return platform::home_folder() / typed.substr(2);
  std::filesystem::path path(typed);
  if (path.is_absolute()) return path;
  return options.start_folder.value_or(platform::home_folder()) / path;
}

class PageFileChooser : public platform::FileChooser {
 public:
  PageFileChooser(std::weak_ptr<App> app, PagePromptTiming timing) : app_(std::move(app)), timing_(timing) {}

  std::optional<std::filesystem::path> open_file(const platform::OpenFileOptions& options) override {
    auto single = options;
    single.multiple = false;
    auto chosen = open_files(single);
    if (chosen.empty()) return std::nullopt;
    return chosen.front();
  }

  std::vector<std::filesystem::path> open_files(const platform::OpenFileOptions& options) override {
    auto app = app_.lock();
    if (!app) return {};
    auto id = new_confirmation_id();
    auto prompt = app->state().get_or_make<PendingFilePrompt>();
    auto& pending = prompt->pending;
    {
      std::lock_guard lock(prompt->mutex);
      pending = Pending{.id = id};
    }
    prompt->changed.notify_all();
    std::size_t pages = app->events().emit_to<"mirola-file-prompt">(std::string(asked_window), prompt_of(id, options));
    std::unique_lock lock(prompt->mutex);
    auto mine = [&] { return pending && pending->id == id; };
    // A page that has the prompt shows it, however long a busy machine takes it to say so, up to
    // the time a closed page takes to drop out of the open ones; where no page was open, one that
    // opens meanwhile has `ack_wait` to say it shows it.
    const auto acknowledged_within = pages == 0 ? timing_.ack_wait : std::max(timing_.ack_wait, timing_.open_page_ack_wait);
    prompt->changed.wait_for(lock, acknowledged_within, [&] { return !mine() || pending->seen || pending->answered; });
    if (mine() && (pending->seen || pending->answered))
      prompt->changed.wait_for(lock, timing_.answer_wait, [&] { return !mine() || pending->answered; });
    if (!mine()) return {};
    auto answer = std::exchange(pending, std::nullopt);
    std::vector<std::filesystem::path> chosen;
    if (!answer->answered) return chosen;
    for (const auto& path : answer->paths)
      if (!path.empty()) chosen.push_back(placed(path, options));
    if (!options.multiple && chosen.size() > 1) chosen.resize(1);
    return chosen;
  }

 private:
  std::weak_ptr<App> app_;
  PagePromptTiming timing_;
};

}  // namespace

std::shared_ptr<platform::FileChooser> make_page_file_chooser(std::weak_ptr<App> app, PagePromptTiming timing) {
  return std::make_shared<PageFileChooser>(std::move(app), timing);
}

void register_file_prompt_commands(CommandTable& table) {
  table.add("file_prompt_answer", RunMode::at_once,
            [](CommandContext& ctx, Arg<"id", std::uint64_t> given_id, Arg<"seen", std::optional<bool>> seen,
               Arg<"path", std::optional<std::string>> path, Arg<"paths", std::optional<std::vector<std::string>>> paths) {
    auto id = *given_id;
    if (ctx.window() != asked_window) return;
    auto prompt = ctx.app().state().get_or_make<PendingFilePrompt>();
    auto& pending = prompt->pending;
    {
      std::lock_guard lock(prompt->mutex);
      if (!pending || pending->id != id) return;
      if (seen->value_or(false) && !*path && !*paths) {
        pending->seen = true;
      } else {
        pending->answered = true;
        pending->paths = paths->value_or(std::vector<std::string>{});
        if (*path) pending->paths.insert(pending->paths.begin(), **path);
      }
    }
    prompt->changed.notify_all();
  });
}

}  // namespace tovrinax
