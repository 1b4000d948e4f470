// The one stand-in for the model servers and online providers the program talks to: a loopback
// HTTP server that answers their HTTP interfaces as their clients see them, and keeps a log of
// every request for assertions.
//
//   ProviderStandIn stand_in;                       // listens on two free loopback ports
//   stand_in.point_clients_here();                  // outside names now connect to it
//   ... the program asks https://api.openai.com/v1/models ...
//   EXPECT_EQ(stand_in.count("GET", "/v1/models"), 1u);
//
// It listens twice: plain HTTP (for the local servers, Ollama and LM Studio, and for tests of the
// HTTP layer) and HTTPS with a certificate made at start for the outside host names below. The
// program reaches the outside names through its own connect-to setting
// (TOVRINAX_HTTP_CONNECT_TO) and trusts the certificate through TOVRINAX_HTTP_CA_FILE, the way it
// would be configured for any other network; it never learns that a stand-in answered.
//
// Answers, by path (the outside services are told apart by the Host header):
//   OpenAI      GET /v1/models                  (Host api.openai.com)
//   Anthropic   GET /v1/models                  (Host api.anthropic.com)
//   Groq        GET /openai/v1/models           (Host api.groq.com)
//   OpenRouter  GET /api/v1/models              (Host openrouter.ai)
//   Ollama      GET /api/tags, POST /api/show, GET /api/ps, POST /api/pull (streamed lines),
//               DELETE /api/delete
//   LM Studio   GET /api/v1/models, GET /api/v0/models, GET /v1/models, POST /api/v1/models/load,
//               POST /api/v1/models/unload, GET /props
//   chat        POST /v1/chat/completions (OpenAI, Ollama, LM Studio, custom servers),
//               POST /openai/v1/chat/completions (Groq), POST /api/v1/chat/completions (OpenRouter),
//               POST /v1/messages (Anthropic): answered by the chat rules below
//   tests       GET /slow (chunks spread over time), GET /redirect?to=URL (302),
//               GET /hops/N (a chain of N redirects), any method on /echo (the request as JSON)
//   downloads   GET of a file put there with `serve_file` (model hub addresses such as
//               /owner/repo/resolve/<revision>/file.gguf, Host huggingface.co): "Range: bytes=N-"
//               answered 206 from byte N, or ignored on request; the connection dropped after a
//               given byte, or a pause after a given byte, for the first request
//   model hub   HEAD of a file served at a hub address answers as the hub does for a file in its
//               large-file storage: 302 to the storage with the file's SHA-256 (in double quotes)
//               in X-Linked-Etag, its size in X-Linked-Size and the commit the revision names in
//               X-Repo-Commit; the file is also served at /owner/repo/resolve/<commit>/file. A test
//               makes it a plain file (an ETag that is a git object id, no X-Linked-* headers),
//               publishes another digest or size, or moves the revision to another commit by
//               serving the revision's address again with other content and `hub.commit`; the
//               earlier commit's address keeps its bytes, as on the hub.
// A canned answer may be flooded: its body repeated to a given size, gzip-compressed on the way.
// An answer for the path "*" answers every path of its method (and host) that no other one names.
// A test changes an answer with `answer`, makes the next requests of a path fail with
// `fail_next`, or adds a route of its own with `on`.
//
// Chat rules decide the chat answers: the first rule (in the order added) whose conditions the
// request meets answers it; without one the answer is "Hello from the stand-in.". A rule is JSON,
// so tests in other processes set them through POST /_stand_in/chat the same way:
//   {"systemContains": "summar",         conditions (all optional): the system prompt, the user
//    "userContains": "...", "model": "m", prompt (substrings) and the model (exact)
//    "times": 1,                          the rule answers this many requests, then is dropped
//    "reply": "text",                     the answer; streamed as one piece unless "chunks" is given
//    "chunks": ["<th", "ink>x</think>Hi"],  content pieces, one event each (after one that holds the
//                                         role alone, and in llama.cpp's server's envelope: id,
//                                         time, the model, the server's build; timings at the end)
//    "reasoning": ["r1", "r2"],           "reasoning_content" pieces, sent before the content
//                                         (Anthropic: one thinking block)
//    "finishReason": "stop",
//    "events": ["{...}", "not json", "[DONE]"],  raw event payloads sent instead of all the above
//    "format": "sse" | "json",            default: events when the request asked for a stream
//    "contentType": "...",                overrides the answer's content type
//    "delayMs": 0, "intervalMs": 0,       before the answer starts; between two events
//    "stallAfter": 1, "stallMs": 0,       after that many events (not counting the role's), silence
//                                         (0: until the client leaves or the stand-in stops)
//    "heartbeatMs": 0,                    while silent, an event-stream comment at this interval, by
//                                         which the stand-in notices a client that left
//    "rejectKeys": ["reasoning_effort"],  a request body holding one of these keys gets 400 naming it
//    "rejectStream": true,                a request asking for a stream gets 400
//    "status": 500, "errorBody": "..."}   an error answer
//    "contextTokens": 512,                a prompt longer than this context is refused as llama.cpp's
//                                         server refuses it: 400, error type
//                                         "exceed_context_size_error" with "n_prompt_tokens" (the
//                                         stand-in counts a token for every 4 bytes of the messages'
//                                         text and 8 for each message) and "n_ctx"
//    "floodBytes": 300000000, "gzip": true  an answer of that many bytes of content (events, or one
//                                         JSON document), compressed on the way when "gzip" is set,
//                                         "intervalMs" between two megabytes
// Every event stream whose client left before its end counts in `stream_closes`.
#pragma once

#include "records/json.hpp"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovrinax::stand_in {

// The outside host names the HTTPS side answers for.
inline const std::vector<std::string>& outside_hosts() {
  static const std::vector<std::string> hosts = {"api.openai.com", "api.anthropic.com", "api.groq.com",
                                                 "openrouter.ai", "outside.example", "huggingface.co"};
  return hosts;
}

struct LoggedRequest {
  std::string method;
  std::string host;  // the Host header
  std::string path;
  std::string query;  // without "?"
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool tls = false;

  std::string header(const std::string& name) const;
};

struct CannedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // before the answer starts
  std::uint64_t flood_bytes = 0;       // more than zero: `body` repeated until this many bytes
  bool gzip = false;                   // the body compressed on the way, "Content-Encoding: gzip"
};

struct OllamaModelEntry {
  std::string name;
  std::uint64_t size = 0;
  std::string modified_at = "2025-05-01T10:00:00.000000000Z";
  std::string digest = "365c0bd3c000a25d28ddbf732fe1c6add414de7275464c4e4d1c3b5fcb5d8ad1";
};

// The lines /api/pull streams for one model, with a pause between them.
struct PullScript {
  std::vector<std::string> lines;
  std::chrono::milliseconds interval{0};
  bool adds_model = true;
};

// What a HEAD of a file at a hub address tells, as the model hub answers it.
struct HubAnswer {
  bool large_file = true;  // false: a plain ETag (a git object id) and no X-Linked-* headers
  // false: a large file answered with 200 by the hub itself (as a mirror of it does), its digest
  // and size in ETag and Content-Length, where the hub redirects to its storage with X-Linked-*
  bool redirected = true;
  // The commit the address's revision names: by default the revision itself when it is 40
  // hexadecimal digits (a pinned revision), else 40 digits made from the content.
  std::optional<std::string> commit;
  std::optional<std::string> sha256;  // the published SHA-256; by default the content's own
  std::optional<std::uint64_t> size;  // the published size; by default the content's own
};

// A file for downloads. The faults apply to the first request only, so a retry finds the server
// well again.
struct ServedFile {
  std::string content;
  std::optional<std::size_t> drop_at;   // the connection closes after this byte of the file
  std::optional<std::size_t> stall_at;  // the body pauses after this byte of the file ...
  std::chrono::milliseconds stall_for{0};  // ... for this long
  bool ignore_range = false;            // answers 200 with the whole file to every request
  HubAnswer hub;
};

// The parts of a hub address's path "/OWNER/REPO/resolve/REVISION/FILE"; none for another path.
struct HubPath {
  std::string repository;  // "OWNER/REPO"
  std::string revision;
  std::string file;
};
std::optional<HubPath> parse_hub_path(const std::string& path);

// `size` bytes starting with `prefix`, the rest a fixed pattern.
std::string file_content(std::size_t size, const std::string& prefix = "GGUF");
// Lower-case hexadecimal SHA-256, for pinning a served file.
std::string sha256_hex(const std::string& bytes);

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class ProviderStandIn {
 public:
  ProviderStandIn();
  ~ProviderStandIn();
  ProviderStandIn(const ProviderStandIn&) = delete;
  ProviderStandIn& operator=(const ProviderStandIn&) = delete;

  int port() const { return plain_port_; }
  int tls_port() const { return tls_port_; }
  // "http://127.0.0.1:<port><path>"
  std::string url(const std::string& path = "") const;
  // The connect-to entries that send every outside host name (ports 80 and 443) here.
  std::string connect_to() const;
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // Sets TOVRINAX_HTTP_CONNECT_TO and TOVRINAX_HTTP_CA_FILE for this process; undone at the end.
  void point_clients_here();

  // Replaces the answer to `method` `path`; `host` empty means any host.
  void answer(const std::string& method, const std::string& path, CannedAnswer answer, const std::string& host = "");
  // The next `count` requests of `method` `path` get `status` with a short error body.
  void fail_next(const std::string& method, const std::string& path, int count, int status = 500);
  // A route of the test's own, ahead of everything else; the path "*" takes every path.
  void on(const std::string& method, const std::string& path, Handler handler);

  // Serves `file` to GET `path` on every host; at a hub address also to HEAD (see above) and at
  // the address of the commit its revision names. Answers that commit (none off the hub).
  std::optional<std::string> serve_file(const std::string& path, ServedFile file);

  void set_ollama_models(std::vector<OllamaModelEntry> models);
  std::vector<std::string> ollama_model_names() const;
  // The body /api/show gives for `name`; a model without one is answered 404.
  void set_ollama_show(const std::string& name, Json body);
  void set_pull_script(const std::string& name, PullScript script);

  void add_chat_rule(Json rule);
  void clear_chat_rules();
  // Event streams whose client went away before the stream ended.
  std::size_t stream_closes() const;
  // Waits until `count` streams have been left by their client; false when that did not happen in time.
  bool wait_for_stream_closes(std::size_t count, std::chrono::milliseconds limit);

  std::vector<LoggedRequest> requests() const;
  std::size_t count(const std::string& method, const std::string& path) const;
  void clear_log();

 private:
  void dispatch(const httplib::Request& request, httplib::Response& response, bool tls);
  bool builtin(const LoggedRequest& request, const httplib::Request& raw, httplib::Response& response);
  void serve_pull(const LoggedRequest& request, httplib::Response& response);
  void serve_chat(const LoggedRequest& request, httplib::Response& response, bool anthropic);
  Json take_chat_rule(const std::string& system, const std::string& user, const std::string& model);
  void note_stream_close();
  void serve_control(const LoggedRequest& request, httplib::Response& response);
  bool serve_download(const httplib::Request& raw, httplib::Response& response);
  struct Served;
  void serve_hub_head(const Served& served, httplib::Response& response);
  void install(httplib::Server& server, bool tls);
  // Sleeps, unless the stand-in is being stopped; false then.
  bool pause(std::chrono::milliseconds duration);

  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::vector<LoggedRequest> log_;
  std::map<std::string, CannedAnswer> answers_;  // "host|METHOD path"
  std::map<std::string, std::pair<int, int>> failures_;  // "METHOD path" -> (count, status)
  std::map<std::string, Handler> routes_;  // "METHOD path"
  std::vector<OllamaModelEntry> ollama_models_;
  std::map<std::string, Json> ollama_show_;
  std::map<std::string, PullScript> pull_scripts_;
  struct Served {
    std::shared_ptr<ServedFile> file;
    std::string sha256;                 // of the content
    std::optional<std::string> commit;  // at a hub address
  };
  std::map<std::string, Served> files_;  // by path
  Json lmstudio_v1_;
  std::vector<Json> chat_rules_;
  std::size_t stream_closes_ = 0;
  std::condition_variable stream_closed_;

  std::filesystem::path folder_;
  std::filesystem::path ca_file_;
  std::unique_ptr<httplib::Server> plain_;
  std::unique_ptr<httplib::SSLServer> tls_;
  int plain_port_ = 0;
  int tls_port_ = 0;
  std::thread plain_thread_;
  std::thread tls_thread_;
  bool pointed_ = false;
};

}  // namespace tovrinax::stand_in
