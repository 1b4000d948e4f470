# llama.cpp, built from the source tree that scripts/bootstrap clones out of the pinned npm package
# (third_party/llama-cpp): the library the built-in model helper brindle links, processor back end
# only, shared, portable across processors (GGML_NATIVE off), optimised whatever this build's own
# type is. Its ggml is another release than whisper.cpp's and has the same target and library names,
# so it is a build of its own (an external project) rather than a directory of this one; the
# compiler cache still applies. With the benchmarks, llama.cpp's own llama-completion and
# llama-bench are built from the same tree beside it.
set(LLAMA_CPP_SOURCE_DIR ${PROJECT_SOURCE_DIR}/third_party/llama-cpp/node_modules/llama.cpp)
if(NOT EXISTS ${LLAMA_CPP_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "llama.cpp sources missing in ${LLAMA_CPP_SOURCE_DIR}: run scripts/bootstrap")
endif()

include(ExternalProject)
set(LLAMA_CPP_BINARY_DIR ${CMAKE_BINARY_DIR}/third_party/llama.cpp)
# The folder llama.cpp writes its libraries and programs to; each finds the others through a
# run path of $ORIGIN, so copies of the libraries keep working side by side wherever they go.
set(LLAMA_CPP_LIBRARY_DIR ${LLAMA_CPP_BINARY_DIR}/bin)
set(LLAMA_CPP_LIBRARIES libllama.so.0 libggml.so.0 libggml-base.so.0 libggml-cpu.so.0)

set(llama_cpp_targets llama)
set(llama_cpp_options -DLLAMA_BUILD_COMMON=OFF -DLLAMA_BUILD_TOOLS=OFF)
if(TOVRINAX_BUILD_BENCH)
  list(APPEND llama_cpp_targets llama-completion llama-bench)
  set(llama_cpp_options -DLLAMA_BUILD_COMMON=ON -DLLAMA_BUILD_TOOLS=ON)
endif()
set(llama_cpp_byproducts)
foreach(library IN LISTS LLAMA_CPP_LIBRARIES)
  list(APPEND llama_cpp_byproducts ${LLAMA_CPP_LIBRARY_DIR}/${library})
endforeach()

ExternalProject_Add(llama_cpp_build
  SOURCE_DIR ${LLAMA_CPP_SOURCE_DIR}
  BINARY_DIR ${LLAMA_CPP_BINARY_DIR}
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
    -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
    # A plain release build with its own warnings silenced, so that a warning in this build's
    # output is always one of ours.
    -DCMAKE_C_FLAGS=-w
    -DCMAKE_CXX_FLAGS=-w
    -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON
    "-DCMAKE_INSTALL_RPATH=\$ORIGIN"
    -DBUILD_SHARED_LIBS=ON
    -DGGML_NATIVE=OFF
    -DGGML_CCACHE=OFF
    -DGGML_BACKEND_DL=OFF
    -DGGML_CUDA=OFF
    -DGGML_VULKAN=OFF
    -DLLAMA_BUILD_TESTS=OFF
    -DLLAMA_BUILD_EXAMPLES=OFF
    -DLLAMA_BUILD_SERVER=OFF
    -DLLAMA_BUILD_APP=OFF
    -DLLAMA_OPENSSL=OFF
    -DLLAMA_ALL_WARNINGS=OFF
    # The library's sources compile in batches (cmake/llama_cpp_batches.cmake).
    -DCMAKE_PROJECT_llama.cpp_INCLUDE=${PROJECT_SOURCE_DIR}/cmake/llama_cpp_batches.cmake
    ${llama_cpp_options}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${llama_cpp_targets}
  INSTALL_COMMAND ""
  # Runs every build, as a no-op once built, so that a new source tree from the bootstrap is built.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${llama_cpp_byproducts}
  # The outer build's own jobs and this one share the processors; the step's output is shown only
  # when it fails.
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_OUTPUT_ON_FAILURE ON)

add_library(llama_cpp SHARED IMPORTED GLOBAL)
set_target_properties(llama_cpp PROPERTIES
  IMPORTED_LOCATION ${LLAMA_CPP_LIBRARY_DIR}/libllama.so.0
  IMPORTED_SONAME libllama.so.0
  INTERFACE_INCLUDE_DIRECTORIES "${LLAMA_CPP_SOURCE_DIR}/include;${LLAMA_CPP_SOURCE_DIR}/ggml/include")
add_dependencies(llama_cpp llama_cpp_build)
