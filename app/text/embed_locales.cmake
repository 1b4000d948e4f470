# Writes a C++ table of the ten interface dictionaries, byte for byte:
#   cmake -DLOCALES_DIR=... -DOUTPUT=... -P embed_locales.cmake
# The program reads its texts from this table, never from the source tree. Each source becomes
# one string literal of hex escapes, which the compiler reads far faster than a list of chars.
set(languages zh-TW en zh-CN fr es pt-BR ja de ko hi)
set(arrays "")
set(entries "")
foreach(language IN LISTS languages)
  set(file "${LOCALES_DIR}/${language}.ts")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "missing dictionary: ${file}")
  endif()
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # A hex escape never runs into the next byte: each is followed by a backslash or the closing quote.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(MAKE_C_IDENTIFIER "${language}" name)
  string(APPEND arrays "constexpr char source_${name}[] =\n\"${escaped}\";\n")
  string(APPEND entries "    {\"${language}\", std::string_view(source_${name}, ${size})},\n")
endforeach()

set(content "// Generated from ui/src/i18n/locales by embed_locales.cmake; do not edit.
#include \"text/embedded_locales.hpp\"

namespace tovrinax {
namespace {

${arrays}
constexpr EmbeddedLocale list[] = {
${entries}};

}  // namespace

std::span<const EmbeddedLocale> embedded_locale_sources() { return list; }

}  // namespace tovrinax
")

# Rewriting an unchanged file would rebuild the module for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
