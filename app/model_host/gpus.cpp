#include "model_host/gpus.hpp"

#include "net/text_decoding.hpp"
#include "gpu_state/gpu_state.hpp"
#include "records/text_basics.hpp"

#include <charconv>

namespace tovrinax::model_host {
namespace {

constexpr std::string_view csv_format = "--format=csv,noheader,nounits";

std::vector<std::string_view> csv_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    auto comma = line.find(',');
    fields.push_back(trim_whitespace(line.substr(0, comma)));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

// Decimal digits with an optional leading "+"; anything else, or too large for T, is none.
template <class T>
std::optional<T> decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

template <class Row, class Parse>
std::vector<Row> rows_of(std::string_view output, Parse parse) {
  std::vector<Row> rows;
  for (;;) {
    auto newline = output.find('\n');
    if (auto row = parse(output.substr(0, newline))) rows.push_back(std::move(*row));
    if (newline == std::string_view::npos) return rows;
    output.remove_prefix(newline + 1);
  }
}

}  // namespace

std::optional<NvidiaGpu> parse_gpu_csv_line(std::string_view line) {
  auto fields = csv_fields(line);
  if (fields.size() < 4) return std::nullopt;
  auto index = decimal<std::uint32_t>(fields[0]);
  auto free = decimal<std::uint64_t>(fields[2]);
  auto total = decimal<std::uint64_t>(fields[3]);
  if (!index || !free || !total) return std::nullopt;
  return NvidiaGpu{*index, std::string(fields[1]), *free, *total};
}

std::vector<NvidiaGpu> list_nvidia_gpus() {
  auto output = run_nvidia_smi({"--query-gpu=index,name,memory.free,memory.total", std::string(csv_format)});
  if (!output) return {};
  return rows_of<NvidiaGpu>(*output, parse_gpu_csv_line);
}

std::vector<GpuUsage> parse_gpu_usage(std::string_view output) {
  return rows_of<GpuUsage>(output, [](std::string_view line) -> std::optional<GpuUsage> {
    auto fields = csv_fields(line);
    if (fields.size() < 4) return std::nullopt;
    auto index = decimal<std::uint32_t>(fields[0]);
    auto free = decimal<std::uint64_t>(fields[1]);
    auto total = decimal<std::uint64_t>(fields[2]);
    if (!index || !free || !total) return std::nullopt;
    return GpuUsage{*index, *free, *total, decimal<std::uint32_t>(fields[3]).value_or(0)};
  });
}

std::vector<GpuUsage> query_gpu_usage() {
  auto output = run_nvidia_smi({"--query-gpu=index,memory.free,memory.total,utilization.gpu", std::string(csv_format)});
  if (!output) return {};
  return parse_gpu_usage(*output);
}

}  // namespace tovrinax::model_host
