# The portable core must keep compiling for Windows. Every source under src/ outside the two
# platform backends is checked with the cross compiler, except those that need a library the
# target does not have here (their headers are reached directly or through the core's own
# headers). The list is derived at each configure, so a new source is checked without being
# named here. The check is a syntax pass (-fsyntax-only): what breaks on another system breaks
# there, at a little over half the processor time of compiling the objects.

set(quelt_core_root ${PROJECT_SOURCE_DIR}/src)
# Headers of the libraries not packaged for the target: OpenSSL, libsodium, brotli, libpng, ICU.
set(quelt_missing_header_regex "^(openssl/|sodium\\.h$|brotli/|png\\.h$|unicode/)")

# Sources that do not compile for the target yet; each leaves this list when it is portable.
set(quelt_core_check_pending)

# The files that `file` includes: "name" resolved against src/ and then its own folder, <name>
# as written. Read once per file.
function(quelt_direct_includes file out)
  get_property(known GLOBAL PROPERTY "quelt_includes:${file}" SET)
  if(NOT known)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    get_filename_component(folder ${file} DIRECTORY)
    set(found "")
    foreach(line IN LISTS lines)
      if(line MATCHES "include[ \t]*<([^>]+)>")
        list(APPEND found "<${CMAKE_MATCH_1}>")
      elseif(line MATCHES "include[ \t]*\"([^\"]+)\"")
        if(EXISTS ${quelt_core_root}/${CMAKE_MATCH_1})
          list(APPEND found ${quelt_core_root}/${CMAKE_MATCH_1})
        elseif(EXISTS ${folder}/${CMAKE_MATCH_1})
          list(APPEND found ${folder}/${CMAKE_MATCH_1})
        endif()
      endif()
    endforeach()
    set_property(GLOBAL PROPERTY "quelt_includes:${file}" "${found}")
  endif()
  get_property(value GLOBAL PROPERTY "quelt_includes:${file}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Sets `out` to the first header of a missing library that `source` reaches, or to nothing.
function(quelt_missing_library source out)
  set(queue ${source})
  set(seen ${source})
  set(${out} "" PARENT_SCOPE)
  while(queue)
    list(POP_FRONT queue file)
    quelt_direct_includes(${file} includes)
    foreach(include IN LISTS includes)
      if(include MATCHES "^<(.*)>$")
        if(CMAKE_MATCH_1 MATCHES "${quelt_missing_header_regex}")
          set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
          return()
        endif()
      elseif(NOT include IN_LIST seen)
        list(APPEND seen ${include})
        list(APPEND queue ${include})
      endif()
    endforeach()
  endwhile()
endfunction()

file(GLOB_RECURSE quelt_core_sources CONFIGURE_DEPENDS RELATIVE ${quelt_core_root}
  ${quelt_core_root}/*.cpp)
list(FILTER quelt_core_sources EXCLUDE REGEX "^platform/(linux|windows)/")
# The file port's POSIX backend (built by every non-Windows build, so it lives with the port).
list(REMOVE_ITEM quelt_core_sources util/file_ops_linux.cpp)
# Sources that a program of this build compiles in full for the target (the Windows test
# programs) need no syntax pass of their own.
get_property(quelt_compiled_for_target GLOBAL PROPERTY quelt_compiled_for_target)
set(quelt_core_checked "")
set(quelt_core_compiled 0)
foreach(source IN LISTS quelt_core_sources)
  quelt_missing_library(${quelt_core_root}/${source} missing)
  if(missing OR source IN_LIST quelt_core_check_pending)
    continue()
  endif()
  if(${quelt_core_root}/${source} IN_LIST quelt_compiled_for_target)
    math(EXPR quelt_core_compiled "${quelt_core_compiled} + 1")
  else()
    list(APPEND quelt_core_checked ${quelt_core_root}/${source})
  endif()
endforeach()
list(LENGTH quelt_core_sources quelt_core_total)
list(LENGTH quelt_core_checked quelt_core_count)
math(EXPR quelt_core_covered "${quelt_core_count} + ${quelt_core_compiled}")
message(STATUS "Core sources compiled for the target: ${quelt_core_covered} of ${quelt_core_total} "
               "(${quelt_core_compiled} in full by the test programs, ${quelt_core_count} checked)")

add_library(quelt_core_check OBJECT ${quelt_core_checked})
target_include_directories(quelt_core_check PRIVATE ${quelt_core_root})
# A syntax pass that leaves empty objects (nothing links them).
set_target_properties(quelt_core_check PROPERTIES
  CXX_COMPILER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/syntax-only.sh)
target_link_libraries(quelt_core_check PRIVATE quelt_cross_fmt quelt_cross_headers)
quelt_warnings(quelt_core_check)
