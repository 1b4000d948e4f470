// The pairing QR code: the pairing address encoded by libqrencode as one byte-mode segment at
// error-correction level M in the smallest of versions 1 to 20, handed to the page as rows of
// "0" (light) and "1" (dark) without quiet zone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::phone_link {

struct QrCode {
  int version = 0;
  int size = 0;                   // modules per side: 4 × version + 17
  std::vector<std::string> rows;  // top row first, each `size` characters
};

inline constexpr std::size_t max_qr_text_bytes = 666;  // version 20 at level M

// None when the text does not fit into version 20 (more than 666 bytes), for the empty text,
// which libqrencode does not encode (a pairing address never is empty), and when libqrencode,
// mapped at the first code, cannot be loaded (logged).
std::optional<QrCode> encode_qr_text(std::string_view bytes);

}  // namespace tovrinax::phone_link
