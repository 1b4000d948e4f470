/*
 * Runs one recognition, diarization or embedding job straight from console arguments. run_cli
 * picks the sub-command by the first argument; each sub-command checks its required options,
 * gathers the optional ones, calls the job code in this process and turns the outcome into printed
 * text, files and an exit status. A job's failure comes back as a HelperError inside a variant, so
 * that alternative is tested before the result is read. Recognised text goes to standard output,
 * while errors and the diarization summary go to standard error.
 */
#include "cli.hpp"

#include "asr.hpp"
#include "diarize.hpp"
#include "protocol.hpp"
#include "server.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>

namespace kestrune {
namespace {

// The value after the first argument equal to `name`; absent when that argument is the last one.
std::optional<std::string> option(const std::vector<std::string>& args, std::string_view name) {
  // The scan starts at 1 because args[0] is the sub-command. The next argument is taken as it
  // stands, so "--language --raw" gives "--raw" as the language.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != name) continue;
    if (i + 1 < args.size()) return args[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

bool flag(const std::vector<std::string>& args, std::string_view name) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == name) return true;
  return false;
}

// The whole of `text` as a number, with at most one sign in front ("+" always allowed, "-" where
// the number type has negative values).
template <class Number>
std::optional<Number> read_number(std::string_view text) {
  // from_chars accepts no leading plus, so it is dropped here. A second sign is then refused,
  // since "+-5" would otherwise read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end is compared as well: "4x"
  // parses as 4 but leaves "x" over and is refused. A number too large for the type sets the
  // error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A decimal option's value; "nan" and "inf" read as numbers but are no JSON numbers, so they are
// not sent either.
std::optional<double> read_decimal(std::string_view text) {
  auto value = read_number<double>(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// The values of a sub-command's required options, or nothing after printing which are needed.
template <std::size_t N>
std::optional<std::array<std::string, N>> required_options(const std::vector<std::string>& args,
                                                          const std::array<std::string_view, N>& names) {
  std::array<std::string, N> values;
  for (std::size_t i = 0; i < N; ++i) {
    auto value = option(args, names[i]);
    if (!value) {
      std::string line = "need";
      // The line names the whole required set, not just the option found absent, because the loop
      // stops at the first gap.
      for (auto name : names) line += fmt::format(" {}", name);
      std::fprintf(stderr, "%s\n", line.c_str());
      return std::nullopt;
    }
    values[i] = std::move(*value);
  }
  return values;
}

void print_error(const HelperError& error) {
  std::fprintf(stderr, "error %s: %s\n", error.code.c_str(), error.message.c_str());
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a write that fails late still shows in the stream state
  // returned below.
  out.close();
  return static_cast<bool>(out);
}

int run_asr(const std::vector<std::string>& args) {
  auto required = required_options<3>(args, {"--engine", "--model-dir", "--audio"});
  if (!required) return 2;
  const auto& [engine, model_dir, audio] = *required;
  Json options = Json::object();
  if (auto language = option(args, "--language")) options["language"] = *language;
  Json load_params = {{"engine", engine},
                      {"model_dir", model_dir},
                      {"provider", option(args, "--provider").value_or("cpu")},
                      {"options", options}};
  auto context = detached_job_context();
  auto loaded = asr_load(load_params, context);
  if (auto* error = std::get_if<HelperError>(&loaded)) {
    print_error(*error);
    return 1;
  }
  // The handle from the load result is what ties the second job to the recognizer made by the
  // first, so the load must have succeeded before this line.
  Json transcribe_params = {{"handle", std::get<Json>(loaded)["handle"]}, {"audio", audio}};
  auto transcribed = asr_transcribe(transcribe_params, context);
  if (auto* error = std::get_if<HelperError>(&transcribed)) {
    print_error(*error);
    return 1;
  }
  const Json& result = std::get<Json>(transcribed);
  // A null from string_member becomes empty text, so the output line is still printed, only blank.
  auto text_of = [&](const char* key) {
    const std::string* text = string_member(result, key);
    return text ? *text : std::string();
  };
  if (flag(args, "--raw")) std::printf("raw: %s\n", text_of("raw_text").c_str());
  std::printf("%s\n", text_of("text").c_str());
  return 0;
}

int run_diarize_command(const std::vector<std::string>& args) {
  auto required = required_options<3>(args, {"--audio", "--segmentation", "--embedding"});
  if (!required) return 2;
  const auto& [audio, segmentation, embedding] = *required;
  std::int64_t threads = 4;
  // Text that is not a whole number counts as if the option were absent and gives 4.
  if (auto text = option(args, "--threads")) threads = read_number<std::int64_t>(*text).value_or(4);
  Json params = {{"audio", audio},
                 {"segmentation_model", segmentation},
                 {"embedding_model", embedding},
                 {"provider", option(args, "--provider").value_or("cpu")},
                 {"num_threads", threads},
                 {"embedding_model_id", option(args, "--model-id").value_or("")}};
  if (auto text = option(args, "--shift")) {
    // A value that cannot be read leaves the key out, so the job gets the same parameters as
    // without the option.
    if (auto value = read_decimal(*text)) params["window_shift_ratio"] = *value;
  }
  if (auto text = option(args, "--threshold")) {
    if (auto value = read_decimal(*text)) params["threshold"] = *value;
  }
  if (auto text = option(args, "--num-speakers")) {
    // Accepts a count or a range. "3" has no dash, so both halves read the whole text, are equal
    // and set num_clusters to 3. "2-5" sets min_speakers 2 and max_speakers 5. In "3-" or "-3" one
    // half is empty and fails to parse, so no bound is sent at all.
    std::string_view whole = *text;
    auto dash = whole.find('-');
    auto low = read_number<std::uint64_t>(whole.substr(0, dash));
    auto high = read_number<std::uint64_t>(dash == std::string_view::npos ? whole : whole.substr(dash + 1));
    if (low && high) {
      if (*low == *high) {
        params["num_clusters"] = *low;
      } else {
        params["min_speakers"] = *low;
        params["max_speakers"] = *high;
      }
    }
  }

  auto outcome = run_diarize(params, detached_job_context());
  if (auto* error = std::get_if<HelperError>(&outcome)) {
    print_error(*error);
    return 1;
  }
  const Json& result = std::get<Json>(outcome);
  auto json_of = [&](const char* key) {
    const Json* value = member(result, key);
    return value ? write_sorted_json(*value) : std::string("null");
  };
  std::fprintf(stderr, "clusters=%s passes=%s timing_ms=%s\n", json_of("num_clusters").c_str(),
               json_of("passes").c_str(), json_of("timing_ms").c_str());

  if (auto out = option(args, "--out")) {
    std::string text;
    for (const auto& turn : result["turns"]) {
      // A turn from 0.5 to 2.25 in cluster 1 becomes the line "0.500 2.250 S1".
      text += fmt::format("{:.3f} {:.3f} S{}\n", turn["start"].get<double>(), turn["end"].get<double>(),
                          write_sorted_json(turn["cluster"]));
    }
    if (!write_file(*out, text)) {
      std::fprintf(stderr, "cannot write %s\n", out->c_str());
      return 1;
    }
  }
  if (auto json_path = option(args, "--json")) write_file(*json_path, write_sorted_json(result));
  return 0;
}

int run_embed_command(const std::vector<std::string>& args) {
  auto required = required_options<2>(args, {"--embedding", "--out"});
  if (!required) return 2;
  const auto& [model, out] = *required;
  auto created = create_embedding_extractor(model, option(args, "--provider").value_or("cpu"), 4);
  if (auto* error = std::get_if<HelperError>(&created)) {
    print_error(*error);
    return 1;
  }
  auto extractor = std::move(std::get<std::unique_ptr<EmbeddingExtractor>>(created));

  Json embeddings = Json::object();
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Anything starting with "--" takes the following argument with it, and what remains is an
    // audio path. With "--embedding m.onnx a.wav --out e.json b.wav" the loop embeds a.wav and
    // b.wav. An option without a value must therefore not stand before a path.
    if (args[i].starts_with("--")) {
      ++i;  // the option's value
      continue;
    }
    const std::string& path = args[i];
    auto loaded = load_audio_16k(path);
    if (auto* error = std::get_if<HelperError>(&loaded)) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), error->message.c_str());
      // One unreadable file does not stop the rest; it is reported and gets no entry in the
      // output.
      continue;
    }
    const auto& samples = std::get<std::vector<float>>(loaded);
    // Null stays in place when the audio was read but embed_span gave nothing, which keeps that
    // case apart from an unreadable file.
    Json entry = nullptr;
    if (auto embedding = embed_span(*extractor, samples.data(), samples.size())) {
      entry = Json::array();
      for (float x : *embedding) entry.push_back(real(x));
    }
    embeddings[path] = std::move(entry);
  }
  extractor.reset();
  write_file(out, write_sorted_json(embeddings));
  return 0;
}

}  // namespace

int run_cli(const std::vector<std::string>& args) {
  // An empty list skips the comparisons, as args[0] would not exist, and ends at the usage line
  // like an unknown sub-command.
  if (!args.empty()) {
    if (args[0] == "asr") return run_asr(args);
    if (args[0] == "diarize") return run_diarize_command(args);
    if (args[0] == "embed") return run_embed_command(args);
  }
  std::fputs("usage: kestrune cli diarize|embed ... (see src/cli)\n", stderr);
  return 2;
}

}  // namespace kestrune
