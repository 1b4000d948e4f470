// ONNX Runtime's C entry points as this program uses them, declared by their place in the
// runtime's append-only function table, so no header of the runtime is needed. Version 13 of the
// table is served by every runtime we load; slot numbers never move between versions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tovrinax::ort {

// These types stay incomplete: the program only passes their pointers back to the runtime that
// made them. Giving each its own type lets the compiler reject a session passed where a value is
// expected.
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtAllocator;

// Mirrors the struct that OrtGetApiBase points to, so the order of the two members is part of the
// binary interface and must not change.
struct OrtApiBase {
  const void* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};

// GetApi answers null when the loaded library is too old for this number. Raising it narrows the
// libraries that can be used; a function from a later version needs it raised.
constexpr std::uint32_t api_version = 13;

// The values below are the runtime's own enum numbers, passed as plain int, so the compiler cannot
// catch a wrong one.
constexpr int logging_level_warning = 2;
constexpr int graph_optimization_all = 99;
constexpr int arena_allocator = 1;
constexpr int memory_type_default = 0;
constexpr int element_float = 1;
constexpr int element_int64 = 7;

// The functions of one loaded runtime, taken from its table by slot number.
struct Api {
  // The text belongs to the status and is gone after ReleaseStatus, so copy it first.
  const char* (*GetErrorMessage)(const OrtStatus*) = nullptr;                                    // 2
  // As with the other functions that return OrtStatus*, null is success and anything else must be
  // given to ReleaseStatus.
  OrtStatus* (*CreateEnv)(int, const char*, OrtEnv**) = nullptr;                                 // 3
  OrtStatus* (*CreateSessionFromArray)(const OrtEnv*, const void*, std::size_t, const OrtSessionOptions*,
                                       OrtSession**) = nullptr;                                  // 8
  OrtStatus* (*Run)(OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*, std::size_t,
                    const char* const*, std::size_t, OrtValue**) = nullptr;                      // 9
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions**) = nullptr;                             // 10
  OrtStatus* (*DisableCpuMemArena)(OrtSessionOptions*) = nullptr;                               // 19
  OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions*, int) = nullptr;             // 23
  OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions*, int) = nullptr;                         // 24
  OrtStatus* (*SessionGetInputCount)(const OrtSession*, std::size_t*) = nullptr;                 // 30
  // The name is allocated with the given allocator and must go back through AllocatorFree with the
  // same one.
  OrtStatus* (*SessionGetInputName)(const OrtSession*, std::size_t, OrtAllocator*, char**) = nullptr;  // 36
  // The tensor uses the caller's buffer without copying it, so the buffer must outlive the value.
  // The first size is in bytes, the second counts dimensions: a float tensor of shape {1, 4}
  // passes 16 and 2.
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo*, void*, std::size_t, const std::int64_t*,
                                               std::size_t, int, OrtValue**) = nullptr;          // 49
  // Gives a pointer into the tensor's own storage, valid only until the value is released.
  OrtStatus* (*GetTensorMutableData)(OrtValue*, void**) = nullptr;                               // 51
  OrtStatus* (*CreateCpuMemoryInfo)(int, int, OrtMemoryInfo**) = nullptr;                        // 69
  OrtStatus* (*AllocatorFree)(OrtAllocator*, void*) = nullptr;                                   // 76
  // The default allocator is owned by the runtime; the caller does not release it.
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator**) = nullptr;                        // 78
  void (*ReleaseStatus)(OrtStatus*) = nullptr;                                                   // 93
  void (*ReleaseMemoryInfo)(OrtMemoryInfo*) = nullptr;                                           // 94
  void (*ReleaseSession)(OrtSession*) = nullptr;                                                 // 95
  void (*ReleaseValue)(OrtValue*) = nullptr;                                                     // 96
  void (*ReleaseSessionOptions)(OrtSessionOptions*) = nullptr;                                   // 100
  OrtStatus* (*AddSessionConfigEntry)(OrtSessionOptions*, const char*, const char*) = nullptr;   // 130

  // Needs a non-null table of version 13 or later, with at least 131 slots, since slot 130 is
  // read. An index that disagrees with its member still compiles and would call another function
  // with the wrong arguments, so change the member, its number and this line together.
  static Api from_table(const void* table) {
    auto entries = static_cast<void* const*>(table);
    Api api;
    take(api.GetErrorMessage, entries[2]);
    take(api.CreateEnv, entries[3]);
    take(api.CreateSessionFromArray, entries[8]);
    take(api.Run, entries[9]);
    take(api.CreateSessionOptions, entries[10]);
    take(api.DisableCpuMemArena, entries[19]);
    take(api.SetSessionGraphOptimizationLevel, entries[23]);
    take(api.SetIntraOpNumThreads, entries[24]);
    take(api.SessionGetInputCount, entries[30]);
    take(api.SessionGetInputName, entries[36]);
    take(api.CreateTensorWithDataAsOrtValue, entries[49]);
    take(api.GetTensorMutableData, entries[51]);
    take(api.CreateCpuMemoryInfo, entries[69]);
    take(api.AllocatorFree, entries[76]);
    take(api.GetAllocatorWithDefaultOptions, entries[78]);
    take(api.ReleaseStatus, entries[93]);
    take(api.ReleaseMemoryInfo, entries[94]);
    take(api.ReleaseSession, entries[95]);
    take(api.ReleaseValue, entries[96]);
    take(api.ReleaseSessionOptions, entries[100]);
    take(api.AddSessionConfigEntry, entries[130]);
    return api;
  }

 private:
  // F is deduced from the member, so the cast always uses the signature declared there.
  template <class F>
  static void take(F& function, void* entry) {
    function = reinterpret_cast<F>(entry);
  }
};

}  // namespace tovrinax::ort
