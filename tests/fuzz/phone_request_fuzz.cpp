// libFuzzer target: the phone-link server's request-head reader over arbitrary bytes must never
// crash or read out of bounds, and what it accepts must hold to its own rules.
#include <cstdint>
#include <string_view>

#include "phone_link/request_head.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace phone = tovrinax::phone_link;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = phone::parse_request_head(text, 4096);
  if (parsed.status == phone::HeadStatus::complete) {
    if (parsed.consumed > size || parsed.consumed > 4096) __builtin_trap();
    if (text.substr(parsed.consumed - 4, 4) != "\r\n\r\n") __builtin_trap();
    if (parsed.head.path.empty() || parsed.head.path.front() != '/') __builtin_trap();
    if (parsed.head.headers.size() > phone::max_request_header_fields) __builtin_trap();
    for (const auto& [name, value] : parsed.head.headers)
      for (char c : name)
        if (c >= 'A' && c <= 'Z') __builtin_trap();
    if (auto length = parsed.head.header("content-length")) (void)phone::parse_content_length(*length);
  }
  (void)phone::parse_content_length(text.substr(0, 32));
  (void)phone::is_visible_ascii(text);
  return 0;
}
