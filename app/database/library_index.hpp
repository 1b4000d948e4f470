// Structures the program derives from the library to answer quickly at scale, kept beside the
// schema the migrations build: a log of the meetings whose transcript timing changed (so the
// durations are recomputed only for those), and two full-text indexes of the segment texts that
// narrow the transcript search (trigrams, and CJK characters and pairs for shorter words). Created when the database opens; triggers keep them in
// step with every writer, so no write path has to remember them.
#pragma once

#include "database/sqlite/sqlite.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <stop_token>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

namespace tovrinax::database {

class ConnectionPool;

// Creates what is missing, idempotently. Throws DatabaseError.
void prepare_library_indexes(Connection& connection);

// Puts both text indexes aside and sets empty ones with their progress back in their place, so
// that the builder fills them again from the lines: for an index found out of step with them (a
// delete failing as a malformed virtual table). Costs no more for a large library than for a small
// one; the builder drops what was put aside. Throws DatabaseError.
void rebuild_text_indexes(Connection& connection);

// Whether text indexes put aside wait for the builder to drop them.
bool text_indexes_set_aside(Connection& connection);

// A write that failed as a malformed virtual table met a text index out of step with the lines it
// indexes (left so by an import of an earlier version), though the lines themselves are sound:
// both indexes are then put aside (rebuild_text_indexes) and the answer is true: the write tried
// again succeeds, and the builder fills the new indexes. False for any other failure. Call it once
// the failed write's transaction has ended. A failure to put them aside is logged; never throws.
bool set_aside_text_indexes_after(ConnectionPool& pool, const std::exception& failure);

// Runs `write`, one whole transaction of the library. When it fails on a text index out of step
// with the lines, both indexes are set aside and `write` runs once more, which then lands; then
// `set_aside` is called, to have the builder fill the new indexes (resume_index_build). Any other
// failure is thrown as it came.
template <class Write>
std::invoke_result_t<Write&> write_past_out_of_step_indexes(ConnectionPool& pool, const std::function<void()>& set_aside,
                                                            Write&& write) {
  try {
    return write();
  } catch (const std::exception& failure) {
    if (!set_aside_text_indexes_after(pool, failure)) throw;
  }
  struct Resume {
    const std::function<void()>& set_aside;
    ~Resume() {
      if (set_aside) set_aside();
    }
  } resume{set_aside};
  return write();
}

// Drops the text indexes put aside, `batch_blocks` of their stored blocks per write transaction,
// so that other writers wait for one share at a time; false when `stop` came first. Throws
// DatabaseError.
bool drop_set_aside_text_indexes(ConnectionPool& pool, std::stop_token stop, std::int64_t batch_blocks = 2000);

// Whether the trigram index holds every segment; false for a library not prepared by this program.
bool transcript_index_ready(Connection& connection);

// The same for the index of CJK characters and character pairs.
bool short_word_index_ready(Connection& connection);

// Whether the builder has nothing left to do for the text indexes: both hold every segment, and
// none put aside waits to be dropped.
bool text_indexes_complete(Connection& connection);

// Brings the short-word index up to the writes logged since it was last brought up to date; a
// search is right either way, this keeps it quick. Throws DatabaseError (busy, among others).
void apply_short_word_changes(Connection& connection);

// Whether the meetings' end times in transcript_ends are kept by the triggers for every meeting:
// true for a library that had no segments when they came, and once built.
bool meeting_ends_kept(Connection& connection);

// Reads the end times of the meetings that had segments before the triggers kept them,
// `batch_meetings` meetings per write transaction in id order, until complete (true) or `stop`
// is requested; picks up where an interrupted build stopped. Throws DatabaseError.
bool build_kept_meeting_ends(ConnectionPool& pool, std::stop_token stop, std::int64_t batch_meetings = 500);

// Drops the text indexes put aside, then adds the segments the trigram index, then the
// short-word index, lack, `batch_rows` per write transaction, logging progress, until it is
// complete or `stop` is requested; answers how many segments it added to either. Picks up where
// an earlier, interrupted build stopped. Throws DatabaseError.
std::int64_t build_transcript_index(ConnectionPool& pool, std::stop_token stop, std::int64_t batch_rows = 20'000);

// Many segments written in one write transaction (a package import): the triggers that each
// segment written fires (the text indexes, the change log of meeting lengths, the kept end times,
// the search queue) cost more than the write itself, row by row. For the writes of its transaction
// this takes every insert trigger of the segments out, and `finish` does what they would have done
// for every segment written since, one statement each, then puts them back as they were, all
// before the commit: no other connection ever sees the library without them, and a rollback
// brings them back with everything else. The indexes, queues and ends end up holding what the
// triggers would have given (the length log numbers its entries once per meeting instead of once
// per segment). Segments that existed before may be deleted only inside `deleting`; a delete of
// one elsewhere fails, as does an insert inside `deleting` at a rowid one of them had.
// Create it right after the transaction begins; call `finish` before every commit.
class SegmentBulkWrite {
 public:
  explicit SegmentBulkWrite(Connection& connection);  // throws DatabaseError
  SegmentBulkWrite(const SegmentBulkWrite&) = delete;
  SegmentBulkWrite& operator=(const SegmentBulkWrite&) = delete;
  // Runs `deletes`: writes that delete segments (the lines of a meeting written anew, a line whose
  // key another one holds) and insert none. The segments written after it take the rowids it
  // freed, and are written in bulk like the others. Throws what `deletes` throws, and DatabaseError.
  void deleting(const std::function<void()>& deletes);
  void finish();  // throws DatabaseError

 private:
  std::int64_t mark();
  void lower_text_marks(std::int64_t mark);
  void guard(std::int64_t mark, bool deleting);

  Connection& connection_;
  std::vector<std::pair<std::string, std::string>> triggers_;  // name and definition, as stored
  std::vector<std::pair<std::size_t, std::int64_t>> text_marks_;  // a text index's place and its mark as stored
  bool finished_ = false;
};

}  // namespace tovrinax::database
