// The graphics cards as nvidia-smi describes them: three column queries, each asked with
// gpu_query_format, and the readers that turn each output line into a row. Lines that cannot be
// read are skipped; output that is missing (the tool could not run) gives no rows.
#pragma once

#include "records/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {

constexpr std::string_view gpu_query_format = "--format=csv,noheader,nounits";
constexpr std::string_view gpu_cap_query = "--query-gpu=name,memory.total,memory.free,compute_cap";
constexpr std::string_view gpu_load_query =
    "--query-gpu=index,uuid,name,memory.used,memory.total,memory.free,utilization.gpu";
constexpr std::string_view gpu_pick_query = "--query-gpu=index,memory.free,memory.total,utilization.gpu";
constexpr std::string_view gpu_apps_query = "--query-compute-apps=gpu_uuid,process_name,used_memory";
constexpr std::string_view gpu_list_query =
    "--query-gpu=index,name,memory.total,memory.free,compute_cap,memory.used";

// Memory figures are the tool's mebibytes.
struct GpuCapRow {
  std::string name;
  std::uint64_t total_mb = 0;
  std::uint64_t free_mb = 0;
  std::optional<float> compute_cap;  // for example 8.9
};

struct GpuLoadRow {
  std::uint32_t index = 0;
  std::string uuid;
  std::string name;
  std::uint64_t used_mb = 0;
  std::uint64_t total_mb = 0;
  std::uint64_t free_mb = 0;
  std::uint32_t utilization = 0;  // percent
};
constexpr auto record_layout(std::type_identity<GpuLoadRow>) {
  using G = GpuLoadRow;
  return record<G>("GpuLoadRow", field<&G::index>("index"), field<&G::uuid>("uuid"), field<&G::name>("name"),
                   field<&G::used_mb>("usedMb"), field<&G::total_mb>("totalMb"), field<&G::free_mb>("freeMb"),
                   field<&G::utilization>("util"));
}

struct GpuListRow {
  std::uint32_t index = 0;
  std::string name;
  std::uint64_t total_mb = 0;
  std::uint64_t free_mb = 0;
  std::optional<float> compute_cap;
  std::uint64_t used_mb = 0;
};

// What the choice of a card for a helper program reads; an unreadable utilisation is 0.
struct GpuPickRow {
  std::uint32_t index = 0;
  std::uint64_t free_mb = 0;
  std::uint64_t total_mb = 0;
  std::uint32_t utilization = 0;  // percent
};

// A program holding graphics memory; the amount is none when it is not a number.
struct GpuAppRow {
  std::string gpu_uuid;
  std::string process_name;
  std::optional<std::uint64_t> used_mb;
};

std::vector<GpuCapRow> parse_gpu_cap_rows(std::string_view output);
std::vector<GpuLoadRow> parse_gpu_load_rows(std::string_view output);
std::vector<GpuListRow> parse_gpu_list_rows(std::string_view output);
std::vector<GpuPickRow> parse_gpu_pick_rows(std::string_view output);
std::vector<GpuAppRow> parse_gpu_app_rows(std::string_view output);

}  // namespace tovrinax
