// Reading audio and video files for import and retranscription: the audio of a file as 16 kHz mono
// float samples for speech detection and recognition (FFmpeg's libraries, in process, for every
// format the import accepts), and the quick check of a file before an import (existence,
// extension, size, playing time).
#pragma once

#include "records/record.hpp"
#include "text/ui_language.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::audio {

struct DecodedAudio {
  std::vector<float> samples;     // mono at 16 kHz (the source's rate when it cannot be resampled)
  double duration_seconds = 0;    // whole frames of the source divided by its rate
  std::uint32_t sample_rate = 0;  // the source's
  std::uint16_t channels = 0;     // the source's
};

// Called on the thread of the operation with a percentage (0 to 100) and a message.
using ProgressCallback = std::function<void(std::uint32_t percent, const std::string& message)>;

// Decodes every packet of the file's first audio track and converts it as it comes: each frame is
// down-mixed to mono by its own channels and handed to the resampler (a frame at another rate than
// the first one's is brought to that rate first), so the file's own samples are never held whole.
// Damaged packets are skipped with a warning and a read error ends the stream with what was
// decoded; only a stream without any sample fails ("audio.noSamplesDecoded"). With a
// decoding callback it reports at least 10 points apart while the track states its length, then
// 100 and "Decoding complete"; the converting callback then hears 0 and "Converting audio
// format..." and the conversion's own reports (see convert_to_16k_mono).
// MP3, AAC, Opus, Vorbis, FLAC and ADPCM files decode in stretches side by side, each with a
// decoder of its own (warmed up on the packets before it where the codec remembers earlier
// packets), and give the samples decoding them in one stream gives (where a damaged packet lies
// just before a stretch, the frames after it may come out as a fresh decoder gives them; an AAC
// file's bands of substituted noise come out as other noise of the same energy).
// Who hears the decode's progress: `decoding` while packets are read, `converting` while the
// samples are brought to 16 kHz mono. Either may be empty.
struct DecodeProgress {
  ProgressCallback decoding;
  ProgressCallback converting;
};
struct DecodeOptions {
  std::size_t workers = 0;  // decoders at once: 0 one per processor thread this process may use
  // A file from which no packet comes for this long ends the decode with "audio.decodeStalled" (a
  // demuxer looping over a broken file, a drive that stopped answering).
  std::chrono::milliseconds stall_limit{60'000};
  InterfaceLanguage language = InterfaceLanguage::zh_tw;  // of the failures written for the user
};
std::expected<DecodedAudio, std::string> decode_audio_file(const std::filesystem::path& path,
                                                           const DecodeProgress& progress = {},
                                                           const DecodeOptions& options = {});

class SampleSpool;

// What a decode found, its samples aside.
struct DecodedStream {
  double duration_seconds = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  // The playing time the container states, when it states one: a file cut short keeps the length
  // it was written with.
  std::optional<double> stated_seconds;
};

// Whether `held` seconds of sound fall short of the `stated` seconds of a file's header by more
// than encoders pad (2 %, at least 1 s, at most 5 s): the file was cut short. A file a few seconds
// short counts as whole.
bool falls_short_of_stated(double held, double stated);

// The same decode with its 16 kHz mono samples written into `spool` as they come out of the
// conversion (finished with the peak's scale at the end, abandoned on any failure), so a reader may
// hear the file while it is decoded and nothing holds the whole file in memory.
std::expected<DecodedStream, std::string> decode_audio_into(const std::filesystem::path& path, SampleSpool& spool,
                                                           const DecodeProgress& progress = {},
                                                           const DecodeOptions& options = {});

// Above this many mono samples the conversion resamples 60 s chunks in parallel.
inline constexpr std::size_t single_pass_resample_limit = 14'400'000;

// Down-mixes interleaved samples to mono, scales a peak above 1.0 down to 1.0, zeroes non-finite
// values, clamps to [-1, 1] and resamples to 16 kHz. With a callback, long inputs report each
// joined chunk ("Resampling audio: N%"). When the rate cannot be resampled the mono samples come
// back at their own rate.
std::vector<float> convert_to_16k_mono(std::span<const float> interleaved, std::uint32_t sample_rate,
                                       std::uint16_t channels, const ProgressCallback& progress = {});

// ---- checking a file before an import ------------------------------------------------------

struct AudioFileInfo {
  std::string path;
  std::string filename;  // the offered title, or the interface language's title of an unnamed import
  double duration_seconds = 0;
  std::uint64_t size_bytes = 0;
  std::string format;  // the extension in capitals
};

constexpr auto record_layout(std::type_identity<AudioFileInfo>) {
  using I = AudioFileInfo;
  return record<I>("AudioFileInfo", field<&I::path>("path"), field<&I::filename>("filename"),
                   field<&I::duration_seconds>("duration_seconds"), field<&I::size_bytes>("size_bytes"),
                   field<&I::format>("format"));
}

// The extensions an import accepts, in the order of the file dialog's filter.
const std::vector<std::string>& supported_audio_extensions();
inline constexpr std::uint64_t max_import_file_size = 20ULL * 1024 * 1024 * 1024;
// A file with less sound than the shortest piece the recognisers hear makes no meeting: it is
// refused when it is probed and, should its header have promised more, once it is decoded.
inline constexpr double min_import_seconds = 0.1;
// The refusal of such a file, in `language`.
std::string too_short_to_import(InterfaceLanguage language, double seconds);

// The title a file's name offers: its name without the extension, as valid UTF-8 in composed form
// (a Mac writes Hangul syllables and accented letters apart, a keyboard types them whole). Empty
// for a name without a stem, or whose stem is only white space and dots (" .m4a", "..m4a", "　.m4a").
std::string offered_title(const std::filesystem::path& path);

// The text after the last dot of the file name; none for "name", ".hidden" and "..".
std::string file_extension_of(const std::filesystem::path& path);

// The track the decode reads, as FFmpeg numbers the file's streams: the first audio track with a
// known codec, whichever one the file marks as its default. None when the file cannot be opened
// or holds no such track.
std::optional<int> decoded_track_index(const std::filesystem::path& path);

// Whether the meeting pages' players (Chromium's and WebKit's) play that track as the file holds
// it: it is the file's first sound track, which the players take, in a container and a codec that
// both of them read, and the file holds the length its header states (the players show a file
// cut short as long as its header says). False when the file cannot be opened or holds no such
// track.
bool players_play_decoded_track(const std::filesystem::path& path);

// Existence, extension, size, then the playing time: from the container when it states the
// track's length, otherwise by decoding the whole file (whose error is then the probe's error).
std::expected<AudioFileInfo, std::string> probe_audio_file(InterfaceLanguage language, std::string_view path);

}  // namespace tovrinax::audio
