// libFuzzer target: a meeting package of arbitrary bytes goes through the reader as the preview and
// the import meet it (the directory, the manifest, every entry read with a small bound) and must
// never crash, read out of bounds or hand out more bytes than an entry declares.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "packages/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace packages = tovrinax::packages;
  static const std::string path = [] {
    std::string name = "/tmp/package_fuzz_" + std::to_string(::getpid()) + ".qvpkg";
    std::atexit([] { std::remove(("/tmp/package_fuzz_" + std::to_string(::getpid()) + ".qvpkg").c_str()); });
    return name;
  }();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto package = packages::PackageArchive::open(path);
  if (package) {
    (void)packages::read_package_manifest(*package);
    for (const auto& entry : package->entries()) {
      std::uint64_t seen = 0;
      auto read = package->read(entry.name, 1 << 20, [&](std::string_view piece) -> std::optional<std::string> {
        seen += piece.size();
        return std::nullopt;
      });
      if (seen > entry.size) __builtin_trap();
      (void)packages::read_package_json(*package, entry.name);
    }
  }
  (void)packages::decode_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)packages::package_audio_name(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
