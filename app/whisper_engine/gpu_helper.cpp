/*
 * Runs an outside transcription program as a child process and exchanges one-line JSON messages
 * with it. Starting it locates nothing itself: the caller passes the program path, and a handle
 * comes back only after the load request is answered and the protocol number matches. Callbacks on
 * the child's output fill a queue shared with the handle, and a request writes its line, then
 * waits on that queue. Stopping takes a different lock from the one that serialises requests, so
 * it need not wait for a running one.
 */
#include "whisper_engine/gpu_helper.hpp"

#include "core/log.hpp"
#include "platform/process.hpp"
#include "records/base64.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "text/messages.hpp"

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace fs = std::filesystem;

namespace tovrinax::whisper {
namespace {

constexpr std::string_view gpu_helper_log = "app_lib::whisper_engine::gpu_helper";
constexpr std::string_view helper_ended = "gpuHelper.ended";
constexpr std::string_view helper_timed_out = "gpuHelper.timedOut";
constexpr std::string_view helper_not_started = "gpuHelper.notStarted";

// The language is read at the moment of failure, so `helper.language` must not be null.
EngineError helper_error(const GpuHelper& helper, std::string_view key) {
  return engine_error(lookup_message(helper.language->get(), key));
}

}  // namespace

// Defined here because the header only forward-declares ChildProcess, and unique_ptr needs the
// complete type to delete it.
GpuHelper::~GpuHelper() = default;

std::optional<fs::path> find_gpu_transcription_helper(const MachineServices& machine) {
  const char* override_path = std::getenv("TOVRINAX_OSSORY_CUDA");
  if (override_path && *override_path) {
    // With an error code, a path that cannot be examined counts as absent instead of throwing. An
    // override that fails this test falls through to the pack.
    std::error_code ec;
    if (fs::is_regular_file(override_path, ec)) return fs::path(override_path);
  }
  // The callback may be unset, and calling an empty std::function would throw.
  auto pack = machine.gpu_pack_dir ? machine.gpu_pack_dir() : std::nullopt;
  if (!pack) return std::nullopt;
  std::error_code ec;
  if (auto helper = *pack / "ossory-cuda"; fs::is_regular_file(helper, ec)) return helper;
  return std::nullopt;
}

// Shifting the bits out low byte first fixes the byte order whatever the host's is: 1.0f is
// 0x3F800000, stored as 00 00 80 3F and encoded as "AACAPw==".
std::string encode_samples_base64(std::span<const float> samples) {
  std::string bytes(samples.size() * 4, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &samples[i], 4);
    for (int k = 0; k < 4; ++k) bytes[i * 4 + k] = static_cast<char>((bits >> (8 * k)) & 0xFF);
  }
  return encode_base64(bytes);
}

EngineResult<std::shared_ptr<GpuHelper>> start_gpu_helper(const fs::path& program_path, const fs::path& model_path,
                                                          std::uint32_t gpu_index, bool flash_attn,
                                                          std::shared_ptr<const InterfaceLanguageSetting> language) {
  // Until the final return this is the only handle, so each early return below also drops the
  // child.
  auto helper = std::make_shared<GpuHelper>();
  helper->program_path = program_path;
  helper->model_path = model_path;
  helper->gpu_index = gpu_index;
  helper->flash_attn = flash_attn;
  helper->language = std::move(language);

  platform::ProcessCommand command;
  command.program = program_path;
  // The child sees just this one GPU, which is why the load request below carries no index.
  command.environment.push_back({"CUDA_VISIBLE_DEVICES", std::to_string(gpu_index)});
  if (program_path.has_parent_path()) {
    command.working_directory = program_path.parent_path();
    // The CUDA libraries of the speed-up pack lie beside the helper; they are found there first.
    const char* libraries = std::getenv("LD_LIBRARY_PATH");
    // The colon is added only before a non-empty old value, since the loader reads an empty entry
    // as the current directory. A helper in /opt/pack with an old value of /usr/lib gets
    // "/opt/pack:/usr/lib".
    command.environment.push_back({"LD_LIBRARY_PATH", program_path.parent_path().string() +
                                                          (libraries && *libraries ? ":" + std::string(libraries) : "")});
  }
  // Weak, so the callbacks do not keep the queue alive; a line that arrives after the handle is
  // gone is discarded.
  std::weak_ptr<GpuHelper::Lines> output = helper->output;
  platform::ChildHandlers handlers;
  handlers.stdout_line = [output](std::string_view line) {
    if (auto lines = output.lock()) {
      std::lock_guard lock(lines->lock);
      lines->lines.emplace_back(line);
      lines->changed.notify_all();
    }
  };
  // The helper's own diagnostics go where ours go, unread.
  handlers.stderr_line = [](std::string_view line) { std::cerr << line << '\n'; };
  handlers.exited = [output](const platform::ExitStatus&) {
    if (auto lines = output.lock()) {
      std::lock_guard lock(lines->lock);
      lines->ended = true;
      lines->changed.notify_all();
    }
  };
  auto child = platform::ChildProcess::start(command, std::move(handlers));
  if (!child) {
    LOG_WARN(gpu_helper_log, "could not start {}", program_path.string());
    return std::unexpected(helper_error(*helper, helper_not_started).caused_by(child.error()));
  }
  helper->child = std::move(*child);

  Json load = Json::object();
  load["flash_attn"] = flash_attn;
  load["model_path"] = model_path.string();
  load["type"] = "load";
  load["use_gpu"] = true;
  auto reply = TRY(send_gpu_helper_transcribe(*helper, load, gpu_helper_load_limit));
  TRY(check_gpu_helper_reply(reply, "loaded"));
  // Stays 0 when the field is missing or not an unsigned number, so such a reply is refused as
  // protocol 0.
  std::uint64_t protocol = 0;
  if (reply.is_object()) {
    auto found = reply.find("protocol");
    if (found != reply.end() && found->is_number_unsigned()) protocol = found->get<std::uint64_t>();
  }
  if (protocol != static_cast<std::uint64_t>(gpu_helper_protocol))
    return std::unexpected(engine_error("ossory protocol " + std::to_string(protocol) + ", app expects " +
                                        std::to_string(gpu_helper_protocol) + " (GPU pack too old or too new)"));
  return helper;
}

EngineResult<Json> send_gpu_helper_transcribe(GpuHelper& helper, const Json& request, std::chrono::milliseconds limit) {
  // Held for the whole exchange: replies are matched to requests by order alone.
  std::lock_guard io(helper.io);
  std::string line = write_json(request) + "\n";
  {
    // Released before the wait below, so that stop_gpu_helper can kill the child while a reply is
    // pending.
    std::lock_guard child(helper.child_lock);
    auto written = helper.child ? helper.child->write(line) : std::unexpected(std::string("the helper is stopped"));
    if (!written) return std::unexpected(helper_error(helper, helper_ended).caused_by(written.error()));
  }
  GpuHelper::Lines& output = *helper.output;
  std::unique_lock lock(output.lock);
  bool ready = output.changed.wait_for(lock, limit, [&] { return !output.lines.empty() || output.ended; });
  if (!ready) return std::unexpected(helper_error(helper, helper_timed_out));
  // Tests the queue, not `ended`, so a line printed just before the exit is still delivered; the
  // next request then finds the queue empty and reports the end.
  if (output.lines.empty()) return std::unexpected(helper_error(helper, helper_ended));
  std::string reply = std::move(output.lines.front());
  output.lines.pop_front();
  // Parsing needs no lock, and the output callback can queue further lines meanwhile.
  lock.unlock();
  if (!valid_utf8(reply))
    return std::unexpected(helper_error(helper, helper_ended).caused_by("stream did not contain valid UTF-8"));
  try {
    return parse_json(trim_whitespace(reply));
  } catch (const RecordError& error) {
    return std::unexpected(engine_error(error.what()));
  }
}

EngineResult<void> check_gpu_helper_reply(const Json& reply, std::string_view expected_type) {
  if (reply.is_object()) {
    auto type = reply.find("type");
    if (type != reply.end() && type->is_string() && type->get<std::string>() == expected_type) return {};
    // Any other type is a failure, and its message becomes the error text:
    // {"type":"error","message":"no memory"} gives "ossory: no memory".
    auto message = reply.find("message");
    if (message != reply.end() && message->is_string())
      return std::unexpected(engine_error("ossory: " + message->get<std::string>()));
  }
  return std::unexpected(engine_error("ossory: unexpected reply"));
}

// Entries that are not strings are skipped, not refused: ["a", null, "b"] gives "a" and "b".
std::vector<std::string> collect_json_strings(const Json& values) {
  std::vector<std::string> out;
  if (!values.is_array()) return out;
  for (const Json& value : values)
    if (value.is_string()) out.push_back(value.get<std::string>());
  return out;
}

EngineResult<std::vector<std::string>> gpu_helper_transcribe(GpuHelper& helper, const WhisperJob& job,
                                                             std::span<const float> samples) {
  Json request = Json::object();
  request["audio_b64"] = encode_samples_base64(samples);
  request["job"] = to_json(job);
  request["type"] = "transcribe";
  auto reply = TRY(send_gpu_helper_transcribe(helper, request, gpu_helper_transcribe_limit));
  TRY(check_gpu_helper_reply(reply, "result"));
  // The check above passes only objects, so find is valid here. A result without a segments array
  // counts as success with no text.
  auto segments = reply.find("segments");
  if (segments == reply.end() || !segments->is_array()) return std::vector<std::string>{};
  return collect_json_strings(*segments);
}

void stop_gpu_helper(GpuHelper& helper) {
  std::lock_guard lock(helper.child_lock);
  if (!helper.child) return;
  helper.child->kill();
  if (!helper.child->wait_for(std::chrono::seconds(10)))
    LOG_WARN(gpu_helper_log, "ossory could not be stopped: {}", "the process did not end within 10 s");
}

}  // namespace tovrinax::whisper
