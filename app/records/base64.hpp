// Base64 (RFC 4648) in both alphabets, written and read here once: the standard one with "="
// padding (minisign files, stored keys, audio for the speech helpers) and the URL one without
// padding (tokens, fingerprints, pairing codes, web tokens). Reading is strict: a text is read
// only in the one form writing gives for its bytes, so two texts never stand for the same bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {

std::string encode_base64(std::string_view bytes);
// The standard alphabet with its padding to a multiple of four and zero unused bits; none for
// anything else (white space included).
std::optional<std::string> decode_base64(std::string_view text);

// The URL alphabet ("-" and "_"), without padding.
std::string encode_base64url(std::string_view bytes);
// The URL alphabet with zero unused bits; trailing "=" are passed over. None for anything else.
std::optional<std::string> decode_base64url(std::string_view text);

}  // namespace tovrinax
