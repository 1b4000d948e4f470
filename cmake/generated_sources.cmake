# The program library's generated sources: the web UI, built with npm into ui/dist and embedded
# compressed, and the documents the program answers (privacy policy, third-party notices),
# embedded with CR LF. They are made by the target tovrinax_generated_sources of the top directory,
# which depends only on the embedding tool: as custom commands of the program's library they
# waited for every module that library links to be built, so the UI's build (about a minute on two
# processors) and then the library's own unit ran almost alone at the end of the build, while here
# they run at once beside the compilers.
set(UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(APP_SOURCE_DIR ${PROJECT_SOURCE_DIR}/app)
set(APP_BINARY_DIR ${PROJECT_BINARY_DIR}/app)

add_executable(embed_assets ${APP_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)
set_target_properties(embed_assets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${APP_BINARY_DIR})

set(UI_ASSETS_CPP ${APP_BINARY_DIR}/ui_assets_table.cpp)
if(TOVRINAX_BUILD_UI)
  find_program(NPM_PROGRAM npm REQUIRED)
  file(GLOB_RECURSE UI_SOURCES CONFIGURE_DEPENDS ${UI_DIR}/src/* ${UI_DIR}/public/*)
  set(UI_STAMP ${APP_BINARY_DIR}/ui-build.stamp)
  add_custom_command(OUTPUT ${UI_STAMP}
    COMMAND ${NPM_PROGRAM} run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${UI_STAMP}
    WORKING_DIRECTORY ${UI_DIR}
    DEPENDS ${UI_SOURCES} ${UI_DIR}/index.html ${UI_DIR}/package.json ${UI_DIR}/vite.config.ts
    COMMENT "Building the web UI"
    VERBATIM)
  add_custom_command(OUTPUT ${UI_ASSETS_CPP}
    COMMAND embed_assets ${UI_ASSETS_CPP} ${UI_DIR}/dist
    DEPENDS embed_assets ${UI_STAMP}
    VERBATIM)
else()
  add_custom_command(OUTPUT ${UI_ASSETS_CPP}
    COMMAND embed_assets ${UI_ASSETS_CPP}
    DEPENDS embed_assets
    VERBATIM)
endif()

set(DOCUMENTS_CPP ${APP_BINARY_DIR}/documents.cpp)
set(DOCUMENT_ENTRIES
  "privacy_policy_text=${APP_SOURCE_DIR}/documents/privacy_policy.md"
  "third_party_notices_text=${APP_SOURCE_DIR}/documents/third_party_notices.md")
add_custom_command(OUTPUT ${DOCUMENTS_CPP}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${DOCUMENTS_CPP} -DHEADER=documents/documents.hpp "-DENTRIES=${DOCUMENT_ENTRIES}"
          -P ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
  DEPENDS ${APP_SOURCE_DIR}/documents/privacy_policy.md
          ${APP_SOURCE_DIR}/documents/third_party_notices.md
          ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
  VERBATIM)

add_custom_target(tovrinax_generated_sources DEPENDS ${UI_ASSETS_CPP} ${DOCUMENTS_CPP})
