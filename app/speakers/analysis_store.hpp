// Where a speaker analysis lands in the database: the lines it labels and cuts (and joins again),
// the analysed speakers of the meeting, and the record of the run; and the undoing of it all.
// Every writer works on the caller's connection inside the caller's transaction, except
// `store_diarization_result` and `reset_diarization`, which own theirs.
#pragma once

#include "database/sqlite/pool.hpp"
#include "speakers/analysis_records.hpp"
#include "speakers/mapping.hpp"
#include "text/ui_language.hpp"

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tovrinax::speakers {

struct DiarizationRunData {
  std::string meeting_id;
  std::string source_channel;  // "system", "mic" or "mixed"
  std::string embedding_model = std::string(EMBEDDING_MODEL_ID);
  std::string engine = "sherpa-onnx-diarization";
  std::string params_json;
  std::vector<DiarizationTurn> turns;
  std::vector<DiarizationCluster> clusters;
  std::int64_t duration_ms = 0;
};

// "★ ", "■ ", "● ": lines the user marked while recording; never analysed.
inline constexpr std::string_view marker_prefixes[] = {"★ ", "■ ", "● "};

std::string origin_family(std::string_view origin);
bool is_diarizable_origin(const std::optional<std::string>& meeting_mode, std::string_view origin);
// Lines edited by hand or by the glossary, or carrying a glossary correction that stands.
std::unordered_set<std::string> load_protected_transcript_ids(database::Connection& connection,
                                                              std::string_view meeting_id);

// Cuts one line into its pieces: the line keeps the first, each further piece is a new row.
std::vector<LineSpan> write_split_pieces(database::Connection& connection, std::string_view line_id,
                                         const std::vector<LinePiece>& pieces);
// Joins the pieces of earlier cuts that still meet (same root, origin and part; never across a
// protected line).
void rejoin_split_segments(database::Connection& connection, std::string_view meeting_id);

// The statements of one stored run; throws the database's error or "Meeting not found".
RunSummary write_diarization_result(database::Connection& connection, const DiarizationRunData& data);
// The same in one "BEGIN IMMEDIATE" transaction. The lines it joins again may meet a text index out
// of step with them (left so by an earlier version's import): the indexes are then set aside, the
// run is stored all the same, and `indexes_set_aside` is called, to have the builder fill them. A
// meeting deleted for good meanwhile is told in `language`.
std::expected<RunSummary, std::string> store_diarization_result(InterfaceLanguage language,
                                                                database::ConnectionPool& pool,
                                                                const DiarizationRunData& data,
                                                                const std::function<void()>& indexes_set_aside = {});

// Puts a meeting's lines and speakers back as they were before any analysis; an index out of step
// is met as by the store.
std::expected<void, std::string> reset_diarization(database::ConnectionPool& pool, std::string_view meeting_id,
                                                   const std::function<void()>& indexes_set_aside = {});

}  // namespace tovrinax::speakers
