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
//
// Methods: "echo" (result = params), "env" (its CUDA_VISIBLE_DEVICES, working folder and
// niceness), "hang" (never answered), "emit" (writes params.lines as they are, one per line, and
// nothing else), "later" (result = params after params.ms milliseconds, on a thread of its own, so
// later requests can be answered first), "exit" (exits with params.code), "shutdown" (answered,
// then it exits), "cancel" (answered {"found": false}). The end of its input ends it.
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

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

}  // namespace

int main() {
  if (auto starts = env("KESTRUNE_STAND_IN_STARTS"); !starts.empty())
    std::ofstream(starts, std::ios::app) << ::getpid() << "\n";
  const std::string hello = env("KESTRUNE_STAND_IN_HELLO", "ok");
  const std::string crash_after = env("KESTRUNE_STAND_IN_CRASH_AFTER");
  long answered = 0;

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
    } else if (method == "emit") {
      for (const auto& text : params.value("lines", json::array())) write_line(text.get<std::string>());
    } else if (method == "later") {
      std::thread([id, params] {
        std::this_thread::sleep_for(std::chrono::milliseconds(params.value("ms", 0)));
        reply(id, params);
      }).detach();
    } else if (method == "exit") {
      std::_Exit(params.value("code", 0));
    } else if (method == "shutdown") {
      reply(id, json::object());
      return 0;
    } else if (method == "cancel") {
      reply(id, {{"found", false}});
    } else {
      write_line(json{{"error", {{"code", "unknown_method"}, {"message", "unknown method: " + method}}},
                      {"id", id}, {"ok", false}, {"v", 1}}.dump());
    }
  }
  return 0;
}
