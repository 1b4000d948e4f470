// Stand-in for the built-in model's helper program `brindle` (and, run under a name that holds
// "cuda", its GPU build): reads one JSON object per line on standard input and answers as the real
// helper does. The tests start it the way the program starts the real one, by path.
//
//   BRINDLE_STAND_IN_MODE        how the CPU build behaves (default "answer")
//   BRINDLE_STAND_IN_CUDA_MODE   how the GPU build behaves (default "answer")
//     answer   ping → pong; generate → {"type":"response","text":...,"error":null}; shutdown → exit 0
//     hang     reads and logs every line, answers nothing, ignores shutdown
//     deaf     never reads its input (a long request fills the pipe)
//     crash    exits with status 3 at the first generate, without an answer
//     garbage  answers a generate with a line that is not JSON
//     error    answers a generate with {"type":"error","message":"model failed to load"}
//     no_memory  answers a generate as a helper whose computer lacks the memory for the context:
//              "failure" "noMemory", "need_mib" 3000, "free_mib" 1200
//     damaged  answers a generate as a helper whose llama.cpp did not load the file: "failure"
//              "fileDamaged"
//     not_chat answers a generate as a helper that loaded a model writing no answer a token after
//              the other (T5): "failure" "notChat"
//     timed_out  answers a generate as a helper whose own time limit ended the answer: "failure"
//              "timedOut"
//     slow     waits BRINDLE_STAND_IN_DELAY_MS before each answer to a generate
//   In "answer" and "slow" modes the first generate loads the model, as the real helper does: it
//   says {"type":"loaded"} before its answer.
//   BRINDLE_STAND_IN_LOAD_UNTIL   a file: that load lasts until the file exists
//   BRINDLE_STAND_IN_ANSWER_UNTIL a file: each answer to a generate waits until the file exists
//   BRINDLE_STAND_IN_EXIT_DELAY_MS  how long the helper takes to end after a shutdown line, as one
//                                freeing a large model does (default 0)
//   BRINDLE_STAND_IN_REPLY       the answer text; without it "echo: " and the prompt (or the chat's
//                                user text)
//   BRINDLE_STAND_IN_REPLY_TOKENS  the reply's length in tokens: a request whose "max_tokens" is
//                                smaller gets it with "finish": "length", as ended by that limit
//   BRINDLE_STAND_IN_LOG         file that gets one JSON line per event: the start (with the
//                                environment the helper was given and its nice value), each line
//                                received, the exit
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <utility>

namespace {

using nlohmann::json;

std::string program_name;

std::string env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

void log_event(json event) {
  auto path = env("BRINDLE_STAND_IN_LOG");
  if (path.empty()) return;
  event["program"] = program_name;
  event["pid"] = ::getpid();
  auto line = event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

void answer(const json& reply) { std::cout << reply.dump() << "\n" << std::flush; }

// Until the file named by the variable exists (none named: at once).
void wait_for_file(const char* variable) {
  auto path = env(variable);
  while (!path.empty() && ::access(path.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

int main(int, char** argv) {
  program_name = argv[0];
  if (auto slash = program_name.rfind('/'); slash != std::string::npos) program_name.erase(0, slash + 1);
  bool cuda = program_name.find("cuda") != std::string::npos;
  auto mode = env(cuda ? "BRINDLE_STAND_IN_CUDA_MODE" : "BRINDLE_STAND_IN_MODE", "answer");
  log_event({{"event", "start"},
             {"mode", mode},
             {"LLAMA_IDLE_TIMEOUT", env("LLAMA_IDLE_TIMEOUT", "<unset>")},
             {"CUDA_VISIBLE_DEVICES", env("CUDA_VISIBLE_DEVICES", "<unset>")},
             {"PATH", env("PATH")},
             {"LD_LIBRARY_PATH", env("LD_LIBRARY_PATH")},
             {"nice", ::getpriority(PRIO_PROCESS, 0)}});

  if (mode == "deaf") {
    for (;;) ::pause();
  }
  bool loaded = false;
  for (std::string line; std::getline(std::cin, line);) {
    log_event({{"event", "line"}, {"line", line}});
    if (mode == "hang") continue;
    json request = json::parse(line, nullptr, false);
    std::string type = request.is_object() && request.value("type", json()).is_string() ? request["type"].get<std::string>() : "";
    if (type == "ping") {
      answer({{"type", "pong"}});
    } else if (type == "shutdown") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(env("BRINDLE_STAND_IN_EXIT_DELAY_MS", "0").c_str())));
      log_event({{"event", "exit"}});
      return 0;
    } else if (type == "generate") {
      if (mode == "crash") return 3;
      if (mode == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(env("BRINDLE_STAND_IN_DELAY_MS", "0").c_str())));
      if (mode == "garbage") {
        std::cout << "not json {{" << std::endl;
        continue;
      }
      if (mode == "error") {
        answer({{"type", "error"}, {"message", "model failed to load"}});
        continue;
      }
      if (mode == "damaged") {
        answer({{"type", "error"},
                {"message", "The model file could not be loaded; it may be damaged, incomplete or of a kind this helper does not know"},
                {"failure", "fileDamaged"}});
        continue;
      }
      if (mode == "not_chat") {
        answer({{"type", "error"},
                {"message", "The model is of architecture \"t5\", which does not write an answer a token after the other"},
                {"failure", "notChat"}});
        continue;
      }
      if (mode == "timed_out") {
        answer({{"type", "error"}, {"message", "No answer within the time limit of 890 s"}, {"failure", "timedOut"}});
        continue;
      }
      if (mode == "no_memory") {
        answer({{"type", "error"},
                {"message", "Not enough memory for a context of 16384 tokens"},
                {"failure", "noMemory"},
                {"need_mib", 3000},
                {"free_mib", 1200}});
        continue;
      }
      if (!std::exchange(loaded, true)) {
        wait_for_file("BRINDLE_STAND_IN_LOAD_UNTIL");
        answer({{"type", "loaded"}});
      }
      wait_for_file("BRINDLE_STAND_IN_ANSWER_UNTIL");
      std::string text = env("BRINDLE_STAND_IN_REPLY");
      if (text.empty()) {
        auto prompt = request.value("prompt", std::string());
        if (prompt.empty() && request.contains("chat")) prompt = request["chat"].value("user", std::string());
        text = "echo: " + prompt;
      }
      json response = {{"type", "response"}, {"text", text}, {"error", nullptr}};
      // A reply longer than the request's token limit ends at that limit, and says so.
      if (auto tokens = env("BRINDLE_STAND_IN_REPLY_TOKENS"); !tokens.empty()) {
        auto limit = request.value("max_tokens", json()).is_number_integer() ? request["max_tokens"].get<long long>() : 0;
        if (limit > 0 && limit < std::stoll(tokens)) response["finish"] = "length";
      }
      answer(response);
    }
  }
  log_event({{"event", "exit"}});
  return 0;
}
