// Text bodies as browsers read them: the character set named by a Content-Type header, looked up
// by the labels of the WHATWG Encoding Standard, a byte-order mark that overrides it, and bytes
// that do not decode turned into U+FFFD. Decoding never fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::net {

// The encoding's canonical name ("UTF-8", "GBK", "Big5", "UTF-16LE", ...) for a label such as
// " Latin1 " or "x-gbk"; none for a label the standard does not know.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The "charset" parameter of a Content-Type value; none when the value holds anything but visible
// ASCII and tabs, is no media type, or has no such parameter.
std::optional<std::string> charset_of_content_type(std::string_view content_type);

// Decodes `bytes` as the encoding named by `content_type`'s charset (UTF-8 when there is none or
// it is unknown); a leading byte-order mark wins over the header and is dropped.
std::string decode_text_body(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace tovrinax::net
