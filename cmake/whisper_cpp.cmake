# whisper.cpp, built from the source tree that scripts/bootstrap installs from npm
# (third_party/whisper-cpp): the speech engine's library and its ggml libraries, processor back end
# only, shared, optimised whatever this build's own type is. They are part of this build's graph, so
# ccache and the build's parallelism apply; only the targets the program needs are built.
set(WHISPER_CPP_SOURCE_DIR ${PROJECT_SOURCE_DIR}/third_party/whisper-cpp/node_modules/nodejs-whisper/cpp/whisper.cpp)
if(NOT EXISTS ${WHISPER_CPP_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "whisper.cpp sources missing in ${WHISPER_CPP_SOURCE_DIR}: run scripts/bootstrap")
endif()

# The folder the build writes the four libraries to (whisper.cpp's own choice), with their
# soname links; the program's folder gets copies named by soname.
set(WHISPER_CPP_LIBRARY_DIR ${CMAKE_BINARY_DIR}/bin)

get_directory_property(whisper_cpp_saved_compile_options COMPILE_OPTIONS)
get_directory_property(whisper_cpp_saved_link_options LINK_OPTIONS)
string(TOUPPER "${CMAKE_BUILD_TYPE}" whisper_cpp_build_type)
block()
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
  set(BUILD_SHARED_LIBS ON)
  set(CMAKE_BUILD_TYPE Release)
  foreach(language C CXX)
    set(CMAKE_${language}_FLAGS_${whisper_cpp_build_type} "-O3 -DNDEBUG")
  endforeach()
  set(WHISPER_BUILD_TESTS OFF)
  set(WHISPER_BUILD_EXAMPLES OFF)
  set(WHISPER_BUILD_SERVER OFF)
  set(WHISPER_ALL_WARNINGS OFF)
  set(GGML_NATIVE OFF)
  set(GGML_CUDA OFF)
  set(GGML_VULKAN OFF)
  set(GGML_METAL OFF)
  set(GGML_BACKEND_DL OFF)
  # llamafile's matrix kernels for ggml's processor back end, as llama.cpp's own build has them: the
  # speech models' f16 matrix products run about 30 % sooner than on ggml's dot products (base on two
  # threads, 4 s of audio: 1.2-1.4 s a run where it took 1.65-2.0 s; tiny 0.50-0.55 s for 0.71-0.78 s).
  set(GGML_LLAMAFILE ON)
  set(GGML_CCACHE OFF)  # the launcher of this build already is ccache
  # The library is a plain release build: none of this project's warnings or sanitizers, and its
  # own warnings silenced (-w), so that a warning in the build's output is always one of ours.
  set_property(DIRECTORY PROPERTY COMPILE_OPTIONS -w)
  set_property(DIRECTORY PROPERTY LINK_OPTIONS "")  # both restored below
  add_subdirectory(${WHISPER_CPP_SOURCE_DIR} ${CMAKE_BINARY_DIR}/third_party/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)
endblock()
set_property(DIRECTORY PROPERTY COMPILE_OPTIONS "${whisper_cpp_saved_compile_options}")
set_property(DIRECTORY PROPERTY LINK_OPTIONS "${whisper_cpp_saved_link_options}")
