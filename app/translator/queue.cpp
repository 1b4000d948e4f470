/*
 * Turns waiting segments into batches, and segments and batches into caption lines and saved
 * records. A segment enters through queue_push and leaves through take_batch, either dropped or as
 * part of a batch. Caption lines carry the sequence ids of their segments, and by these
 * merge_caption_line finds the line a newer one replaces. The functions keep no state of their own
 * and take no lock: queue and lines belong to the caller, which must keep two threads from
 * changing one at once.
 */
#include "translator/queue.hpp"

#include "platform/unique_fd.hpp"
#include "records/record.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace tovrinax::translator {
namespace {

// One common id is enough: a line for the batch {4, 5} matches the line of segment 4 and that of
// segment 5.
bool shares_id(const CaptionLine& a, const CaptionLine& b) {
  return std::ranges::any_of(a.ids, [&](auto id) { return std::ranges::find(b.ids, id) != b.ids.end(); });
}

}  // namespace

std::optional<QueuedSegment> queue_push(TranslationQueue& queue, QueuedSegment segment) {
  std::optional<QueuedSegment> pushed_out;
  // A capacity of 0 counts as 1, so front() is not called on an empty queue and the new segment
  // always gets in.
  if (queue.segments.size() >= std::max<std::size_t>(queue.capacity, 1)) {
    pushed_out = std::move(queue.segments.front());
    queue.segments.pop_front();
  }
  queue.segments.push_back(std::move(segment));
  return pushed_out;
}

std::pair<std::vector<QueuedSegment>, std::optional<TranslationBatch>> take_batch(TranslationQueue& queue,
                                                                                Clock::time_point now) {
  std::vector<QueuedSegment> dropped;
  std::optional<QueuedSegment> head;
  // Only the segments up to the first fresh one are tested for age. With the default limit, one
  // that waited exactly 90 s still counts as fresh.
  while (!queue.segments.empty()) {
    auto segment = std::move(queue.segments.front());
    queue.segments.pop_front();
    if (now - segment.queued_at > queue.stale_after) {
      dropped.push_back(std::move(segment));
      continue;
    }
    head = std::move(segment);
    break;
  }
  if (!head) return {std::move(dropped), std::nullopt};
  // The head's wait alone picks the limits: with the defaults, a head that waited 16 s allows 8
  // segments and 900 characters instead of 3 and 360. The inner std::max keeps a lagging limit set
  // below the normal one from making the batch smaller.
  bool lagging = now - head->queued_at > queue.lag_after;
  std::size_t max_segments = std::max<std::size_t>(
      lagging ? std::max(queue.max_segments, queue.lagging_max_segments) : queue.max_segments, 1);
  std::size_t max_chars = lagging ? std::max(queue.max_chars, queue.lagging_max_chars) : queue.max_chars;
  TranslationBatch batch{.ids = {head->sequence_id},
                         .text = std::string(trim_whitespace(head->text)),
                         .speaker_key = head->speaker_key,
                         .audio_start = head->audio_start,
                         .audio_end = head->audio_end,
                         .language = head->language};
  std::size_t chars = utf8_char_count(batch.text);
  // The head is in the batch whatever its length; the limits only stop further segments. The loop
  // ends at the first one that does not fit instead of looking past it, which keeps the queue's
  // order.
  while (batch.ids.size() < max_segments && !queue.segments.empty()) {
    const auto& next = queue.segments.front();
    if (next.speaker_key != batch.speaker_key || next.language != batch.language) break;
    std::size_t next_chars = utf8_char_count(next.text);
    // The 1 stands for the space a join may add: under a limit of 360, a text of 200 characters
    // takes 159 more but not 160.
    if (chars + next_chars + 1 > max_chars) break;
    batch.text = join_segment_texts(batch.text, next.text);
    chars = utf8_char_count(batch.text);
    batch.ids.push_back(next.sequence_id);
    batch.audio_end = next.audio_end;
    // `next` refers to this front element, so it is popped only after its last use.
    queue.segments.pop_front();
  }
  return {std::move(dropped), std::move(batch)};
}

CaptionLine caption_line_from_segment(const QueuedSegment& segment, std::string status) {
  return CaptionLine{.ids = {segment.sequence_id},
                     .source = segment.text,
                     .translation = std::nullopt,
                     .status = std::move(status),
                     .target = std::string(language_code(segment.language)),
                     .speaker_key = segment.speaker_key,
                     .audio_start = segment.audio_start};
}

CaptionLine caption_line_from_batch(const TranslationBatch& batch, std::string status,
                                    std::optional<std::string> translation) {
  return CaptionLine{.ids = batch.ids,
                     .source = batch.text,
                     .translation = std::move(translation),
                     .status = std::move(status),
                     .target = std::string(language_code(batch.language)),
                     .speaker_key = batch.speaker_key,
                     .audio_start = batch.audio_start};
}

void merge_caption_line(std::vector<CaptionLine>& lines, CaptionLine line, std::size_t limit) {
  auto first = std::ranges::find_if(lines, [&](const CaptionLine& kept) { return shares_id(kept, line); });
  if (first == lines.end()) {
    lines.push_back(std::move(line));
  } else {
    auto at = static_cast<std::size_t>(first - lines.begin());
    lines[at] = std::move(line);
    // A line for {4, 5} now stands where 4 stood, and the line of 5 goes. The search starts behind
    // `at`, so lines[at], which the test reads, stays put while the others are shifted.
    auto later = std::remove_if(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1, lines.end(),
                                [&](const CaptionLine& kept) { return shares_id(kept, lines[at]); });
    lines.erase(later, lines.end());
  }
  if (lines.size() > limit) lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - limit));
}

std::string saved_record_line(const TranslationBatch& batch, const std::string& translation, const std::string& model) {
  return Json{{"sequenceIds", batch.ids},
              {"audioStart", batch.audio_start},
              {"audioEnd", batch.audio_end},
              {"speakerKey", to_json_value(batch.speaker_key)},
              {"target", std::string(language_code(batch.language))},
              {"source", batch.text},
              {"translation", translation},
              {"model", model}}
      .dump();
}

bool append_saved_record(const std::filesystem::path& file, std::string_view line) {
  // Reading is needed to look at the last byte; O_APPEND puts the write at the file's end whatever
  // the offset is.
  int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::string text;
  // Preset to a line feed, so an empty file gets no blank first line. A failed read counts as a
  // cut line.
  char last = '\n';
  if (off_t end = ::lseek(fd, 0, SEEK_END); end > 0 && (::pread(fd, &last, 1, end - 1) != 1 || last != '\n'))
    text = "\n";
  text.append(line);
  text.push_back('\n');
  bool written = platform::write_all(fd, text) == 0;
  // Closed even when the write failed, so the two results are joined only afterwards.
  bool closed = ::close(fd) == 0;
  return written && closed;
}

}  // namespace tovrinax::translator
