/*
 * Plays, on one plain and one TLS port of the loopback interface, the web services a model client
 * calls. Outside the plain port's control paths, dispatch() logs each request, matches it under
 * mutex_ against what the test has set, and answers after the lock is released: route, counted
 * failure, canned answer, built-in service, "*" answer, then 404. Streamed bodies come from
 * callbacks that run after dispatch() has returned and wait through pause(), which the destructor
 * cuts short so that the server threads can be joined. Tests set the state through the methods
 * here or, from another process, through the control paths.
 */
#include "provider_stand_in.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>
#include <cstdio>
#include <stdexcept>

namespace tovrinax::stand_in {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string text) {
  // std::tolower is defined only for values an unsigned char can hold (and EOF), so the lambda
  // takes its character as one; a byte above 127 in a signed char would be negative.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The host name of a Host header, without its port.
std::string host_name(const std::string& host) {
  // An IPv6 host has colons of its own, so it is cut after its bracket: "[::1]:8080" gives
  // "[::1]". With no closing bracket, npos + 1 wraps to 0 and the name is empty.
  if (host.starts_with('[')) return lower(host.substr(0, host.find(']') + 1));
  return lower(host.substr(0, host.find(':')));
}

// The array is made explicitly so that a list without entries is written as [] and not as null.
Json model_list(const std::vector<Json>& entries) {
  Json data = Json::array();
  for (const auto& entry : entries) data.push_back(entry);
  return Json{{"object", "list"}, {"data", data}};
}

// The ids mix chat models with embedding, image, realtime and speech ones, one id has capital
// letters and one has another owner. A client that filters by id or owner, or compares ids by
// case, gets a different list from one that takes the answer as it is.
Json openai_models() {
  auto entry = [](const char* id, const char* owner) { return Json{{"id", id}, {"object", "model"}, {"created", 1715367049}, {"owned_by", owner}}; };
  return model_list({entry("gpt-4o", "system"), entry("o1", "system"), entry("text-embedding-3-small", "system"),
                     entry("GPT-4.1-Nano", "system"), entry("o3-mini", "system"), entry("dall-e-3", "system"),
                     entry("gpt-4o-realtime-preview", "system"), entry("chatgpt-4o-latest", "system"),
                     entry("whisper-1", "openai-internal")});
}

// The third entry has neither a display name nor a creation time, and the last has an id that does
// not begin with "claude". "has_more" is false, so a client that pages stops after this answer.
Json anthropic_models() {
  auto entry = [](const char* id, const char* name) {
    return Json{{"type", "model"}, {"id", id}, {"display_name", name}, {"created_at", "2025-09-29T00:00:00Z"}};
  };
  return Json{{"data", Json::array({entry("claude-sonnet-4-5-20250929", "Claude Sonnet 4.5"),
                                    entry("Claude-Haiku-Test", "Claude Haiku Test"),
                                    Json{{"type", "model"}, {"id", "claude-no-name"}},
                                    entry("not-claude-1", "Other")})},
              {"has_more", false},
              {"first_id", "claude-sonnet-4-5-20250929"},
              {"last_id", "not-claude-1"}};
}

Json groq_models() {
  // The owner is a Json and not a string so that one entry can pass nullptr, which is written as a
  // JSON null.
  auto entry = [](const char* id, Json owner) { return Json{{"id", id}, {"object", "model"}, {"owned_by", owner}, {"active", true}}; };
  return model_list({entry("llama-3.3-70b-versatile", "Meta"), entry("whisper-large-v3", "OpenAI"),
                     entry("meta-llama/Llama-Guard-4-12B", "Meta"), entry("qwen/qwen3-32b", nullptr),
                     entry("moonshotai/kimi-k2-instruct", "Moonshot AI")});
}

// The first entry gives two context lengths, 128000 for the model and 64000 for its top provider,
// and its prices are strings. In the second the name and the provider are null and the prices are
// absent, so a reader must accept null as well as a missing key.
Json openrouter_models() {
  return Json{{"data", Json::array({
                           Json{{"id", "openai/gpt-4o"},
                                {"name", "OpenAI: GPT-4o"},
                                {"context_length", 128000},
                                {"top_provider", {{"context_length", 64000}, {"is_moderated", true}}},
                                {"pricing", {{"prompt", "0.0000025"}, {"completion", "0.00001"}, {"image", "0"}}}},
                           Json{{"id", "meta/llama-free"}, {"name", nullptr}, {"context_length", 4096}, {"top_provider", nullptr}},
                       })}};
}

// Starting state of lmstudio_v1_, which the load and unload requests then change. One model has an
// instance loaded with a context of 8192 out of 32768, one has an empty instance list, and the
// embedding model has no such list at all, which is why unload tests for an array first.
Json lmstudio_v1_models() {
  return Json{{"models", Json::array({
                             Json{{"type", "llm"},
                                  {"key", "qwen3-8b"},
                                  {"display_name", "Qwen3 8B"},
                                  {"size_bytes", 5000000000ULL},
                                  {"max_context_length", 32768},
                                  {"loaded_instances", Json::array({Json{{"id", "qwen3-8b"}, {"config", {{"context_length", 8192}}}}})}},
                             Json{{"type", "llm"}, {"key", "gemma-3-4b"}, {"display_name", "Gemma 3 4B"}, {"max_context_length", 131072}, {"loaded_instances", Json::array()}},
                             Json{{"type", "embedding"}, {"key", "nomic-embed-text"}, {"display_name", "Nomic Embed"}},
                         })}};
}

// A fixed answer: loading or unloading through the v1 paths changes lmstudio_v1_ only, so the
// states listed here stay as they are.
Json lmstudio_v0_models() {
  return Json{{"object", "list"},
              {"data", Json::array({Json{{"id", "qwen3-8b"}, {"type", "llm"}, {"state", "loaded"}, {"max_context_length", 32768}, {"loaded_context_length", 8192}},
                                    Json{{"id", "gemma-3-4b"}, {"type", "vlm"}, {"state", "not-loaded"}, {"max_context_length", 131072}}})}};
}

Json lmstudio_openai_models() {
  return model_list({Json{{"id", "qwen3-8b"}, {"object", "model"}, {"owned_by", "organization_owner"}},
                     Json{{"id", "text-embedding-nomic"}, {"object", "model"}, {"owned_by", "organization_owner"}}});
}

// The first entry names only a name and a size and leaves its other fields to the defaults of
// OllamaModelEntry; the second also sets its time.
std::vector<OllamaModelEntry> default_ollama_models() {
  return {{"llama3:8b", 4661224676ULL}, {"qwen2:7b", 4431400262ULL, "2025-04-20T08:30:00.000000000Z"}};
}

// The answer to a pull whose name has no script: progress of 0, 500 and 1000 out of 1000 bytes (0,
// 50 and 100 percent), a check, then success. There is no wait between the lines, and the model
// joins the list at the end.
PullScript default_pull_script() {
  auto line = [](std::uint64_t completed) {
    return write_json(Json{{"status", "pulling 6a0746a1ec1a"}, {"digest", "sha256:6a0746a1ec1a"}, {"total", 1000}, {"completed", completed}});
  };
  return PullScript{{R"({"status":"pulling manifest"})", line(0), line(500), line(1000),
                     R"({"status":"verifying sha256 digest"})", R"({"status":"success"})"},
                    std::chrono::milliseconds(0), true};
}

// A certificate for the outside names, signed by its own key: written to `folder` as the file the
// program is told to trust.
struct Certificate {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  // Both free functions accept null, so a certificate that was only half made can be destroyed
  // too. The struct owns its pointers; a copy of it would free them twice.
  ~Certificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// Fills an object the caller owns instead of returning one, so that when a step throws, the
// caller's Certificate still frees what was made up to then.
void make_certificate(Certificate& out, const fs::path& pem_file) {
  out.key = EVP_EC_gen("P-256");
  out.cert = X509_new();
  if (!out.key || !out.cert) throw std::runtime_error("stand-in: cannot make a key");
  // The version field counts from zero, so 2 means X.509 version 3, the version that may carry the
  // extensions added below.
  X509_set_version(out.cert, 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(out.cert));
  BN_free(number);
  // Validity begins an hour in the past, so a clock that is slightly behind does not find the
  // certificate not yet valid, and ends seven days (604800 seconds) from now.
  X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(out.cert), 7 * 24 * 3600);
  X509_set_pubkey(out.cert, out.key);
  X509_NAME* name = X509_get_subject_name(out.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Mirola stand-in"), -1, -1, 0);
  // Issuer and subject are the same name, as a self-signed certificate needs; a client that trusts
  // the written file can then verify it without a further chain.
  X509_set_issuer_name(out.cert, name);
  std::string names;
  // Clients match the host against these alternative names. Hosts "a" and "b" give "DNS:a,DNS:b",
  // the list form the extension parser reads. A host that is missing from outside_hosts() fails
  // the name check over TLS.
  for (const auto& host : outside_hosts()) names += (names.empty() ? "DNS:" : ",DNS:") + host;
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, out.cert, out.cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair<int, std::string>{NID_subject_alt_name, names},
                            {NID_basic_constraints, "critical,CA:FALSE"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    X509_add_ext(out.cert, extension, -1);
    // X509_add_ext stores a copy of the extension, so the one made here is still ours to free.
    X509_EXTENSION_free(extension);
  }
  // Signing comes after the other fields are set because the signature covers them; a field
  // changed below this line would make the certificate fail verification.
  if (!X509_sign(out.cert, out.key, EVP_sha256())) throw std::runtime_error("stand-in: cannot sign its certificate");
  FILE* file = std::fopen(pem_file.c_str(), "w");
  if (!file) throw std::runtime_error("stand-in: cannot write " + pem_file.string());
  // Only the certificate goes to the file. The private key stays in memory and is handed to the
  // TLS server from there.
  PEM_write_X509(file, out.cert);
  std::fclose(file);
}

void set_json(httplib::Response& response, const Json& body, int status = 200) {
  response.status = status;
  response.set_content(write_json(body), "application/json");
}

Json request_json(const LoggedRequest& request) {
  Json headers = Json::object();
  for (const auto& [name, value] : request.headers) headers[name] = value;
  return Json{{"method", request.method}, {"host", request.host}, {"path", request.path}, {"query", request.query},
              {"headers", headers}, {"body", request.body}, {"tls", request.tls}};
}

// A hostile body: `head`, then `piece` again and again until `total` bytes, then `tail`, produced
// as it is sent. With `gzip` it goes out compressed ("Content-Encoding: gzip"), so a transfer of a
// few hundred kilobytes unpacks to `total` bytes. The content type is one httplib never
// compresses on its own.
void flood(httplib::Response& response, const std::string& content_type, std::string head, std::string piece,
           std::uint64_t total, std::string tail, bool gzip, std::function<bool()> between = {},
           std::function<void()> left = {}) {
  // The block below grows by adding `piece` until it is large enough; with an empty piece that
  // loop would not end.
  if (piece.empty()) piece = " ";
  if (gzip) response.set_header("Content-Encoding", "gzip");
  // The callback runs after the function has returned, so it captures by value. It sends the whole
  // body within one call, which lets the compressor state and the buffer live on its stack.
  response.set_chunked_content_provider(content_type, [=](std::size_t, httplib::DataSink& sink) {
    z_stream zip{};
    // 15 is the largest window and the added 16 asks zlib for a gzip header and trailer in place
    // of its own wrapper, to match the Content-Encoding header.
    if (gzip && deflateInit2(&zip, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    std::string out(256 * 1024, '\0');
    auto send = [&](std::string_view bytes, bool last) {
      // An empty head or tail counts as sent without a write, since a chunk of length zero is what
      // marks the end of a chunked body.
      if (!gzip) return bytes.empty() || sink.write(bytes.data(), bytes.size());
      zip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
      zip.avail_in = static_cast<uInt>(bytes.size());
      // A full output buffer means that deflate may hold more, so the loop goes on until a call
      // leaves room in it. Leaving earlier would lose compressed bytes.
      do {
        zip.next_out = reinterpret_cast<Bytef*>(out.data());
        zip.avail_out = static_cast<uInt>(out.size());
        // Z_FINISH is what makes zlib write out what it still holds and the gzip trailer. That is
        // why the tail is sent with `last` set even when it is empty.
        deflate(&zip, last ? Z_FINISH : Z_NO_FLUSH);
        auto produced = out.size() - zip.avail_out;
        if (produced > 0 && !sink.write(out.data(), produced)) return false;
      } while (zip.avail_out == 0 || (last && zip.avail_in > 0));
      return true;
    };
    std::string block;
    while (block.size() < 1024 * 1024) block += piece;
    bool ok = send(head, false);
    // Pieces are sent in blocks of at least 1 MiB, and `total` counts these alone, without head
    // and tail. With a one-byte piece and a total of 2500000 the blocks are 1048576, 1048576 and
    // 402848 bytes; the last cut can fall inside a longer piece.
    for (std::uint64_t sent = 0; ok && sent < total; sent += block.size()) {
      ok = send(std::string_view(block).substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), total - sent))), false);
      if (ok && between && !between()) {
        if (gzip) deflateEnd(&zip);
        return false;
      }
    }
    ok = ok && send(tail, true);
    if (gzip) deflateEnd(&zip);
    // done() writes the end of the chunked body. After a failed write it is skipped, and `left`
    // hears that the client has gone.
    if (ok) sink.done();
    else if (left) left();
    return ok;
  });
}

// One chat-completions chunk (a content or reasoning piece, or the closing finish reason) in the
// envelope llama.cpp's server wraps each piece in: the answer's id, its time, the model as the
// request named it, the server's build; the closing one also carries the server's timings.
std::string chat_event(const Json& delta, const Json& finish_reason, const std::string& model = "") {
  Json chunk{{"choices", Json::array({Json{{"finish_reason", finish_reason}, {"index", 0}, {"delta", delta}}})},
             {"created", 1798846651},
             {"id", "chatcmpl-mh7ZNbjxguzXbzZ5scflQIM886e9G2hL"},
             {"model", model},
             {"system_fingerprint", "b1-eaced9a"},
             {"object", "chat.completion.chunk"}};
  // The finish reason is null for pieces of the answer, so only the closing chunk gets the
  // timings.
  if (!finish_reason.is_null())
    chunk["timings"] = Json{{"cache_n", 0},          {"prompt_n", 18},           {"prompt_ms", 27.651},
                            {"prompt_per_token_ms", 1.5361666666666667},       {"prompt_per_second", 650.9710317890854},
                            {"predicted_n", 8},      {"predicted_ms", 40.557},   {"predicted_per_token_ms", 5.793857142857143},
                            {"predicted_per_second", 172.59659245013188}};
  // The blank line is what ends an event in an event stream; without it a client would join this
  // chunk to the next.
  return "data: " + write_json(chunk) + "\n\n";
}

// A rule that lacks the key, or holds something other than an array there, reads as an empty list,
// and items that are not strings are skipped: ["a", 5, "b"] gives "a" and "b".
std::vector<std::string> text_list(const Json& rule, const char* key) {
  std::vector<std::string> out;
  if (auto found = rule.find(key); found != rule.end() && found->is_array())
    for (const auto& item : *found)
      if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& piece : pieces) out += piece;
  return out;
}

}  // namespace

// Makes the same bytes for the same arguments, so a test can work out what a download must hold.
// With prefix "GGUF" and size 6 the bytes are G, G, U, F, then 19 (4*131+7 = 531, low eight bits)
// and 150. A size below the prefix length cuts the prefix. Past the prefix the pattern repeats
// every 256 bytes.
std::string file_content(std::size_t size, const std::string& prefix) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    content[i] = i < prefix.size() ? prefix[i] : static_cast<char>((i * 131 + 7) & 0xFF);
  return content;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xA5 becomes "a5". The 32 bytes of the digest give 64 lower-case
    // digits.
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

std::string LoggedRequest::header(const std::string& name) const {
  // dispatch() stores header names in lower case, so the name asked for is lowered too. A missing
  // header and an empty one both read as an empty string.
  auto found = headers.find(lower(name));
  return found == headers.end() ? std::string() : found->second;
}

ProviderStandIn::ProviderStandIn() : ollama_models_(default_ollama_models()), lmstudio_v1_(lmstudio_v1_models()) {
  // mkdtemp writes the name it chose over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/tovrinax-stand-in-XXXXXX";
  if (!::mkdtemp(folder)) throw std::runtime_error("stand-in: cannot make its folder");
  folder_ = folder;
  ca_file_ = folder_ / "stand-in.pem";
  Certificate certificate;
  make_certificate(certificate, ca_file_);

  plain_ = std::make_unique<httplib::Server>();
  // The server's TLS context takes its own references to the certificate and the key, so
  // `certificate` can release its own when the constructor ends.
  tls_ = std::make_unique<httplib::SSLServer>(certificate.cert, certificate.key);
  // The handlers are in place before a thread starts to listen, so the first request already finds
  // them.
  install(*plain_, false);
  install(*tls_, true);
  // Binding is apart from listening because the ports must be known here, for url() and
  // connect_to(), while listening blocks and so runs in a thread of its own.
  plain_port_ = plain_->bind_to_any_port("127.0.0.1");
  tls_port_ = tls_->bind_to_any_port("127.0.0.1");
  if (plain_port_ <= 0 || tls_port_ <= 0) throw std::runtime_error("stand-in: cannot listen on loopback");
  plain_thread_ = std::thread([this] { plain_->listen_after_bind(); });
  tls_thread_ = std::thread([this] { tls_->listen_after_bind(); });
  // The sockets listen already; wait for the accept loops so a stop() cannot come first.
  while (!plain_->is_running() || !tls_->is_running()) std::this_thread::yield();
}

ProviderStandIn::~ProviderStandIn() {
  {
    // The order matters: the flag goes up first and wakes the streams that wait in pause(), then
    // the servers stop and their threads are joined. If the join came first, it would wait for a
    // stream that is still in a long or endless stall. The members those threads use are destroyed
    // only after the join.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  plain_->stop();
  tls_->stop();
  plain_thread_.join();
  tls_thread_.join();
  if (pointed_) {
    ::unsetenv("TOVRINAX_HTTP_CONNECT_TO");
    ::unsetenv("TOVRINAX_HTTP_CA_FILE");
  }
  // The error goes into a variable because an exception must not leave a destructor.
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

bool ProviderStandIn::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !stopping_changed_.wait_for(lock, duration, [this] { return stopping_; });
}

void ProviderStandIn::install(httplib::Server& server, bool tls) {
  // Streams (slow bodies, pulls) hold a thread each; the default pool of eight would starve.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Both servers share dispatch(); the captured flag is how it knows which port a request came in
  // by.
  auto handler = [this, tls](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response, tls);
  };
  // httplib passes HEAD requests to the GET handlers as well, and serve_download() relies on that
  // for its hub answers.
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);
  server.Patch(".*", handler);
}

std::string ProviderStandIn::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(plain_port_) + path;
}

// Gives two entries for each outside host, joined by commas: its port 443 leads to the TLS port
// and its port 80 to the plain one. The client keeps the original host name, by which the built-in
// answers tell the services apart.
std::string ProviderStandIn::connect_to() const {
  std::string entries;
  for (const auto& host : outside_hosts()) {
    if (!entries.empty()) entries += ",";
    entries += host + ":443:127.0.0.1:" + std::to_string(tls_port_) + "," + host + ":80:127.0.0.1:" +
               std::to_string(plain_port_);
  }
  return entries;
}

void ProviderStandIn::point_clients_here() {
  ::setenv("TOVRINAX_HTTP_CONNECT_TO", connect_to().c_str(), 1);
  ::setenv("TOVRINAX_HTTP_CA_FILE", ca_file_.c_str(), 1);
  pointed_ = true;
}

void ProviderStandIn::answer(const std::string& method, const std::string& path, CannedAnswer answer,
                             const std::string& host) {
  std::lock_guard lock(mutex_);
  // The key is "host|METHOD path". An empty host gives "|GET /x", which dispatch() tries after the
  // key that names the host, so it serves hosts without an answer of their own. A second answer
  // for the same key replaces the first.
  answers_[lower(host) + "|" + method + " " + path] = std::move(answer);
}

void ProviderStandIn::fail_next(const std::string& method, const std::string& path, int count, int status) {
  std::lock_guard lock(mutex_);
  // Setting a failure again replaces what was left of the earlier count. The key has no host, so
  // requests to different hosts use up the same count.
  failures_[method + " " + path] = {count, status};
}

void ProviderStandIn::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  // A path of "*" makes the route a catch-all for its method, used when no route has the exact
  // path.
  routes_[method + " " + path] = std::move(handler);
}

std::optional<HubPath> parse_hub_path(const std::string& path) {
  // "/" OWNER "/" REPO "/resolve/" REVISION "/" FILE, the file possibly in folders of its own.
  std::vector<std::string> parts;
  std::size_t start = 1;
  if (!path.starts_with('/')) return std::nullopt;
  // Reads the four segments before the file. "/acme/tiny/resolve/main/q4/model.gguf" gives
  // repository "acme/tiny", revision "main" and file "q4/model.gguf". An empty segment, as in
  // "//", refuses the path. The revision is one segment, so a slash in it would count as the start
  // of the file.
  for (int i = 0; i < 4; ++i) {
    auto slash = path.find('/', start);
    if (slash == std::string::npos || slash == start) return std::nullopt;
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (parts[2] != "resolve" || start >= path.size()) return std::nullopt;
  return HubPath{parts[0] + "/" + parts[1], parts[3], path.substr(start)};
}

namespace {

// Accepts lower-case hex digits only: 40 characters with a capital "A" among them count as a
// branch or tag name.
bool is_commit(const std::string& text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

// Registers a file under its path and, when the path has the hub's form, returns the commit it is
// published under; for other paths the result is empty. A file already at that path is replaced,
// while downloads that have begun keep the old one through their shared pointer.
std::optional<std::string> ProviderStandIn::serve_file(const std::string& path, ServedFile file) {
  // The digest is taken here because `file` is moved from a few lines below.
  Served served{nullptr, sha256_hex(file.content), std::nullopt};
  auto hub = parse_hub_path(path);
  // The commit is the one the test gave, else the revision in the path if that is a commit itself,
  // else the first 40 digits of the content's digest. A file served under "main" thus gets the
  // same commit each time its content is the same.
  if (hub) served.commit = file.hub.commit.value_or(is_commit(hub->revision) ? hub->revision : served.sha256.substr(0, 40));
  served.file = std::make_shared<ServedFile>(std::move(file));
  std::lock_guard lock(mutex_);
  files_[path] = served;
  // A client that learned the commit from a HEAD may fetch by it, so the file answers there too.
  // Both entries point to one ServedFile, so a drop or stall used up through one path is gone for
  // the other.
  if (hub) files_["/" + hub->repository + "/resolve/" + *served.commit + "/" + hub->file] = served;
  return served.commit;
}

// HEAD of a hub address, answered as the hub answers it: the redirect to its storage with the
// file's published facts, or for a plain file its git object id alone.
void ProviderStandIn::serve_hub_head(const Served& served, httplib::Response& response) {
  const ServedFile& file = *served.file;
  // The commit must be present; serve_download() checks that before it calls here.
  response.set_header("X-Repo-Commit", *served.commit);
  if (!file.hub.large_file) {
    // Only the form counts: 40 digits, where a SHA-256 has 64, so a client can tell that this tag
    // is no digest of the content. It is derived from the length alone.
    std::string object_id = sha256_hex("blob " + std::to_string(file.content.size())).substr(0, 40);
    response.set_header("ETag", "\"" + object_id + "\"");
    response.status = 200;
    return;
  }
  // A digest set by the test takes the place of the real one, so the published facts can differ
  // from the bytes a GET delivers. The size further down works the same way.
  std::string digest = file.hub.sha256.value_or(served.sha256);
  if (!file.hub.redirected) {
    response.status = 200;
    response.set_header("ETag", "\"" + digest + "\"");
    // A HEAD's answer carries the length of the body a GET would get, and no body.
    auto length = file.hub.size.value_or(file.content.size());
    auto content = served.file;
    response.set_content_provider(length, "application/octet-stream",
                                  [content](std::size_t offset, std::size_t size, httplib::DataSink& sink) {
                                    // The published length may be larger than the content, so the
                                    // bounds are checked before bytes are read from it.
                                    if (offset >= content->content.size()) return false;
                                    size = std::min(size, content->content.size() - offset);
                                    return sink.write(content->content.data() + offset, size);
                                  });
    return;
  }
  response.status = 302;
  response.set_header("ETag", "\"" + digest + "\"");
  response.set_header("X-Linked-Etag", "\"" + digest + "\"");
  response.set_header("X-Linked-Size", std::to_string(file.hub.size.value_or(file.content.size())));
  // A client that followed the redirect would ask the storage, which knows none of these headers.
  response.set_header("Location", "https://huggingface.co/lfs-storage/" + served.sha256);
}

// False means that the request is not for a served file and builtin() goes on looking; true means
// that the answer is set. A HEAD is answered only for files with a commit, so for a plain path it
// falls through.
bool ProviderStandIn::serve_download(const httplib::Request& raw, httplib::Response& response) {
  if (raw.method != "GET" && raw.method != "HEAD") return false;
  std::shared_ptr<ServedFile> file;
  ServedFile faults;
  {
    std::lock_guard lock(mutex_);
    auto found = files_.find(raw.path);
    if (found == files_.end()) return false;
    if (raw.method == "HEAD") {
      if (!found->second.commit) return false;
      serve_hub_head(found->second, response);
      return true;
    }
    file = found->second.file;
    // The faults are taken out of the file as they are read, so they hit one GET and the client's
    // retry gets the whole file. A HEAD returns above and does not use them up.
    faults.drop_at = std::exchange(file->drop_at, std::nullopt);
    faults.stall_at = std::exchange(file->stall_at, std::nullopt);
    faults.stall_for = file->stall_for;
  }
  // The server library answers a Range by itself; a server that ignores ranges is played by
  // taking the request's ranges away before it sees them.
  if (file->ignore_range) const_cast<httplib::Request&>(raw).ranges.clear();
  // The callback is called again for each piece, so the mark that the stall has happened is kept
  // in shared storage outside it.
  auto stalled = std::make_shared<bool>(false);
  response.set_content_provider(
      file->content.size(), "application/octet-stream",
      [this, file, faults, stalled](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // The server calls again with a larger offset until the length is reached, so a piece may
        // be short. The offsets count from the start of the file, also in a ranged request.
        std::size_t piece = std::min<std::size_t>(length, 64 * 1024);
        if (faults.drop_at) {
          if (offset >= *faults.drop_at) return false;  // the connection closes
          // Cuts the piece so that the break comes at the exact byte: with drop_at 100000 the
          // pieces are 65536 and 34464 bytes, and the call at offset 100000 closes the connection.
          piece = std::min(piece, *faults.drop_at - offset);
        }
        if (faults.stall_at && !*stalled) {
          if (offset >= *faults.stall_at) {
            *stalled = true;
            if (!pause(faults.stall_for)) return false;
          } else {
            // Stops the piece right at stall_at, so the client has received exactly that many
            // bytes when the wait begins.
            piece = std::min(piece, *faults.stall_at - offset);
          }
        }
        return sink.write(file->content.data() + offset, piece);
      });
  return true;
}

void ProviderStandIn::set_ollama_models(std::vector<OllamaModelEntry> models) {
  std::lock_guard lock(mutex_);
  ollama_models_ = std::move(models);
}

std::vector<std::string> ProviderStandIn::ollama_model_names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& model : ollama_models_) names.push_back(model.name);
  return names;
}

void ProviderStandIn::set_ollama_show(const std::string& name, Json body) {
  std::lock_guard lock(mutex_);
  // The details are kept apart from the model list: a listed model without an entry here answers
  // 404 to a show request, and deleting a model leaves its entry.
  ollama_show_[name] = std::move(body);
}

void ProviderStandIn::set_pull_script(const std::string& name, PullScript script) {
  std::lock_guard lock(mutex_);
  pull_scripts_[name] = std::move(script);
}

std::vector<LoggedRequest> ProviderStandIn::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can walk through it while new requests are being logged.
  return log_;
}

std::size_t ProviderStandIn::count(const std::string& method, const std::string& path) const {
  std::lock_guard lock(mutex_);
  // Compares the path without its query, and looks neither at the host nor at the port the request
  // came in by.
  return static_cast<std::size_t>(std::count_if(log_.begin(), log_.end(), [&](const LoggedRequest& r) {
    return r.method == method && r.path == path;
  }));
}

void ProviderStandIn::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

void ProviderStandIn::dispatch(const httplib::Request& raw, httplib::Response& response, bool tls) {
  LoggedRequest request{raw.method, raw.get_header_value("Host"), raw.path, {}, {}, raw.body, tls};
  // The query is cut from the raw target, so it keeps its percent escapes.
  if (auto mark = raw.target.find('?'); mark != std::string::npos) request.query = raw.target.substr(mark + 1);
  for (const auto& [name, value] : raw.headers) request.headers.emplace(lower(name), value);
  // Control requests leave before the log, so a test that reads the log does not find its own
  // questions in it. On the TLS port the same path is an ordinary request.
  if (!tls && request.path.starts_with("/_stand_in/")) {
    serve_control(request, response);
    return;
  }
  std::string key = request.method + " " + request.path;
  // What is found under the lock is copied into these and used after it is released. A route, a
  // delay or a built-in answer may take mutex_ itself, and would deadlock if it were still held.
  Handler route;
  std::optional<CannedAnswer> canned, fallback;
  std::optional<int> failure;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(request);
    if (auto found = routes_.find(key); found != routes_.end()) route = found->second;
    else if (auto any = routes_.find(request.method + " *"); any != routes_.end()) route = any->second;
    // The count goes down at this point even when a route is found, although the route then gives
    // the answer.
    if (auto found = failures_.find(key); found != failures_.end() && found->second.first > 0) {
      --found->second.first;
      failure = found->second.second;
    }
    // An answer set for this host wins over one set for no host in particular.
    auto specific = answers_.find(host_name(request.host) + "|" + key);
    if (specific == answers_.end()) specific = answers_.find("|" + key);
    if (specific != answers_.end()) canned = specific->second;
    // An answer for the path "*" stands for every path of its method that nothing else answers.
    auto any = answers_.find(host_name(request.host) + "|" + request.method + " *");
    if (any == answers_.end()) any = answers_.find("|" + request.method + " *");
    if (any != answers_.end()) fallback = any->second;
  }
  if (route) {
    route(raw, response);
    return;
  }
  if (failure) {
    set_json(response, Json{{"error", "stand-in failure"}}, *failure);
    return;
  }
  auto answer = [&](const CannedAnswer& given) {
    if (given.delay.count() > 0 && !pause(given.delay)) return;
    response.status = given.status;
    if (given.flood_bytes > 0 || given.gzip)
      flood(response, given.content_type, "", given.body, given.flood_bytes, "", given.gzip);
    else
      response.set_content(given.body, given.content_type.c_str());
  };
  if (canned) return answer(*canned);
  if (builtin(request, raw, response)) return;
  if (fallback) return answer(*fallback);
  set_json(response, Json{{"error", "not found"}}, 404);
}

bool ProviderStandIn::builtin(const LoggedRequest& request, const httplib::Request& raw, httplib::Response& response) {
  const std::string host = host_name(request.host);
  const std::string& path = request.path;
  const std::string& method = request.method;
  // Served files come first, so a file registered under one of the paths below hides the built-in
  // answer there.
  if (serve_download(raw, response)) return true;
  // A body that cannot be parsed reads as an empty object. Valid JSON that is no object, such as a
  // list, is passed on as it is, so the users of this must test for an object.
  auto body_json = [&]() -> Json {
    try {
      return parse_json(request.body);
    } catch (const RecordError&) {
      return Json::object();
    }
  };
  auto name_in_body = [&]() -> std::string {
    Json body = body_json();
    if (body.is_object() && body.contains("model") && body["model"].is_string()) return body["model"];
    if (body.is_object() && body.contains("name") && body["name"].is_string()) return body["name"];
    return {};
  };

  if (method == "GET" && path == "/v1/models") {
    // Several services share this path and the host tells them apart. Hosts other than the two
    // named, the loopback address among them, get the local server's list.
    if (host == "api.openai.com") set_json(response, openai_models());
    else if (host == "api.anthropic.com") set_json(response, anthropic_models());
    else set_json(response, lmstudio_openai_models());
    return true;
  }
  if (method == "GET" && path == "/openai/v1/models") {
    set_json(response, groq_models());
    return true;
  }
  if (method == "GET" && path == "/api/v1/models") {
    if (host == "openrouter.ai") {
      set_json(response, openrouter_models());
    } else {
      // The load and unload requests change this document from other threads, so it is written out
      // under the lock.
      std::lock_guard lock(mutex_);
      set_json(response, lmstudio_v1_);
    }
    return true;
  }
  if (method == "GET" && path == "/api/v0/models") {
    set_json(response, lmstudio_v0_models());
    return true;
  }
  if (method == "POST" && path == "/api/v1/models/load") {
    std::string key = name_in_body();
    Json body = body_json();
    std::lock_guard lock(mutex_);
    for (auto& model : lmstudio_v1_["models"]) {
      if (model["key"] != key) continue;
      // Here the body is known to be an object, as nothing else could have given a key that
      // matches. Without a wanted length the instance gets 4096.
      std::uint64_t context = body.value("context_length", 4096);
      // Each load adds an instance under the model's key, and an unload takes away the first with
      // that id. A model loaded twice therefore needs two unloads.
      model["loaded_instances"].push_back(Json{{"id", key}, {"config", {{"context_length", context}}}});
      set_json(response, Json{{"type", model["type"]}, {"instance_id", key}, {"status", "loaded"}});
      return true;
    }
    set_json(response, Json{{"error", "model not found"}}, 404);
    return true;
  }
  if (method == "POST" && path == "/api/v1/models/unload") {
    Json body = body_json();
    std::string id = body.is_object() ? body.value("instance_id", std::string()) : std::string();
    std::lock_guard lock(mutex_);
    for (auto& model : lmstudio_v1_["models"]) {
      auto& instances = model["loaded_instances"];
      if (!instances.is_array()) continue;
      for (auto it = instances.begin(); it != instances.end(); ++it) {
        if ((*it)["id"] == id) {
          // erase() makes the iterator invalid, so the function returns without going on with the
          // loop.
          instances.erase(it);
          set_json(response, Json{{"instance_id", id}});
          return true;
        }
      }
    }
    set_json(response, Json{{"error", "instance not found"}}, 404);
    return true;
  }
  if (method == "GET" && path == "/props") {
    set_json(response, Json{{"default_generation_settings", {{"n_ctx", 4096}}}, {"total_slots", 1}});
    return true;
  }
  if (method == "GET" && path == "/api/tags") {
    Json models = Json::array();
    std::lock_guard lock(mutex_);
    for (const auto& model : ollama_models_)
      models.push_back(Json{{"name", model.name}, {"model", model.name}, {"modified_at", model.modified_at},
                            {"size", model.size}, {"digest", model.digest},
                            {"details", {{"format", "gguf"}, {"family", "llama"}, {"parameter_size", "8.0B"}}}});
    set_json(response, Json{{"models", models}});
    return true;
  }
  if (method == "POST" && path == "/api/show") {
    std::string name = name_in_body();
    std::lock_guard lock(mutex_);
    if (auto found = ollama_show_.find(name); found != ollama_show_.end())
      set_json(response, found->second);
    else
      set_json(response, Json{{"error", "model '" + name + "' not found"}}, 404);
    return true;
  }
  if (method == "GET" && path == "/api/ps") {
    set_json(response, Json{{"models", Json::array()}});
    return true;
  }
  if (method == "POST" && (path == "/v1/chat/completions" || path == "/openai/v1/chat/completions" ||
                           path == "/api/v1/chat/completions")) {
    serve_chat(request, response, false);
    return true;
  }
  if (method == "POST" && path == "/v1/messages") {
    serve_chat(request, response, true);
    return true;
  }
  if (method == "POST" && path == "/api/pull") {
    serve_pull(request, response);
    return true;
  }
  if (method == "DELETE" && path == "/api/delete") {
    std::string name = name_in_body();
    std::lock_guard lock(mutex_);
    auto found = std::find_if(ollama_models_.begin(), ollama_models_.end(), [&](const auto& m) { return m.name == name; });
    if (found == ollama_models_.end()) {
      set_json(response, Json{{"error", "model '" + name + "' not found"}}, 404);
    } else {
      ollama_models_.erase(found);
      response.status = 200;
    }
    return true;
  }
  if (method == "GET" && path == "/slow") {
    // With the defaults ten chunks of 16 bytes go out with 200 ms after each, so the body of 160
    // bytes takes about two seconds.
    int chunks = raw.has_param("chunks") ? std::stoi(raw.get_param_value("chunks")) : 10;
    int interval = raw.has_param("interval_ms") ? std::stoi(raw.get_param_value("interval_ms")) : 200;
    std::size_t size = raw.has_param("size") ? std::stoul(raw.get_param_value("size")) : 16;
    response.set_chunked_content_provider(
        "application/octet-stream", [this, chunks, interval, size](std::size_t, httplib::DataSink& sink) {
          std::string piece(size, 'x');
          for (int i = 0; i < chunks; ++i) {
            if (!sink.write(piece.data(), piece.size())) return false;
            if (interval > 0 && !pause(std::chrono::milliseconds(interval))) return false;
          }
          sink.done();
          return true;
        });
    return true;
  }
  if (method == "GET" && path == "/redirect") {
    response.status = raw.has_param("status") ? std::stoi(raw.get_param_value("status")) : 302;
    response.set_header("Location", raw.get_param_value("to"));
    return true;
  }
  if (method == "GET" && path.starts_with("/hops/")) {
    // The number follows the six characters of "/hops/" and counts the redirects still to come:
    // "/hops/3" leads through 2 and 1 to 0, which answers "arrived" after three redirects.
    int left = std::stoi(path.substr(6));
    if (left > 0) {
      response.status = 302;
      response.set_header("Location", "/hops/" + std::to_string(left - 1));
    } else {
      response.set_content("arrived", "text/plain");
    }
    return true;
  }
  // There is no test of the method here, so a client can check what it sent with a POST or PUT as
  // well as with a GET.
  if (path == "/echo") {
    set_json(response, request_json(request));
    return true;
  }
  return false;
}

void ProviderStandIn::add_chat_rule(Json rule) {
  std::lock_guard lock(mutex_);
  // Rules are tried in the order they were added, so a specific one must be added before a general
  // one.
  chat_rules_.push_back(std::move(rule));
}

void ProviderStandIn::clear_chat_rules() {
  std::lock_guard lock(mutex_);
  chat_rules_.clear();
}

std::size_t ProviderStandIn::stream_closes() const {
  std::lock_guard lock(mutex_);
  return stream_closes_;
}

bool ProviderStandIn::wait_for_stream_closes(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return stream_closed_.wait_for(lock, limit, [&] { return stream_closes_ >= count; });
}

void ProviderStandIn::note_stream_close() {
  {
    std::lock_guard lock(mutex_);
    ++stream_closes_;
  }
  stream_closed_.notify_all();
}

// Picks the first rule whose conditions hold. A condition the rule lacks counts as met, so a rule
// without conditions matches whatever is asked. A rule stays in force unless it has "times".
Json ProviderStandIn::take_chat_rule(const std::string& system, const std::string& user, const std::string& model) {
  std::lock_guard lock(mutex_);
  for (auto it = chat_rules_.begin(); it != chat_rules_.end(); ++it) {
    Json& rule = *it;
    auto contains = [&](const char* key, const std::string& text) {
      return !rule.contains(key) || text.find(rule[key].get<std::string>()) != std::string::npos;
    };
    if (!contains("systemContains", system) || !contains("userContains", user)) continue;
    if (rule.contains("model") && rule["model"] != model) continue;
    // Copied before the rule is changed or erased, since `rule` refers into the list. With "times"
    // 2 the first use leaves 1 and the second removes the rule.
    Json chosen = rule;
    if (rule.contains("times")) {
      int left = rule["times"].get<int>() - 1;
      if (left <= 0) chat_rules_.erase(it);
      else rule["times"] = left;
    }
    return chosen;
  }
  return Json{{"reply", "Hello from the stand-in."}};
}

// Works through the chosen rule in a fixed order: context limit, delay, plain status, refused
// keys, refused streaming, then the answer itself. The rule is taken before these checks, so a
// request that ends in a refusal still uses up one of its "times".
void ProviderStandIn::serve_chat(const LoggedRequest& request, httplib::Response& response, bool anthropic) {
  Json body = Json::object();
  try {
    body = parse_json(request.body);
  } catch (const RecordError&) {
    // A body that is no JSON is answered as an empty request, as it is when it is no object.
  }
  if (!body.is_object()) body = Json::object();
  std::string system, user;
  if (anthropic && body.contains("system") && body["system"].is_string()) system = body["system"];
  if (auto messages = body.find("messages"); messages != body.end() && messages->is_array()) {
    for (const auto& message : *messages) {
      if (!message.is_object() || !message.contains("content") || !message["content"].is_string()) continue;
      // Later messages overwrite earlier ones, so a rule is matched against the last system and
      // the last user text. Content that is a list of parts instead of a string is passed over.
      if (message.value("role", "") == "system") system = message["content"];
      if (message.value("role", "") == "user") user = message["content"];
    }
  }
  std::string model = body.contains("model") && body["model"].is_string() ? body["model"].get<std::string>() : "";
  Json rule = take_chat_rule(system, user, model);
  if (auto context = rule.value("contextTokens", std::uint64_t(0)); context > 0) {
    // A message costs 8 tokens plus its bytes divided by four, rounded up: 10 bytes make 8 + 3 =
    // 11. The test is "at least", so a "contextTokens" of 11 refuses that message and 12 lets it
    // through.
    std::uint64_t tokens = 0;
    if (auto messages = body.find("messages"); messages != body.end() && messages->is_array())
      for (const auto& message : *messages)
        if (message.is_object() && message.contains("content") && message["content"].is_string())
          tokens += 8 + (message["content"].get_ref<const std::string&>().size() + 3) / 4;
    if (tokens >= context) {
      set_json(response,
               Json{{"error",
                     {{"code", 400},
                      {"message", "request (" + std::to_string(tokens) + " tokens) exceeds the available context size (" +
                                      std::to_string(context) + " tokens), try increasing it"},
                      {"type", "exceed_context_size_error"},
                      {"n_prompt_tokens", tokens},
                      {"n_ctx", context}}}},
               400);
      return;
    }
  }

  // The delay stands before the status and the refusals, so these come late too.
  if (int delay = rule.value("delayMs", 0); delay > 0 && !pause(std::chrono::milliseconds(delay))) return;
  if (rule.contains("status")) {
    response.status = rule["status"];
    response.set_content(rule.value("errorBody", std::string(R"({"error":{"message":"stand-in error"}})")),
                         "application/json");
    return;
  }
  // Names the first listed key that the request holds. A client that drops the named key and asks
  // again meets the next one, if the rule still applies.
  for (const auto& key : text_list(rule, "rejectKeys")) {
    if (!body.contains(key)) continue;
    set_json(response,
             Json{{"error", {{"message", "Unrecognized request argument supplied: " + key},
                             {"type", "invalid_request_error"},
                             {"param", key},
                             {"code", nullptr}}}},
             400);
    return;
  }
  bool wants_stream = body.contains("stream") && body["stream"] == true;
  if (rule.value("rejectStream", false) && wants_stream) {
    set_json(response, Json{{"error", {{"message", "stream is not supported by this server"}, {"type", "invalid_request_error"}}}},
             400);
    return;
  }

  auto reasoning = text_list(rule, "reasoning");
  auto chunks = text_list(rule, "chunks");
  // "chunks" wins over "reply". With neither, the answer is one piece of empty text.
  if (chunks.empty()) chunks.push_back(rule.value("reply", std::string()));
  std::string finish = rule.value("finishReason", std::string("stop"));
  // This form is answered as one whole JSON document, also when the request asked for a stream,
  // and its stop reason is fixed whatever the rule's "finishReason" says.
  if (anthropic) {
    Json content = Json::array();
    if (!reasoning.empty()) content.push_back(Json{{"type", "thinking"}, {"thinking", joined(reasoning)}, {"signature", "sig"}});
    content.push_back(Json{{"type", "text"}, {"text", joined(chunks)}});
    set_json(response, Json{{"id", "msg_stand_in"}, {"type", "message"}, {"role", "assistant"}, {"model", model},
                            {"content", content}, {"stop_reason", "end_turn"}});
    return;
  }

  std::vector<std::string> events;
  // Payloads given by the rule go out as they stand, with no opening role event, finish reason or
  // [DONE] added, so a rule can play a stream that is malformed or ends early.
  if (rule.contains("events")) {
    for (const auto& payload : text_list(rule, "events")) events.push_back("data: " + payload + "\n\n");
  } else {
    // First the role alone, with no content yet, as llama.cpp's server begins.
    events.push_back(chat_event(Json{{"role", "assistant"}, {"content", nullptr}}, nullptr, model));
    for (const auto& piece : reasoning) events.push_back(chat_event(Json{{"reasoning_content", piece}}, nullptr, model));
    for (const auto& piece : chunks) events.push_back(chat_event(Json{{"content", piece}}, nullptr, model));
    events.push_back(chat_event(Json::object(), finish, model));
    events.push_back("data: [DONE]\n\n");
  }
  // The rule may overrule the request, to stream where none was asked for or the reverse. A value
  // other than "json" is streamed.
  std::string format = rule.value("format", std::string(wants_stream ? "sse" : "json"));
  if (auto total = rule.value("floodBytes", std::uint64_t(0)); total > 0) {
    // An answer that never seems to end: content events, or one JSON document with a content
    // string, of `total` bytes in all.
    bool gzip = rule.value("gzip", false);
    auto interval = std::chrono::milliseconds(rule.value("intervalMs", 0));
    std::function<bool()> between;
    // In a flood the wait falls between blocks of at least 1 MiB, not between single events.
    if (interval.count() > 0) between = [this, interval] { return pause(interval); };
    response.status = 200;
    if (format == "json")
      flood(response, "application/json; charset=utf-8",
            R"({"id":"chatcmpl-stand-in","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":")",
            "flood ", total, R"("},"finish_reason":"stop"}]})", gzip, between, [this] { note_stream_close(); });
    else
      flood(response, "text/event-stream", "", chat_event(Json{{"content", std::string(4000, 'x')}}, nullptr), total,
            chat_event(Json::object(), finish) + "data: [DONE]\n\n", gzip, between, [this] { note_stream_close(); });
    return;
  }
  if (format == "json") {
    Json message{{"role", "assistant"}, {"content", joined(chunks)}};
    if (!reasoning.empty()) message["reasoning_content"] = joined(reasoning);
    Json answer{{"id", "chatcmpl-stand-in"},
                {"object", "chat.completion"},
                {"model", model},
                {"choices", Json::array({Json{{"index", 0}, {"message", message}, {"finish_reason", finish}}})}};
    response.status = 200;
    response.set_content(write_json(answer), rule.value("contentType", std::string("application/json")).c_str());
    return;
  }
  auto interval = std::chrono::milliseconds(rule.value("intervalMs", 0));
  // -1 means no stall. Otherwise it is the number of pieces sent before the wait: with chunks "a"
  // and "b" and a value of 1, raised to 2 below for the role event, the role and "a" go out and
  // the stall comes before "b". A value at or past the number of events has no effect.
  auto stall_after = rule.value("stallAfter", -1);
  // The role-only event that opens a made-up answer is not counted.
  if (stall_after >= 0 && !rule.contains("events")) ++stall_after;
  auto stall = std::chrono::milliseconds(rule.value("stallMs", 0));
  auto heartbeat = std::chrono::milliseconds(rule.value("heartbeatMs", 0));
  response.set_chunked_content_provider(
      rule.value("contentType", std::string("text/event-stream")),
      [this, events, interval, stall_after, stall, heartbeat](std::size_t, httplib::DataSink& sink) {
        auto left = [&] {
          note_stream_close();
          return false;
        };
        for (std::size_t i = 0; i < events.size(); ++i) {
          if (static_cast<long>(i) == stall_after) {
            auto until = std::chrono::steady_clock::now() + stall;
            while (stall.count() == 0 || std::chrono::steady_clock::now() < until) {
              if (heartbeat.count() > 0) {
                if (!pause(heartbeat)) return false;
                // A line that begins with a colon is a comment in an event stream: it keeps the
                // connection busy but gives the client no event.
                static constexpr std::string_view ping = ": waiting\n\n";
                if (!sink.write(ping.data(), ping.size())) return left();
              } else if (!pause(std::chrono::milliseconds(20))) {
                return false;
              }
            }
          }
          if (!sink.write(events[i].data(), events[i].size())) return left();
          // There is no wait after the last event, so the end of the body follows it at once.
          if (interval.count() > 0 && i + 1 < events.size() && !pause(interval)) return false;
        }
        sink.done();
        return true;
      });
}

void ProviderStandIn::serve_pull(const LoggedRequest& request, httplib::Response& response) {
  std::string name;
  try {
    Json body = parse_json(request.body);
    if (body.is_object() && body.contains("name") && body["name"].is_string()) name = body["name"];
  } catch (const RecordError&) {
    // No readable name: the pull is answered by the default script under no name.
  }
  // A copy of the script is used from here on, so setting another one during the pull does not
  // change the lines under way.
  PullScript script = default_pull_script();
  {
    std::lock_guard lock(mutex_);
    if (auto found = pull_scripts_.find(name); found != pull_scripts_.end()) script = found->second;
  }
  response.set_chunked_content_provider(
      "application/x-ndjson", [this, name, script](std::size_t, httplib::DataSink& sink) {
        for (const auto& line : script.lines) {
          std::string text = line + "\n";
          if (!sink.write(text.data(), text.size())) return false;
          if (script.interval.count() > 0 && !pause(script.interval)) return false;
        }
        // Reached only when the lines have all been written, so a pull that the client broke off
        // adds nothing. The model joins the list before the body ends: a client that reads to the
        // end and then asks for the list finds it. A name already listed is not added twice.
        if (script.adds_model) {
          std::lock_guard lock(mutex_);
          if (std::none_of(ollama_models_.begin(), ollama_models_.end(), [&](const auto& m) { return m.name == name; }))
            ollama_models_.push_back(OllamaModelEntry{name, 1000});
        }
        sink.done();
        return true;
      });
}

// The stand-in's own controls, for tests in other processes (plain port only).
void ProviderStandIn::serve_control(const LoggedRequest& request, httplib::Response& response) {
  Json body = Json::object();
  try {
    // An empty body is the normal case for the controls that only read or clear, so it is not
    // parsed.
    if (!request.body.empty()) body = parse_json(request.body);
  } catch (const RecordError&) {
    // An unreadable body reads as an empty one: each control then takes its defaults.
  }
  if (request.path == "/_stand_in/info") {
    set_json(response, Json{{"port", plain_port_}, {"tlsPort", tls_port_}, {"connectTo", connect_to()}, {"caFile", ca_file_.string()}});
  } else if (request.path == "/_stand_in/requests") {
    Json list = Json::array();
    // requests() returns a copy made under the lock, so the list can be built without holding it.
    for (const auto& logged : requests()) list.push_back(request_json(logged));
    set_json(response, list);
  } else if (request.path == "/_stand_in/clear") {
    clear_log();
    set_json(response, Json::object());
  } else if (request.path == "/_stand_in/answer") {
    CannedAnswer canned{body.value("status", 200), body.value("body", std::string()),
                        body.value("contentType", std::string("application/json")),
                        std::chrono::milliseconds(body.value("delayMs", 0)), body.value("floodBytes", std::uint64_t(0)),
                        body.value("gzip", false)};
    answer(body.value("method", std::string("GET")), body.value("path", std::string("/")), canned,
           body.value("host", std::string()));
    set_json(response, Json::object());
  } else if (request.path == "/_stand_in/chat") {
    // A body without keys adds a rule that matches whatever comes and replies with empty text. As
    // the first match wins, it hides the rules added after it until the rules are cleared.
    add_chat_rule(body);
    set_json(response, Json::object());
  } else if (request.path == "/_stand_in/chat/clear") {
    clear_chat_rules();
    set_json(response, Json::object());
  } else if (request.path == "/_stand_in/closes") {
    set_json(response, Json{{"count", stream_closes()}});
  } else if (request.path == "/_stand_in/file") {
    ServedFile file;
    if (body.contains("source")) {
      // A file the test made (a model the program must be able to load): served as it is.
      std::ifstream source(body["source"].get<std::string>(), std::ios::binary);
      if (!source) {
        set_json(response, Json{{"error", "cannot read the source file"}}, 400);
        return;
      }
      file.content.assign(std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>());
    } else {
      file.content = file_content(body.value("size", std::size_t(0)), body.value("prefix", std::string("GGUF")));
    }
    if (body.contains("dropAt")) file.drop_at = body["dropAt"].get<std::size_t>();
    if (body.contains("stallAt")) file.stall_at = body["stallAt"].get<std::size_t>();
    file.stall_for = std::chrono::milliseconds(body.value("stallMs", 0));
    file.ignore_range = body.value("ignoreRange", false);
    // These settings take effect only if the path has the hub's form; on other paths serve_file()
    // gives no commit and a HEAD is not answered from them.
    if (auto hub = body.find("hub"); hub != body.end() && hub->is_object()) {
      file.hub.large_file = hub->value("largeFile", true);
      file.hub.redirected = hub->value("redirected", true);
      if (hub->contains("commit")) file.hub.commit = (*hub)["commit"].get<std::string>();
      if (hub->contains("sha256")) file.hub.sha256 = (*hub)["sha256"].get<std::string>();
      if (hub->contains("size")) file.hub.size = (*hub)["size"].get<std::uint64_t>();
    }
    // The size is read before the file is moved into serve_file().
    auto size = file.content.size();
    auto path = body.value("path", std::string("/"));
    auto commit = serve_file(path, std::move(file));
    std::string digest;
    {
      std::lock_guard lock(mutex_);
      // The digest is that of the bytes served, even when the "hub" settings publish another one.
      digest = files_[path].sha256;
    }
    Json answer{{"sha256", digest}, {"size", size}};
    if (commit) answer["commit"] = *commit;
    set_json(response, answer);
  } else if (request.path == "/_stand_in/fail") {
    // With an empty body the next GET of "/" fails once with status 500.
    fail_next(body.value("method", std::string("GET")), body.value("path", std::string("/")), body.value("count", 1),
              body.value("status", 500));
    set_json(response, Json::object());
  } else {
    set_json(response, Json{{"error", "unknown control"}}, 404);
  }
}

}  // namespace tovrinax::stand_in
