#include "platform/os_name.hpp"

#include "platform/paths.hpp"
#include "records/text_basics.hpp"

#include <sys/utsname.h>

#include <iterator>
#include <map>

namespace tovrinax::platform {

namespace {

// One value of an os-release line: quoted in double quotes (with backslash escapes), in single
// quotes, or bare.
std::string unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
    return std::string(value.substr(1, value.size() - 2));
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  std::string text;
  value = value.substr(1, value.size() - 2);
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    text += value[i];
  }
  return text;
}

}  // namespace

std::string os_name_from_release(std::string_view os_release) {
  std::map<std::string, std::string, std::less<>> fields;
  std::size_t start = 0;
  while (start < os_release.size()) {
    auto end = os_release.find('\n', start);
    if (end == std::string_view::npos) end = os_release.size();
    auto line = trim_whitespace(os_release.substr(start, end - start));
    start = end + 1;
    auto equals = line.find('=');
    if (line.empty() || line.front() == '#' || equals == std::string_view::npos) continue;
    fields[std::string(line.substr(0, equals))] = unquote(trim_whitespace(line.substr(equals + 1)));
  }
  auto field = [&](std::string_view key) -> std::string {
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : std::string(trim_whitespace(it->second));
  };
  auto name = field("NAME");
  auto version = field("VERSION_ID");
  if (!name.empty() && !version.empty()) return name + " " + version;
  if (auto pretty = field("PRETTY_NAME"); !pretty.empty()) return pretty;
  return name;
}

std::string operating_system_name(const std::vector<std::filesystem::path>& release_files) {
  for (const auto& file : release_files) {
    auto text = read_whole_file(file);
    if (!text) continue;
    if (auto name = os_name_from_release(*text); !name.empty()) return name;
  }
  utsname system{};
  if (::uname(&system) != 0) return {};
  return std::string(system.sysname) + " " + system.release;
}

}  // namespace tovrinax::platform
