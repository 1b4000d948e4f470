/*
 * Turns the bytes of a text body into UTF-8. decode_text_body looks for a byte-order mark first,
 * then takes the charset out of the Content-Type value, finds its row in a fixed table of
 * encodings and passes row and bytes to decode_as. That picks a decoder written here by the row's
 * name, or leaves the work to iconv. What cannot be decoded becomes U+FFFD, and an absent or
 * unknown charset means UTF-8, so the caller gets text and no error. The table is the only shared
 * state and does not change once built.
 */
#include "net/text_decoding.hpp"

#include "records/text_basics.hpp"
#include "records/utf8.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace tovrinax::net {
namespace {

// One row of the table. decode_as chooses the decoder by `name`, so a row with an empty `iconv`
// needs its own branch there.
struct Encoding {
  std::string_view name;   // as the Encoding Standard writes it
  std::string_view iconv;  // the converter that decodes it; empty where we decode it ourselves
  // Kept in lowercase, because find_encoding lowercases the label it is given and then compares
  // exactly.
  std::vector<std::string_view> labels;
};

// The Encoding Standard's table of encodings and their labels.
const std::array<Encoding, 40>& encodings() {
  // Built on the first call and kept until the program ends, so pointers to its rows stay valid.
  // UTF-8 has to stay first, since encoding_named falls back to element 0. Rows may share a
  // converter, as ISO-8859-8 and ISO-8859-8-I do.
  static const std::array<Encoding, 40> table{{
      {"UTF-8", "", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"IBM866", "IBM866", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2", "ISO-8859-2",
       {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
        "latin2"}},
      {"ISO-8859-3", "ISO-8859-3",
       {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
        "latin3"}},
      {"ISO-8859-4", "ISO-8859-4",
       {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
        "latin4"}},
      {"ISO-8859-5", "ISO-8859-5",
       {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
        "iso_8859-5:1988"}},
      {"ISO-8859-6", "ISO-8859-6",
       {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
        "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7", "ISO-8859-7",
       {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
        "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8", "ISO-8859-8",
       {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
        "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"ISO-8859-8-I", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10", "ISO-8859-10",
       {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15", "ISO-8859-15",
       {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      {"ISO-8859-16", "ISO-8859-16", {"iso-8859-16"}},
      {"KOI8-R", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", "KOI8-U", {"koi8-ru", "koi8-u"}},
      {"macintosh", "MACINTOSH", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874", "CP874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"windows-1250", "CP1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", "CP1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252", "CP1252",
       {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
        "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
        "x-cp1252"}},
      {"windows-1253", "CP1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254", "CP1254",
       {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
        "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", "CP1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", "CP1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", "CP1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", "CP1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", "MAC-CYRILLIC", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      // GBK is decoded as gb18030, its superset, and Big5 with the Hong Kong extensions, as the
      // standard's decoders do.
      {"GBK", "GB18030",
       {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
      {"gb18030", "GB18030", {"gb18030"}},
      {"Big5", "BIG5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"Shift_JIS", "CP932",
       {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
      {"EUC-KR", "CP949",
       {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
        "ksc_5601", "windows-949"}},
      {"replacement", "",
       {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
      {"UTF-16BE", "", {"unicodefffe", "utf-16be"}},
      {"UTF-16LE", "",
       {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {"x-user-defined", "", {"x-user-defined"}},
  }};
  return table;
}

// Ignores ASCII case and whitespace around the label, but not inside it: "latin 1" finds nothing
// and gives null.
const Encoding* find_encoding(std::string_view label) {
  std::string key = ascii_lowercase(label);
  auto first = key.find_first_not_of(" \t\n\f\r");
  if (first == std::string::npos) return nullptr;
  // For " Latin1 " first is 1 and the last kept position is 6, so 6 - 1 + 1 = 6 characters remain:
  // "latin1".
  key = key.substr(first, key.find_last_not_of(" \t\n\f\r") - first + 1);
  for (const auto& encoding : encodings())
    for (auto known : encoding.labels)
      if (known == key) return &encoding;
  return nullptr;
}

// Takes a canonical name in its exact case, not a label. It returns a reference, so an unknown
// name has to yield some row, and that is UTF-8.
const Encoding& encoding_named(std::string_view name) {
  for (const auto& encoding : encodings())
    if (encoding.name == name) return encoding;
  return encodings()[0];
}

// Reads two bytes at a time and holds a lead surrogate in `lead` until the next unit shows whether
// it completes a pair. If the input ends with both a waiting lead and an odd byte, they share one
// U+FFFD.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  std::optional<std::uint32_t> lead;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    // Without the cast a byte from 0x80 up could be negative and spoil the bits joined below.
    auto b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]);
    std::uint32_t unit = big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
    if (lead) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // Each half carries ten bits: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        append_utf8(out, 0x10000 + ((*lead - 0xD800) << 10) + (unit - 0xDC00));
        lead.reset();
        continue;
      }
      // The waiting lead has no partner. Only the lead is replaced; the current unit goes on to
      // the checks below, so 0xD800 0x0041 gives U+FFFD and then "A".
      append_utf8(out, replacement_character);
      lead.reset();
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, replacement_character);
    } else {
      append_utf8(out, unit);
    }
  }
  // A lone lead surrogate or an odd byte at the end.
  if (lead || i < bytes.size()) append_utf8(out, replacement_character);
  return out;
}

// Converts through a fixed buffer, one piece per round. iconv moves `in` and `in_left` past what
// it consumed, so each round resumes where the last one stopped.
std::string decode_with_iconv(const char* converter, std::string_view bytes) {
  iconv_t cd = iconv_open("UTF-8", converter);
  // When iconv does not offer this converter, the bytes are read as UTF-8 instead, so the caller
  // still gets text.
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(bytes);
  std::string out;
  // Two-byte characters often take three bytes in UTF-8. This is only a first guess; the string
  // grows if needed.
  out.reserve(bytes.size() * 3 / 2);
  // iconv wants a non-const pointer, but it only advances it and does not write to the input.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char buffer[4096];
  while (in_left > 0) {
    char* next = buffer;
    std::size_t out_left = sizeof buffer;
    std::size_t converted = iconv(cd, &in, &in_left, &next, &out_left);
    // Comes before the error check, because iconv may have written good characters before it
    // stopped.
    out.append(buffer, static_cast<std::size_t>(next - buffer));
    // E2BIG only means that the buffer is full, so the next round goes on with an empty one.
    if (converted != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    append_utf8(out, replacement_character);
    if (errno != EILSEQ) break;  // a sequence cut off by the end of the body
    // Steps over one byte only, so that a valid character right after the bad byte is still
    // decoded. It also guarantees progress; without it the same error would repeat forever.
    ++in;
    --in_left;
  }
  char* next = buffer;
  std::size_t out_left = sizeof buffer;
  // A call with null input writes out what the converter still holds back, which some do until
  // they see the next character.
  iconv(cd, nullptr, nullptr, &next, &out_left);
  out.append(buffer, static_cast<std::size_t>(next - buffer));
  iconv_close(cd);
  return out;
}

// The names tested here are those of the rows without a converter; all others reach iconv at the
// end.
std::string decode_as(const Encoding& encoding, std::string_view bytes) {
  if (encoding.name == "UTF-8") return utf8_lossy(bytes);
  if (encoding.name == "UTF-16LE") return decode_utf16(bytes, false);
  if (encoding.name == "UTF-16BE") return decode_utf16(bytes, true);
  if (encoding.name == "replacement") {
    std::string out;
    // One U+FFFD stands for the whole body, however long it is.
    if (!bytes.empty()) append_utf8(out, replacement_character);
    return out;
  }
  if (encoding.name == "x-user-defined") {
    std::string out;
    // ASCII stays as it is and the upper half moves to the private use area: 0x80 becomes U+F780
    // and 0xFF becomes U+F7FF.
    for (unsigned char b : bytes) append_utf8(out, b < 0x80 ? b : 0xF780 + b - 0x80);
    return out;
  }
  // The string copy gives iconv_open a null-terminated name and lives until the call returns.
  return decode_with_iconv(std::string(encoding.iconv).c_str(), bytes);
}

}  // namespace

// The view points into the table, so it outlives the label passed in.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  if (const auto* encoding = find_encoding(label)) return encoding->name;
  return std::nullopt;
}

// Checks the media type first, then walks the parameters from ";" to ";" until one is named
// charset.
std::optional<std::string> charset_of_content_type(std::string_view content_type) {
  for (unsigned char c : content_type)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  auto semicolon = content_type.find(';');
  auto essence = trim_spaces_and_tabs(content_type.substr(0, semicolon));
  auto slash = essence.find('/');
  if (slash == std::string_view::npos || !is_http_token(essence.substr(0, slash)) || !is_http_token(essence.substr(slash + 1)))
    return std::nullopt;
  // Stands on a ";" at the start of each round, or is npos when no parameter is left.
  std::size_t at = semicolon;
  while (at != std::string_view::npos && at < content_type.size()) {
    ++at;  // past the ";"
    auto equals = content_type.find('=', at);
    auto next_semicolon = content_type.find(';', at);
    // A parameter without "=" is skipped, so "text/plain; x; charset=gbk" still gives "gbk".
    if (equals == std::string_view::npos || (next_semicolon != std::string_view::npos && next_semicolon < equals)) {
      at = next_semicolon;
      continue;
    }
    auto name = ascii_lowercase(trim_spaces_and_tabs(content_type.substr(at, equals - at)));
    std::string value;
    at = equals + 1;
    while (at < content_type.size() && (content_type[at] == ' ' || content_type[at] == '\t')) ++at;
    if (at < content_type.size() && content_type[at] == '"') {
      // A quoted string, with backslash escapes; what follows it up to the next ";" is ignored.
      for (++at; at < content_type.size() && content_type[at] != '"'; ++at) {
        // A backslash that ends the value has nothing to escape and is kept. A missing closing
        // quote is accepted too: the value then runs to the end.
        if (content_type[at] == '\\' && at + 1 < content_type.size()) ++at;
        value += content_type[at];
      }
      at = content_type.find(';', at);
    } else {
      auto end = content_type.find(';', at);
      value = std::string(trim_spaces_and_tabs(content_type.substr(at, end == std::string_view::npos ? end : end - at)));
      at = end;
    }
    // The first charset wins, and later ones are not looked at.
    if (name == "charset") return value;
  }
  return std::nullopt;
}

// The marks are tested before the header is read, so a body starting with FF FE is UTF-16LE even
// under charset=gbk.
std::string decode_text_body(std::string_view bytes, std::optional<std::string_view> content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  const Encoding* encoding = nullptr;
  if (content_type)
    if (auto charset = charset_of_content_type(*content_type)) encoding = find_encoding(*charset);
  // `encoding` is still null when there was no header, no charset in it, or a label that the table
  // lacks.
  return decode_as(encoding ? *encoding : encoding_named("UTF-8"), bytes);
}

}  // namespace tovrinax::net
