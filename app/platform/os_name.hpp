// The name and version of the operating system, as a report of a problem states it: the
// distribution's own (os-release), else the kernel's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::platform {

// "NAME VERSION_ID" ("Debian GNU/Linux 12"), else PRETTY_NAME, else NAME, from the text of an
// os-release file; empty when it names nothing. Values may be quoted as in a shell.
std::string os_name_from_release(std::string_view os_release);

// The first os-release file that names the system (normally /etc/os-release, then
// /usr/lib/os-release), else the kernel's name and release ("Linux 6.1.0-18-amd64").
std::string operating_system_name(const std::vector<std::filesystem::path>& release_files = {
                                      "/etc/os-release", "/usr/lib/os-release"});

}  // namespace tovrinax::platform
