# Helpers that give every feature library and test binary the same shape.

function(quelt_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
    -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  if(DEFINED ENV{CI})
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(QUELT_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # The sanitizers' instrumentation makes g++ 12 see uninitialised members inside
    # std::regex and std::function that are not there.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# quelt_library(<name> SOURCES ... [DEPS ...])
# Builds the static library quelt_<name>; src/ is the include root.
function(quelt_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(quelt_${name} STATIC ${ARG_SOURCES})
  target_include_directories(quelt_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quelt_${name} PUBLIC ${ARG_DEPS})
  quelt_warnings(quelt_${name})
endfunction()

# quelt_test(<name> SOURCES ... [DEPS ...])
# One GoogleTest binary per folder, registered with CTest as <name>.
function(quelt_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_tests ${ARG_SOURCES})
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name}_tests PRIVATE
    QUELT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUELT_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata")
  quelt_warnings(${name}_tests)
  add_test(NAME ${name} COMMAND ${name}_tests)
endfunction()
