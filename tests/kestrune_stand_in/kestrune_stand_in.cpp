// A stand-in for the speech helper `kestrune`, for the supervisor's and the request channel's
// misbehaving-helper cases. It speaks the same JSON lines on standard input and output and is
// started the way the real helper is (TOVRINAX_KESTRUNE names it). Its behaviour is chosen by
// environment variables, which it inherits from the program that starts it:
//
//   KESTRUNE_STAND_IN_HELLO        "ok" (default): hello answered with protocol 1;
//                                  "silent": hello never answered; "protocol2"; "noprotocol";
//                                  "error": hello answered with an error; "exit": exits at hello
//   KESTRUNE_STAND_IN_CRASH_AFTER  N: after answering N requests besides hello, the next one
//                                  makes it exit with status 1 unanswered
//   KESTRUNE_STAND_IN_STARTS       a file that gets one line (the process id) per start
//   KESTRUNE_STAND_IN_REQUESTS     a file that gets every request line but hello, as received
//   KESTRUNE_STAND_IN_ASR_LOAD     "ok" (default): "asr.load" gives a new handle; "error": a
//                                  "model_load_failed" error; "nohandle": a result without one;
//                                  "numeric": the handle as a number; "crash": exits unanswered
//                                  (with a requests file, at its first "asr.load" across
//                                  restarts only); "crash-always": exits unanswered at each;
//                                  "error-for:TEXT": the "model_load_failed" error for a model
//                                  folder whose path holds TEXT, a handle for any other
//   KESTRUNE_STAND_IN_ASR_LOAD_MS  milliseconds "asr.load" takes before it answers
//   KESTRUNE_STAND_IN_DIARIZE      "hang": a "diarize" request is never answered, though it sends
//                                  one progress message (stage "diarizing"); without it,
//                                  "diarize" is an unknown method
//   KESTRUNE_STAND_IN_ASR_SCRIPT   what the "asr.transcribe" calls with a known handle do, one
//                                  word each, separated by commas, then "ok" for the rest: "ok"
//                                  (text "  heard N samples \n", N from samples_b64), "notext" (a
//                                  result without text), "busy" (a "busy" error), "crash" (exits
//                                  unanswered), "hang" (never answered), "forget" (drops every
//                                  handle and answers "unknown_handle"). With a requests file the
//                                  script runs on across restarts.
//
// Methods: "echo" (result = params), "env" (its CUDA_VISIBLE_DEVICES, working folder and
// niceness), "hang" (never answered), "emit" (writes params.lines as they are, one per line, and
// nothing else), "later" (result = params after params.ms milliseconds, on a thread of its own, so
// later requests can be answered first), "held" (result = params once a "release" has been
// answered), "release" (answered, then every "held" one in the order they came), "exit" (exits with params.code), "shutdown" (answered,
// then it exits), "cancel" (answered {"found": false}), "asr.load", "asr.transcribe" and "unload"
// (the recognition requests with a handle table and no recognition). An "asr.transcribe" with a
// handle it did not give out is answered "unknown_handle", as after a restart of the real helper.
// The end of its input ends it.
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using json = nlohmann::json;

namespace {

std::mutex output_mutex;

void write_line(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void reply(const std::string& id, const json& result) {
  write_line(json{{"id", id}, {"ok", true}, {"result", result}, {"v", 1}}.dump());
}

std::string env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

void fail(const std::string& id, const std::string& code, const std::string& message) {
  write_line(json{{"error", {{"code", code}, {"message", message}, {"retryable", false}}},
                  {"id", id}, {"ok", false}, {"v", 1}}.dump());
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::stringstream in(text);
  for (std::string word; std::getline(in, word, ',');) words.push_back(word);
  return words;
}

// The number of `method` lines in the requests file.
long method_lines(const std::string& file, const std::string& method) {
  std::ifstream in(file);
  long count = 0;
  for (std::string line; std::getline(in, line);) {
    json request = json::parse(line, nullptr, false);
    if (request.is_object() && request.value("method", "") == method) ++count;
  }
  return count;
}

// Appends `line` and its newline in one write, so a test reading the file meanwhile never sees half
// a request (a stream would write a long line in pieces).
void append_line(const std::string& file, const std::string& line) {
  std::string record = line + "\n";
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  for (std::size_t done = 0; done < record.size();) {
    auto wrote = ::write(fd, record.data() + done, record.size() - done);
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  ::close(fd);
}

// The byte count that a padded standard Base64 text stands for.
std::size_t base64_bytes(const std::string& text) {
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '=' && padding < 2; ++it) ++padding;
  return text.size() / 4 * 3 - padding;
}

}  // namespace

int main() {
  if (auto starts = env("KESTRUNE_STAND_IN_STARTS"); !starts.empty())
    std::ofstream(starts, std::ios::app) << ::getpid() << "\n";
  const std::string hello = env("KESTRUNE_STAND_IN_HELLO", "ok");
  const std::string crash_after = env("KESTRUNE_STAND_IN_CRASH_AFTER");
  const std::string requests_file = env("KESTRUNE_STAND_IN_REQUESTS");
  const std::string asr_load = env("KESTRUNE_STAND_IN_ASR_LOAD", "ok");
  const long asr_load_ms = std::atol(env("KESTRUNE_STAND_IN_ASR_LOAD_MS", "0").c_str());
  const std::string diarize = env("KESTRUNE_STAND_IN_DIARIZE");
  const std::vector<std::string> asr_script = split_words(env("KESTRUNE_STAND_IN_ASR_SCRIPT"));
  long answered = 0;
  long transcribes = 0;  // without a requests file: this process's own count
  long next_handle = 1;
  std::set<std::string> handles;
  std::vector<std::pair<std::string, json>> held;

  for (std::string line; std::getline(std::cin, line);) {
    json request = json::parse(line, nullptr, false);
    if (!request.is_object()) continue;
    std::string id = request.value("id", "");
    std::string method = request.value("method", "");
    json params = request.contains("params") ? request["params"] : json::object();

    if (method == "hello") {
      if (hello == "silent") continue;
      if (hello == "exit") return 2;
      if (hello == "error") {
        write_line(json{{"error", {{"code", "internal"}, {"message", "hello failed"}, {"retryable", false}}},
                        {"id", id}, {"ok", false}, {"v", 1}}.dump());
        continue;
      }
      json result = {{"helper_version", "stand-in"}};
      if (hello == "protocol2") result["protocol"] = 2;
      else if (hello != "noprotocol") result["protocol"] = 1;
      reply(id, result);
      continue;
    }
    long script_index = transcribes;
    bool first_load = true;
    if (!requests_file.empty()) {
      if (method == "asr.transcribe") script_index = method_lines(requests_file, method);
      if (method == "asr.load") first_load = method_lines(requests_file, method) == 0;
      append_line(requests_file, line);
    }
    if (!crash_after.empty() && answered >= std::atol(crash_after.c_str())) return 1;
    ++answered;
    if (method == "echo") {
      reply(id, params);
    } else if (method == "env") {
      errno = 0;
      int nice = ::getpriority(PRIO_PROCESS, 0);
      const char* cuda = std::getenv("CUDA_VISIBLE_DEVICES");
      reply(id, {{"cuda", cuda ? json(cuda) : json(nullptr)},
                 {"cwd", std::filesystem::current_path().string()},
                 {"nice", nice}});
    } else if (method == "hang") {
    } else if (method == "diarize" && diarize == "hang") {
      write_line(json{{"data", {{"fraction", 0.5}, {"stage", "diarizing"}}}, {"event", "progress"}, {"id", id}, {"v", 1}}
                     .dump());
    } else if (method == "emit") {
      for (const auto& text : params.value("lines", json::array())) write_line(text.get<std::string>());
    } else if (method == "later") {
      std::thread([id, params] {
        std::this_thread::sleep_for(std::chrono::milliseconds(params.value("ms", 0)));
        reply(id, params);
      }).detach();
    } else if (method == "held") {
      held.emplace_back(id, params);
    } else if (method == "release") {
      reply(id, params);
      for (const auto& [held_id, held_params] : held) reply(held_id, held_params);
      held.clear();
    } else if (method == "exit") {
      std::_Exit(params.value("code", 0));
    } else if (method == "shutdown") {
      reply(id, json::object());
      return 0;
    } else if (method == "cancel") {
      reply(id, {{"found", false}});
    } else if (method == "asr.load") {
      std::this_thread::sleep_for(std::chrono::milliseconds(asr_load_ms));
      std::string handle = "s" + std::to_string(next_handle++);
      if (asr_load == "crash-always" || (asr_load == "crash" && first_load)) return 1;
      const std::string error_for = "error-for:";
      const bool refused_folder = asr_load.starts_with(error_for) &&
                                  params.value("model_dir", "").find(asr_load.substr(error_for.size())) != std::string::npos;
      if (asr_load == "error" || refused_folder) {
        fail(id, "model_load_failed", "cannot load " + params.value("engine", "") + " from " + params.value("model_dir", ""));
      } else if (asr_load == "nohandle") {
        reply(id, {{"engine", params.value("engine", "")}});
      } else if (asr_load == "numeric") {
        reply(id, {{"handle", next_handle - 1}});
      } else {
        handles.insert(handle);
        reply(id, {{"engine", params.value("engine", "")}, {"handle", handle}});
      }
    } else if (method == "asr.transcribe") {
      ++transcribes;
      std::string handle = params.value("handle", "");
      if (!handles.count(handle)) {
        fail(id, "unknown_handle", "no such handle: " + handle + " (helper restarted?)");
        continue;
      }
      std::string word = script_index < static_cast<long>(asr_script.size()) ? asr_script[script_index] : "ok";
      if (word == "crash") return 1;
      if (word == "hang") continue;
      if (word == "busy") {
        fail(id, "busy", "another recognition is running");
      } else if (word == "forget") {
        handles.clear();
        fail(id, "unknown_handle", "no such handle: " + handle + " (helper restarted?)");
      } else if (word == "notext") {
        reply(id, {{"duration_s", 0.5}});
      } else {
        std::size_t samples = base64_bytes(params.value("samples_b64", "")) / 4;
        reply(id, {{"text", "  heard " + std::to_string(samples) + " samples \n"}});
      }
    } else if (method == "unload") {
      bool known = handles.erase(params.value("handle", "")) > 0;
      reply(id, {{"unloaded", known}});
    } else {
      write_line(json{{"error", {{"code", "unknown_method"}, {"message", "unknown method: " + method}}},
                      {"id", id}, {"ok", false}, {"v", 1}}.dump());
    }
  }
  return 0;
}
