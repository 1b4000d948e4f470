// An operating-system error as this program reports it: "No such file or directory (os error 2)".
#pragma once

#include <cstring>
#include <string>

namespace tovrinax::platform {

inline std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace tovrinax::platform
