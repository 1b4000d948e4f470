/*
 * Exposes the update source settings, the release check and the install as commands, and restarts
 * the program after an install. The check and the install both work from the effective
 * configuration, stop where no source is set, and share one release lookup, made inside
 * `run_blocking`. A finished install leaves the program's path in the app's shared state and then
 * asks for the exit. The exit hook picks the path up there and starts a shell that outlives this
 * process and runs the new version. At start-up, what an interrupted install left behind is
 * removed.
 */
#include "updates/register.hpp"

#include "audio/recording/recording_session.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "net/net_mode.hpp"
#include "platform/paths.hpp"
#include "records/text_basics.hpp"
#include "text/messages.hpp"
#include "updates/update_config.hpp"
#include "updates/updater.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

namespace tovrinax::updates {
namespace {

// Set once a new version is in place: the exit starts it once this process has ended. The path is
// the one the new version was installed at, taken before the install: afterwards the running
// process's own path names the old files, which are gone.
struct PendingRelaunch {
  std::mutex lock;
  // Guarded by `lock`: the install command writes it and the exit hook reads it. Empty means there
  // is nothing to start.
  std::filesystem::path program;
};

// Logs why the install failed and answers the text the user sees: what to do instead where this
// copy never replaces its own files.
std::string install_failed(const App& app, const InstallFailure& failure) {
  // The technical reason goes to the log alone; the user gets a translated text chosen by the kind
  // of failure.
  LOG_WARN(updates_log_target, "Update install failed: {}", failure.text);
  switch (failure.kind) {
    case InstallFailure::Kind::busy: return app_text(app, "update.installBusy");
    case InstallFailure::Kind::build_tree: return app_text(app, "update.buildTree");
    case InstallFailure::Kind::system_package: return app_text(app, "update.systemPackage");
    case InstallFailure::Kind::unwritable:
      return app_text(app, "update.folderNotWritable", {{"folder", utf8_lossy(failure.folder.string())}});
    case InstallFailure::Kind::disk_full:
      return app_text(app, "update.diskFull", {{"folder", utf8_lossy(failure.folder.string())}});
    case InstallFailure::Kind::failed: break;
  }
  return app_text(app, "update.installFailed");
}

// For failures known only by their text: the kind stays at its default, and no folder is named.
std::string install_failed(const App& app, const std::string& why) { return install_failed(app, InstallFailure{.text = why}); }

// No newer release, a release, or the text the command fails with.
std::expected<std::optional<Release>, std::string> checked_release(const App& app, const net::NetModeHandle& mode,
                                                                   const UpdateConfig& effective,
                                                                   std::string_view current_version) {
  // Answers at once in offline mode, without trying a request.
  if (!net::read_net_mode(mode)) return std::unexpected(net::net_offline_text(app));
  auto outcome = check_for_release(mode, effective.endpoint, current_version);
  // An empty optional is passed on as it is: the server answered, and its release is not newer
  // than `current_version`.
  if (outcome) return std::move(*outcome);
  if (outcome.error().offline) return std::unexpected(net::net_offline_text(app));
  // Covers an error status, a body that is not JSON, a manifest without a valid version and one
  // with no entry for this platform. The check then reports nothing new, and the install fails
  // with "update.nothing".
  if (outcome.error().no_manifest) {
    LOG_INFO(updates_log_target, "No update information on the server: treated as up to date");
    return std::nullopt;
  }
  LOG_WARN(updates_log_target, "Update check failed: {}", outcome.error().text);
  return std::unexpected(app_text(app, "update.offline"));
}

// Whether an update source is set, and the newer release it offers; the release's changelog is
// the manifest's object as published.
struct UpdateCheck {
  bool configured = false;
  bool available = false;
  std::string current_version;
  std::optional<std::string> version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::optional<Json> changelog;
};

constexpr auto record_layout(std::type_identity<UpdateCheck>) {
  using U = UpdateCheck;
  return record<U>("UpdateCheck", field<&U::configured>("configured"), field<&U::available>("available"),
                   field<&U::current_version>("currentVersion"), field<&U::version>("version"),
                   field<&U::date>("date"), field<&U::notes>("notes"), field<&U::changelog>("changelog"));
}

UpdateCheck update_check(CommandContext& ctx, Arg<"startup", std::optional<bool>> given_startup) {
  // Without the argument the check counts as one the user asked for, so being offline is an error
  // and not a quiet reply.
  bool startup = given_startup->value_or(false);
  auto effective = effective_update_config(load_update_config(ctx.app()), is_release_candidate(ctx.app().config()));
  UpdateCheck reply{.current_version = ctx.app().config().version};
  // Refers into `reply`, which outlives the blocking call below that reads it.
  const std::string& current = reply.current_version;
  if (!is_configured(effective)) return reply;
  // Set before the start-up test, so a skipped start-up check still tells the pages that a source
  // exists.
  reply.configured = true;
  auto mode = net::net_mode(ctx.app());
  // A start-up check that is switched off or finds the program offline ends without an error:
  // configured true, available false.
  if (startup && (!effective.check_on_startup || !net::read_net_mode(mode))) return reply;
  auto release = ctx.app().runtime().run_blocking([&] { return checked_release(ctx.app(), mode, effective, current); });
  if (!release) throw CommandError(release.error());
  // Two layers: the outer result holds the error, thrown above, and the inner optional is empty
  // when nothing newer was found.
  if (!*release) return reply;
  const auto& found = **release;
  LOG_INFO(updates_log_target, "Update available: {} -> {}", current, found.version);
  reply.available = true;
  reply.version = found.version;
  reply.date = found.date;
  reply.notes = found.notes;
  // The changelog is optional: one that is missing or not an object, such as a plain string, is
  // left out and the rest of the release is still reported.
  if (auto changelog = found.manifest.find("changelog"); changelog != found.manifest.end() && changelog->is_object())
    reply.changelog = *changelog;
  return reply;
}

void update_install(CommandContext& ctx) {
  // A successful install ends in a request to exit, so it is refused while a recording runs.
  if (audio::is_recording(ctx.app())) throw CommandError(app_text(ctx.app(), "update.recording"));
  auto effective = effective_update_config(load_update_config(ctx.app()), is_release_candidate(ctx.app().config()));
  if (!is_configured(effective)) throw CommandError(app_text(ctx.app(), "update.noSource"));
  auto mode = net::net_mode(ctx.app());
  if (!net::read_net_mode(mode)) throw CommandError(net::net_offline_text(ctx.app()));
  const std::string current = ctx.app().config().version;
  std::filesystem::path program;
  ctx.app().runtime().run_blocking([&] {
    // Looks the release up again, as `update_check` keeps nothing: what gets installed is what the
    // manifest names now, which may be newer than what the user was shown.
    auto release = checked_release(ctx.app(), mode, effective, current);
    if (!release) throw CommandError(release.error());
    if (!*release) throw CommandError(app_text(ctx.app(), "update.nothing"));
    LOG_INFO(updates_log_target, "Installing update {}", (*release)->version);
    // The mode is read a second time because the user may have gone offline while the manifest was
    // being fetched.
    if (!net::read_net_mode(mode)) throw CommandError(net::net_offline_text(ctx.app()));
    auto data = ctx.app().data_dir();
    if (!data) throw CommandError(install_failed(ctx.app(), data.error()));
    // The archive arrives as an open file without a name in the data folder, already checked
    // against the key. Nothing needs deleting afterwards: its space is freed when the descriptor
    // closes.
    auto archive = download_release(mode, **release, effective.pubkey, *data);
    if (!archive) {
      if (archive.error().offline) throw CommandError(net::net_offline_text(ctx.app()));
      // `not_kept` is set when the data folder could not take the archive, for example a full
      // disk; its kind and folder lead to a more helpful message than the plain text below.
      if (archive.error().not_kept) throw CommandError(install_failed(ctx.app(), *archive.error().not_kept));
      throw CommandError(install_failed(ctx.app(), archive.error().text));
    }
    // A verified release still never replaces files of a build tree or a system package.
    program = platform::current_exe();
    if (auto refusal = install_refusal(program)) throw CommandError(install_failed(ctx.app(), *refusal));
    // The whole folder around the program is exchanged, not one file. For /opt/app/tool the folder
    // is /opt/app, and the archive must hold an executable file "tool" at its top.
    if (auto installed = install_archive(archive->get(), program.parent_path(), program.filename()); !installed)
      throw CommandError(install_failed(ctx.app(), installed.error()));
  });
  auto pending = ctx.app().state().get_or_make<PendingRelaunch>();
  {
    std::lock_guard hold(pending->lock);
    // Must be stored before the exit is requested, since the exit hook reads it.
    pending->program = program;
  }
  ctx.app().request_exit(0);
}

// Starts the program installed at `program` once this process has gone, with the same arguments.
void relaunch_when_gone(const App& app, const std::filesystem::path& program) {
  // With `sh -c`, the first word after the script becomes $0 and the rest become "$@". For process
  // 4321 and the program /opt/app/tool with one argument "a b", the shell polls 4321 every 0.2
  // seconds, then runs /opt/app/tool with "a b" still one word. `kill -0` sends no signal; it only
  // tests whether the process is there.
  std::vector<std::string> words = {"/bin/sh", "-c", "while kill -0 \"$0\" 2>/dev/null; do sleep 0.2; done; exec \"$@\"",
                                    std::to_string(::getpid()), program.string()};
  // Starts at 1 because argument 0 is the old program name, and `program` already takes its place.
  for (std::size_t i = 1; i < app.arguments().size(); ++i) words.push_back(app.arguments()[i]);
  std::vector<char*> argv;
  // These pointers reach into the strings of `words`, so `words` must not change from here on.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Everything that allocates is done before the fork: in a child of a process with several
  // threads, another thread may have held the allocator's lock. The child makes system calls only,
  // leaves this session with `setsid`, and ends with `_exit` so that no exit handlers run twice.
  pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (child < 0) LOG_ERROR(updates_log_target, "The installed version could not be started");
}

}  // namespace

void register_update_commands(CommandTable& table) {
  // Answers the effective record, so the pages see the source in use and not what the file holds.
  table.add("update_config_get", RunMode::task,
            [](CommandContext& ctx) { return effective_update_config(load_update_config(ctx.app()), is_release_candidate(ctx.app().config())); });
  // The configuration as stored.
  table.add("update_config_set", RunMode::task, [](CommandContext& ctx, Arg<"config", UpdateConfig> config) {
    auto valid = validate_update_config(interface_language(ctx.app()), *config);
    if (!valid) throw CommandError(valid.error());
    if (auto saved = save_update_config(ctx.app(), *valid); !saved) throw CommandError(saved.error());
    return *valid;
  });
  table.add("update_startup_check_set", RunMode::task, [](CommandContext& ctx, Arg<"on", bool> on) {
    // Changes the stored record, not the effective one; otherwise the built-in endpoint and key
    // would be written into the user's file.
    auto stored = load_update_config(ctx.app());
    stored.startup_check_off = !*on;
    if (auto saved = save_update_config(ctx.app(), stored); !saved) throw CommandError(saved.error());
  });
  table.add("update_check", RunMode::task, update_check);
  table.add("update_install", RunMode::task, update_install);
}

void register_updates(App& app) {
  register_update_commands(app.commands());
  // An install that died midway left a copy of the program beside its folder.
  app.on_start(StartStage::before_database,
               [](App&) { remove_interrupted_install(platform::current_exe().parent_path()); });
  app.on_exit([](App& app) {
    auto pending = app.state().try_get<PendingRelaunch>();
    // No install finished in this run, so this is an ordinary exit.
    if (!pending) return;
    std::filesystem::path program;
    {
      // The path is copied out so that the lock is not held across the fork.
      std::lock_guard hold(pending->lock);
      program = pending->program;
    }
    if (!program.empty()) relaunch_when_gone(app, program);
  });
}

}  // namespace tovrinax::updates
