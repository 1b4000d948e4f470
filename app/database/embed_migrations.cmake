# Writes a C++ table of the migration files: run as `cmake -DMIGRATIONS_DIR=... -DOUTPUT=... -P`.
# Each file is embedded byte for byte with the SHA-384 of those bytes; its name gives the version
# and the description: "20250916100000_initial_schema.sql" is version 20250916100000, "initial schema".
file(GLOB files RELATIVE "${MIGRATIONS_DIR}" "${MIGRATIONS_DIR}/*.sql")
list(SORT files)

set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS files)
  if(NOT name MATCHES "^([0-9]+)_([a-z0-9_]+)\\.sql$")
    message(FATAL_ERROR "migration file name must be <version>_<description>.sql: ${name}")
  endif()
  set(version "${CMAKE_MATCH_1}")
  string(REPLACE "_" " " description "${CMAKE_MATCH_2}")
  file(READ "${MIGRATIONS_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  if(size EQUAL 0)
    message(FATAL_ERROR "migration file is empty: ${name}")
  endif()
  # Every byte as a \x escape, 32 bytes a line.
  set(escaped "")
  set(offset 0)
  while(offset LESS hex_length)
    string(SUBSTRING "${hex}" ${offset} 64 piece)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" piece "${piece}")
    string(APPEND escaped "\n    \"${piece}\"")
    math(EXPR offset "${offset} + 64")
  endwhile()
  # The checksum too, so that a start does not hash every migration to compare them.
  file(SHA384 "${MIGRATIONS_DIR}/${name}" checksum)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " checksum_bytes "${checksum}")
  string(APPEND arrays "// ${name}\nconstexpr char sql_${index}[] =${escaped};\n\n")
  string(APPEND entries "    {${version}LL, \"${description}\", std::string_view(sql_${index}, ${size}),\n     {${checksum_bytes}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated from app/database/migrations by embed_migrations.cmake; do not edit.
#include \"database/embedded_migrations.hpp\"

namespace tovrinax::database {

namespace {

${arrays}constexpr EmbeddedMigration list[] = {
${entries}};

}  // namespace

std::span<const EmbeddedMigration> embedded_migrations() { return list; }

}  // namespace tovrinax::database
")

# Rewriting an unchanged file would rebuild the module for nothing.
file(WRITE "${OUTPUT}.tmp" "${content}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
