/*
 * Runs nvidia-smi and turns its lines into records. The card listing goes through the CSV reader
 * here, while the usage query leaves the rows to parse_gpu_pick_rows and copies their numbers
 * over. A run without output and a run without a readable row both end as an empty vector.
 */
#include "model_host/gpus.hpp"

#include "net/text_decoding.hpp"
#include "gpu_state/gpu_state.hpp"
#include "records/gpu_query_rows.hpp"
#include "records/text_basics.hpp"

namespace tovrinax::model_host {
namespace {

std::vector<std::string_view> csv_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    auto comma = line.find(',');
    // When no comma is left, npos makes substr take the whole rest, so the last field is stored
    // before the loop ends.
    fields.push_back(trim_whitespace(line.substr(0, comma)));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

template <class Row, class Parse>
std::vector<Row> rows_of(std::string_view output, Parse parse) {
  std::vector<Row> rows;
  for (;;) {
    auto newline = output.find('\n');
    // Output ending in a newline leaves an empty last piece, which parse gets too and has to
    // refuse.
    if (auto row = parse(output.substr(0, newline))) rows.push_back(std::move(*row));
    if (newline == std::string_view::npos) return rows;
    output.remove_prefix(newline + 1);
  }
}

}  // namespace

std::optional<NvidiaGpu> parse_gpu_csv_line(std::string_view line) {
  auto fields = csv_fields(line);
  // Fewer than four fields refuse the line; fields after the fourth are ignored.
  if (fields.size() < 4) return std::nullopt;
  auto index = parse_unsigned<std::uint32_t>(fields[0]);
  auto free = parse_unsigned<std::uint64_t>(fields[2]);
  auto total = parse_unsigned<std::uint64_t>(fields[3]);
  if (!index || !free || !total) return std::nullopt;
  return NvidiaGpu{*index, std::string(fields[1]), *free, *total};
}

std::vector<NvidiaGpu> list_nvidia_gpus() {
  auto output = run_nvidia_smi({"--query-gpu=index,name,memory.free,memory.total", std::string(gpu_query_format)});
  if (!output) return {};
  return rows_of<NvidiaGpu>(*output, parse_gpu_csv_line);
}

std::vector<GpuUsage> parse_gpu_usage(std::string_view output) {
  std::vector<GpuUsage> usage;
  for (const auto& row : parse_gpu_pick_rows(output))
    usage.push_back({row.index, row.free_mb, row.total_mb, row.utilization});
  return usage;
}

std::vector<GpuUsage> query_gpu_usage() {
  auto output = run_nvidia_smi({std::string(gpu_pick_query), std::string(gpu_query_format)});
  if (!output) return {};
  return parse_gpu_usage(*output);
}

}  // namespace tovrinax::model_host
