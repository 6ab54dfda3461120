# Helpers that give every feature library and test binary the same shape.

function(quelt_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
    -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  if(DEFINED ENV{CI})
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# quelt_include_root(<target> <folder> [<headers>...])
# Gives <target> an include root of its own: a folder in the build tree that holds only a link
# to src/<folder> (or, with <headers>, links to those header files alone), so that its code and
# the code of whatever links it see "<folder>/..." and nothing else of src/. An include of a
# library that is not linked fails to build.
function(quelt_include_root target folder)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  set(place ${root}/${folder})
  if(ARGN)
    file(MAKE_DIRECTORY ${place})
    foreach(header ${ARGN})
      get_filename_component(header_name ${header} NAME)
      if(NOT EXISTS ${place}/${header_name})
        file(CREATE_LINK ${header} ${place}/${header_name} SYMBOLIC)
      endif()
    endforeach()
  else()
    get_filename_component(parent ${place} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT EXISTS ${place})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${place} SYMBOLIC)
    endif()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# quelt_library(<name> SOURCES ... [DEPS ...])
# Builds the static library quelt_<name> of the current folder: one folder, one library. A
# folder under src/ is its include root (quelt_include_root); the libraries it uses are linked
# through DEPS, which also gives it their headers.
function(quelt_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(quelt_${name} STATIC ${ARG_SOURCES})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT folder MATCHES "^\\.\\.")
    quelt_include_root(quelt_${name} ${folder})
  endif()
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
