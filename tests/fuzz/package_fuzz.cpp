// libFuzzer target: a meeting package of arbitrary bytes goes through the reader as the preview and
// the import meet it (the directory, the manifest, every entry read with a small bound, in one pass
// too, and each entry and the input itself read row by row as a meeting document) and must never
// crash, read out of bounds or hand out more bytes than an entry declares.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "packages/document_rows.hpp"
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
  static const std::vector<std::string> columns = {"id", "title", "transcript", "meeting_id"};
  auto rows_of = [](std::string_view bytes) {
    std::istringstream input{std::string(bytes)};
    (void)packages::read_document_rows(
        input, packages::meeting_document_places([](std::string_view) { return &columns; }),
        [](const std::string&, nlohmann::json& row) {
          if (!row.is_object()) __builtin_trap();
        });
  };
  auto package = packages::PackageArchive::open(path);
  if (package) {
    (void)package->read_each([&](const packages::PackageEntry& entry) -> std::optional<packages::PackageArchive::Sink> {
      auto bytes = std::make_shared<std::string>();
      return [bytes, &entry, rows_of](std::string_view piece) -> std::optional<std::string> {
        bytes->append(piece);
        if (bytes->size() > entry.size) __builtin_trap();
        if (bytes->size() == entry.size) rows_of(*bytes);
        return std::nullopt;
      };
    });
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
  rows_of(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)packages::package_audio_name(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
