#include "shell/page_file_chooser.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/confirmation.hpp"
#include "core/events.hpp"

#include <condition_variable>
#include <mutex>

namespace tovrinax {
namespace {

constexpr std::string_view asked_window = "main";

// The one prompt waiting for the page.
struct Pending {
  std::uint64_t id = 0;
  bool seen = false;
  bool answered = false;
  std::optional<std::string> path;
};

std::mutex mutex;
std::condition_variable changed;
std::optional<Pending> pending;

Json prompt_json(std::uint64_t id, const platform::OpenFileOptions& options) {
  Json filters = Json::array();
  for (const auto& filter : options.filters) filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
  return Json{{"id", id},
              {"title", options.title},
              {"folder", options.folder},
              {"save", options.save},
              {"suggestedName", options.suggested_name},
              {"filters", filters}};
}

class PageFileChooser : public platform::FileChooser {
 public:
  PageFileChooser(std::weak_ptr<App> app, PagePromptTiming timing) : app_(std::move(app)), timing_(timing) {}

  std::optional<std::filesystem::path> open_file(const platform::OpenFileOptions& options) override {
    auto app = app_.lock();
    if (!app) return std::nullopt;
    auto id = new_confirmation_id();
    {
      std::lock_guard lock(mutex);
      pending = Pending{.id = id};
    }
    changed.notify_all();
    if (!app->events().emit_to(std::string(asked_window), "mirola-file-prompt", prompt_json(id, options))) return std::nullopt;
    std::unique_lock lock(mutex);
    auto mine = [&] { return pending && pending->id == id; };
    changed.wait_for(lock, timing_.ack_wait, [&] { return !mine() || pending->seen || pending->answered; });
    if (mine() && (pending->seen || pending->answered))
      changed.wait_for(lock, timing_.answer_wait, [&] { return !mine() || pending->answered; });
    if (!mine()) return std::nullopt;
    auto answer = std::exchange(pending, std::nullopt);
    if (!answer->answered || !answer->path || answer->path->empty()) return std::nullopt;
    return std::filesystem::path(*answer->path);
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
  table.add("file_prompt_answer", RunMode::at_once, [](CommandContext& ctx) -> Json {
    auto id = ctx.arg<std::uint64_t>("id");
    auto seen = ctx.arg<std::optional<bool>>("seen");
    auto path = ctx.arg<std::optional<std::string>>("path");
    if (ctx.window() != asked_window) return nullptr;
    {
      std::lock_guard lock(mutex);
      if (!pending || pending->id != id) return nullptr;
      if (seen.value_or(false) && !path) {
        pending->seen = true;
      } else {
        pending->answered = true;
        pending->path = path;
      }
    }
    changed.notify_all();
    return nullptr;
  });
}

}  // namespace tovrinax
