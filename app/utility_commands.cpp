#include "utility_commands.hpp"

#include "audio/recording_lock.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/confirmation.hpp"
#include "core/config.hpp"
#include "core/session_mode.hpp"
#include "documents.hpp"
#include "net/net_mode.hpp"
#include "records/text_basics.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>
#include <utility>

namespace tovrinax {
namespace {

namespace fs = std::filesystem;

constexpr std::pair<std::string_view, std::string_view> meeting_detect_apps[] = {
    {"teams", "Teams"},   {"zoom", "Zoom"},       {"browser", "瀏覽器通話（Meet 等）"}, {"webex", "Webex"},
    {"line", "LINE"},     {"discord", "Discord"}, {"slack", "Slack"},
};

std::string read_error(int error) {
  return "Failed to read audio file: " + std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

std::optional<unsigned> logical_processors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  if (unsigned count = std::thread::hardware_concurrency(); count > 0) return count;
  return std::nullopt;
}

std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path);
  std::string text;
  if (!in || !std::getline(in, text)) return std::nullopt;
  return std::string(trim_whitespace(text));
}

// The process has no console window on this system, so there is nothing to show or hide.
Json show_console() { throw CommandError("Failed to allocate console"); }
Json hide_console() { throw CommandError("No console window found"); }

}  // namespace

Json read_audio_file_bytes(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw CommandError(read_error(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw CommandError(read_error(errno));
  if (S_ISDIR(info.st_mode)) throw CommandError(read_error(EISDIR));
  if (static_cast<std::uintmax_t>(info.st_size) > max_audio_file_bytes)
    throw CommandError("Failed to read audio file: the file is " + std::to_string(info.st_size) +
                       " bytes, more than the 64 MiB this command reads");
  Json answer = Json::array();
  auto& bytes = answer.get_ref<Json::array_t&>();
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  unsigned char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw CommandError(read_error(errno));
    if (got == 0) break;
    if (bytes.size() + static_cast<std::size_t>(got) > max_audio_file_bytes)
      throw CommandError("Failed to read audio file: the file grew past the 64 MiB this command reads");
    for (ssize_t i = 0; i < got; ++i) bytes.emplace_back(buffer[i]);
  }
  return answer;
}

std::optional<unsigned> count_physical_cores(const fs::path& cpu_root) {
  std::set<std::pair<std::string, std::string>> cores;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(cpu_root, error)) {
    auto name = entry.path().filename().string();
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
        name.find_first_not_of("0123456789", 3) != std::string::npos)
      continue;
    auto package = read_small_file(entry.path() / "topology" / "physical_package_id");
    auto core = read_small_file(entry.path() / "topology" / "core_id");
    if (!package || !core) return std::nullopt;
    cores.emplace(*package, *core);
  }
  if (error || cores.empty()) return std::nullopt;
  return static_cast<unsigned>(cores.size());
}

unsigned physical_cores_from(std::optional<unsigned> topology, std::optional<unsigned> logical) {
  if (topology) return *topology;
  // Half the logical processors, but a machine always has at least one core.
  if (logical) return std::max(1u, *logical / 2);
  return 1;
}

Json read_test_speech_model_override(const char* value, bool release_candidate) {
  if (!release_candidate || !value) return nullptr;
  std::string_view text = trim_whitespace(value);
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return nullptr;
  auto engine = text.substr(0, slash);
  auto model = text.substr(slash + 1);
  if ((engine != "localWhisper" && engine != "sherpa") || model.empty()) return nullptr;
  return Json{{"provider", std::string(engine)}, {"model", std::string(model)}};
}

void register_utility_commands(CommandTable& table) {
  using enum RunMode;
  table.add("privacy_policy", at_once, [](CommandContext&) -> Json { return privacy_policy_text(); });
  table.add("third_party_notices", at_once, [](CommandContext&) -> Json { return third_party_notices_text(); });
  table.add("list_meeting_detect_apps", at_once, [](CommandContext&) -> Json {
    Json list = Json::array();
    for (auto [key, name] : meeting_detect_apps) list.push_back(Json{{"key", key}, {"name", name}});
    return list;
  });
  table.add("cpu_physical_cores", at_once, [](CommandContext&) -> Json {
    return physical_cores_from(count_physical_cores("/sys/devices/system/cpu"), logical_processors());
  });
  table.add("get_transcription_status", at_once, [](CommandContext&) -> Json {
    return Json{{"chunks_in_queue", 0}, {"is_processing", false}, {"last_activity_ms", 0}};
  });
  table.add("net_mode_get", at_once, [](CommandContext&) -> Json { return Json{{"online", net::is_online()}}; });
  table.add("recording_resume_active", at_once, [](CommandContext&) -> Json {
    auto session = audio::get_resume_session();
    if (!session || !session->resume_meeting_id) return nullptr;
    return *session->resume_meeting_id;
  });
  table.add("set_recording_speaker_session", at_once, [](CommandContext& context) -> Json {
    auto mode = context.arg<std::optional<std::string>>("meetingMode");
    std::string_view text = mode ? trim_whitespace(*mode) : std::string_view();
    if (text == "in_person")
      set_recording_session_mode(MeetingMode::in_person);
    else if (text == "online")
      set_recording_session_mode(MeetingMode::online);
    else
      set_recording_session_mode(std::nullopt);
    return nullptr;
  });
  table.add("testing_speech_model", at_once, [](CommandContext&) -> Json {
    return read_test_speech_model_override(std::getenv("TOVRINAX_ASR_MODEL"), is_release_candidate());
  });
  table.add("confirm_answer", at_once, [](CommandContext& context) -> Json {
    auto id = context.arg<std::uint64_t>("id");
    auto yes = context.arg<bool>("yes");
    answer_user_confirmation(id, yes, context.window());
    return nullptr;
  });
  table.add("read_audio_file", at_once, [](CommandContext& context) -> Json {
    return read_audio_file_bytes(context.arg<std::string>("filePath"));
  });
  table.add("show_console", at_once, [](CommandContext&) { return show_console(); });
  table.add("hide_console", at_once, [](CommandContext&) { return hide_console(); });
  // Without a console window the toggle does what showing does.
  table.add("toggle_console", at_once, [](CommandContext&) { return show_console(); });
}

}  // namespace tovrinax
