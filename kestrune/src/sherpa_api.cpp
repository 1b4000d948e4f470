/*
 * Opens the speech library at run time, fills one table of function pointers for the whole process
 * and accepts the library only in the required version. The work is done once; its outcome is kept
 * as text, empty on success, and handed to every later caller. loaded_sherpa gives out the table
 * without loading anything, so load_sherpa must have succeeded before a pointer from it is called.
 */
#include "sherpa_api.hpp"

#include "library_search.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kestrune {
namespace {

// All pointers are null until load fills them, which happens inside the call_once below.
SherpaApi api{};
std::string load_outcome;
std::once_flag load_once;

// `Fn` is deduced from the slot, so each pointer takes the type declared in SherpaApi. Only the
// first absent name is recorded, for the message.
template <class Fn>
bool bind(void* library, Fn& slot, const char* name, std::string& missing) {
  slot = reinterpret_cast<Fn>(::dlsym(library, name));
  if (!slot && missing.empty()) missing = name;
  return slot != nullptr;
}

std::string load(const std::vector<std::filesystem::path>& folders) {
  void* library = nullptr;
  std::string reasons;
  for (const auto& folder : folders) {
    auto path = folder / sherpa_library_name;
    // Folders without the file are passed over silently, so `reasons` lists only libraries that
    // were there but failed to open.
    if (!std::filesystem::exists(path)) continue;
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a job; RTLD_LOCAL keeps
    // the library's symbols from serving libraries loaded later.
    library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library) break;
    reasons += std::string(" ") + ::dlerror() + ";";
  }
  // Last resort: the bare name leaves the search to the dynamic linker.
  if (!library) library = ::dlopen(sherpa_library_name, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* error = ::dlerror();
    return std::string("cannot load ") + sherpa_library_name + ":" + reasons + " " + (error ? error : "not found");
  }

  std::string missing;
// The member name also forms the symbol name: KESTRUNE_BIND(ReadWave) fills api.ReadWave from
// "SherpaOnnxReadWave".
#define KESTRUNE_BIND(name) bind(library, api.name, "SherpaOnnx" #name, missing)
  KESTRUNE_BIND(GetVersionStr);
  KESTRUNE_BIND(GetGitSha1);
  KESTRUNE_BIND(GetOnnxruntimeVersionStr);
  KESTRUNE_BIND(CreateOfflineRecognizer);
  KESTRUNE_BIND(DestroyOfflineRecognizer);
  KESTRUNE_BIND(CreateOfflineStream);
  KESTRUNE_BIND(CreateOfflineStreamWithHotwords);
  KESTRUNE_BIND(DestroyOfflineStream);
  KESTRUNE_BIND(AcceptWaveformOffline);
  KESTRUNE_BIND(DecodeOfflineStream);
  KESTRUNE_BIND(GetOfflineStreamResultAsJson);
  KESTRUNE_BIND(DestroyOfflineStreamResultJson);
  KESTRUNE_BIND(ReadWave);
  KESTRUNE_BIND(FreeWave);
  KESTRUNE_BIND(CreateSpeakerEmbeddingExtractor);
  KESTRUNE_BIND(DestroySpeakerEmbeddingExtractor);
  KESTRUNE_BIND(SpeakerEmbeddingExtractorDim);
  KESTRUNE_BIND(SpeakerEmbeddingExtractorCreateStream);
  KESTRUNE_BIND(SpeakerEmbeddingExtractorIsReady);
  KESTRUNE_BIND(SpeakerEmbeddingExtractorComputeEmbedding);
  KESTRUNE_BIND(SpeakerEmbeddingExtractorDestroyEmbedding);
  KESTRUNE_BIND(OnlineStreamAcceptWaveform);
  KESTRUNE_BIND(OnlineStreamInputFinished);
  KESTRUNE_BIND(DestroyOnlineStream);
  KESTRUNE_BIND(CreateOfflineSpeakerDiarization);
  KESTRUNE_BIND(DestroyOfflineSpeakerDiarization);
  KESTRUNE_BIND(OfflineSpeakerDiarizationSetConfig);
  KESTRUNE_BIND(OfflineSpeakerDiarizationProcessWithCallback);
  KESTRUNE_BIND(OfflineSpeakerDiarizationResultGetNumSegments);
  KESTRUNE_BIND(OfflineSpeakerDiarizationResultSortByStartTime);
  KESTRUNE_BIND(OfflineSpeakerDiarizationDestroySegment);
  KESTRUNE_BIND(OfflineSpeakerDiarizationDestroyResult);
#undef KESTRUNE_BIND
  // Must come before the version check, which already calls through one of these pointers.
  if (!missing.empty()) return std::string(sherpa_library_name) + " lacks the function " + missing;

  // Our structure declarations are those of one version: with any other, every call that takes a
  // configuration could read fields at the wrong offsets.
  const char* version = api.GetVersionStr();
  if (!version || std::strcmp(version, required_sherpa_version) != 0) {
    return std::string("sherpa-onnx ") + required_sherpa_version + " is required, found " +
           (version ? version : "(no version)");
  }
  return {};
}

}  // namespace

std::string load_sherpa(const std::vector<std::filesystem::path>& folders) {
  // The folders of the call that does the loading decide; those of later calls are ignored, and a
  // failure is not tried again.
  std::call_once(load_once, [&] { load_outcome = load(folders); });
  return load_outcome;
}

const SherpaApi& loaded_sherpa() { return api; }

const SherpaApi& sherpa_or_exit() {
  std::string failure = load_sherpa(library_search_folders());
  if (!failure.empty()) {
    std::fprintf(stderr, "kestrune: %s; refusing to run\n", failure.c_str());
    // _Exit need not flush the standard streams, so the message is pushed out first.
    std::fflush(stderr);
    std::_Exit(1);
  }
  return api;
}

}  // namespace kestrune
