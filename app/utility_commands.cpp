#include "utility_commands.hpp"

#include "audio/recording_parts.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/confirmation.hpp"
#include "core/config.hpp"
#include "core/runtime.hpp"
#include "core/session_mode.hpp"
#include "documents/documents.hpp"
#include "net/net_mode.hpp"
#include "platform/os_name.hpp"
#include "records/detect_settings.hpp"
#include "records/speech_providers.hpp"
#include "records/text_basics.hpp"
#include "text/messages.hpp"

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
[[noreturn]] void show_console() { throw CommandError("Failed to allocate console"); }
[[noreturn]] void hide_console() { throw CommandError("No console window found"); }

}  // namespace

namespace {

bool looks_like_audio(std::string_view head) {
  auto at = [&](std::size_t offset, std::string_view magic) { return head.substr(offset, magic.size()) == magic; };
  auto byte = [&](std::size_t offset) { return offset < head.size() ? static_cast<unsigned char>(head[offset]) : 0; };
  return ((at(0, "RIFF") || at(0, "RF64")) && at(8, "WAVE")) ||                 // WAV
         (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) ||                 // AIFF
         at(0, "ID3") || (byte(0) == 0xFF && (byte(1) & 0xE0) == 0xE0) ||       // MP3, AAC (ADTS)
         at(0, "OggS") || at(0, "fLaC") || at(4, "ftyp") ||                     // Ogg, FLAC, MP4/M4A/MOV
         at(0, "\x1A\x45\xDF\xA3") || at(0, "#!AMR") || at(0, "caff") ||       // WebM/Matroska, AMR, CAF
         at(0, ".snd") || at(0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11");         // AU, WMA/ASF
}

}  // namespace

Json read_audio_file_bytes(const App& app, const fs::path& path) {
  // Not blocking: opening a FIFO would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw CommandError(read_error(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw CommandError(read_error(errno));
  if (S_ISDIR(info.st_mode)) throw CommandError(read_error(EISDIR));
  // Devices, FIFOs and sockets have no end (or none known in advance).
  if (!S_ISREG(info.st_mode))
    throw CommandError(app_text(app, "file.notAFile", {{"path", utf8_lossy(path.string())}}));
  auto size = static_cast<std::uintmax_t>(info.st_size);
  if (size > max_audio_file_bytes)
    throw CommandError("Failed to read audio file: the file is " + std::to_string(size) +
                       " bytes, more than the 64 MiB this command reads");
  std::string content(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t got_total = 0;
  while (got_total < content.size()) {
    ssize_t got = ::read(fd, content.data() + got_total, content.size() - got_total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw CommandError(read_error(errno));
    if (got == 0) break;
    got_total += static_cast<std::size_t>(got);
  }
  // Files of the kernel's own folders say they are empty and still have content.
  if (got_total > size) throw CommandError("Failed to read audio file: the file holds more than its size says");
  content.resize(got_total);
  if (!content.empty() && !looks_like_audio(content))
    throw CommandError("Failed to read audio file: not an audio file");
  Json answer = Json::array();
  auto& bytes = answer.get_ref<Json::array_t&>();
  bytes.reserve(content.size());
  for (unsigned char b : content) bytes.emplace_back(b);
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

std::optional<SpeechPick> read_test_speech_model_override(const char* value, bool release_candidate) {
  if (!release_candidate || !value) return std::nullopt;
  std::string_view text = trim_whitespace(value);
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto engine = text.substr(0, slash);
  auto model = text.substr(slash + 1);
  if ((engine != speech_providers::local_whisper && engine != speech_providers::sherpa) || model.empty()) return std::nullopt;
  return SpeechPick{std::string(engine), std::string(model)};
}

namespace {

// A meeting application the detection knows, by the name the user sees.
struct MeetingDetectApp {
  std::string key;
  std::string name;
};

constexpr auto record_layout(std::type_identity<MeetingDetectApp>) {
  return record<MeetingDetectApp>("MeetingDetectApp", field<&MeetingDetectApp::key>("key"),
                                  field<&MeetingDetectApp::name>("name"));
}

// What the stop of a recording asks while it waits for the transcription: the live work answers
// its own progress in events, so this tells a queue that is empty and idle.
struct TranscriptionStatus {
  std::uint64_t chunks_in_queue = 0;
  bool is_processing = false;
  std::uint64_t last_activity_ms = 0;
};

constexpr auto record_layout(std::type_identity<TranscriptionStatus>) {
  using T = TranscriptionStatus;
  return record<T>("TranscriptionStatus", field<&T::chunks_in_queue>("chunks_in_queue"),
                   field<&T::is_processing>("is_processing"), field<&T::last_activity_ms>("last_activity_ms"));
}

// The answer to a user's yes or no: too late when the question's wait had already ended.
struct ConfirmAnswered {
  bool too_late = false;
};

constexpr auto record_layout(std::type_identity<ConfirmAnswered>) {
  return record<ConfirmAnswered>("ConfirmAnswered", field<&ConfirmAnswered::too_late>("tooLate"));
}

}  // namespace

void register_utility_commands(CommandTable& table) {
  using enum RunMode;
  table.add("privacy_policy", at_once, [](CommandContext&) { return privacy_policy_text(); });
  table.add("third_party_notices", at_once, [](CommandContext&) { return third_party_notices_text(); });
  table.add("list_meeting_detect_apps", at_once, [](CommandContext& ctx) {
    std::vector<MeetingDetectApp> list;
    for (const auto& app : meeting_detect_apps())
      list.push_back({app.key, app.key == "browser" ? app_text(ctx.app(), "detect.browser") : app.name});
    return list;
  });
  // What a report of a problem names as the system: the distribution and its version.
  table.add("operating_system_name", at_once,
            [](CommandContext&) -> std::string { return platform::operating_system_name(); });
  table.add("cpu_physical_cores", at_once, [](CommandContext&) -> std::uint32_t {
    return physical_cores_from(count_physical_cores("/sys/devices/system/cpu"), logical_processors());
  });
  table.add("get_transcription_status", at_once, [](CommandContext&) { return TranscriptionStatus{}; });
  table.add("net_mode_get", at_once,
            [](CommandContext& context) { return net::NetModeAnswer{net::is_network_online(context.app())}; });
  // The meeting of the recording that a restart may resume.
  table.add("recording_resume_active", at_once, [](CommandContext& ctx) -> std::optional<std::string> {
    auto part = audio::recording_parts(ctx.app()).get_resume_session();
    if (!part) return std::nullopt;
    return part->session.meeting_id;
  });
  table.add("set_recording_speaker_session", at_once,
            [](CommandContext& context, Arg<"meetingMode", std::optional<std::string>> mode) {
    std::string_view text = *mode ? trim_whitespace(**mode) : std::string_view();
    if (text == "in_person")
      set_recording_session_mode(context.app(), MeetingMode::in_person);
    else if (text == "online")
      set_recording_session_mode(context.app(), MeetingMode::online);
    else
      set_recording_session_mode(context.app(), std::nullopt);
  });
  table.add("testing_speech_model", at_once, [](CommandContext& context) {
    return read_test_speech_model_override(std::getenv("TOVRINAX_ASR_MODEL"), is_release_candidate(context.app().config()));
  });
  // {id, seen: true} while the page shows the question; {id, yes} with the user's answer, which is
  // answered {tooLate: true} when the question's wait had already ended (the page says so).
  table.add("confirm_answer", at_once,
            [](CommandContext& context, Arg<"id", std::uint64_t> id, Arg<"yes", std::optional<bool>> yes,
               Arg<"seen", std::optional<bool>> seen) -> std::optional<ConfirmAnswered> {
    if (!*yes) {
      if (!*seen) context.arg<bool>("yes");  // neither: refused as the answer's missing field
      if (**seen) acknowledge_user_confirmation(context.app(), *id, context.window());
      return std::nullopt;
    }
    auto delivery = answer_user_confirmation(context.app(), *id, **yes, context.window());
    return ConfirmAnswered{delivery == ConfirmationDelivery::too_late};
  });
  // Reading a file may wait on the disk: it runs on the blocking pool, never on a thread that serves requests.
  // The bytes are put into the array as they are read: a record's writer would copy up to 64 MiB of them again.
  table.add("read_audio_file", task, [](CommandContext& context, Arg<"filePath", std::string> path) {
    auto bytes = context.app().runtime().run_blocking([&] { return read_audio_file_bytes(context.app(), *path); });
    return JsonAs<std::vector<std::uint8_t>>{std::move(bytes)};
  });
  table.add("show_console", at_once, [](CommandContext&) { return show_console(); });
  table.add("hide_console", at_once, [](CommandContext&) { return hide_console(); });
  // Without a console window the toggle does what showing does.
  table.add("toggle_console", at_once, [](CommandContext&) { return show_console(); });
}

}  // namespace tovrinax
