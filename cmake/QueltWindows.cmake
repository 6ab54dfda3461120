# The cross build for Windows: the Win32 backends of the non-GUI ports (src/platform/windows),
# the portable code they need, and the ports' contract suites, run under wine by CTest; and a
# check that the rest of the portable core compiles for the target (QueltCoreCheck).

enable_testing()
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
# One self-contained program per suite: wine finds no runtime DLLs of the cross compiler.
add_link_options(-static)

# fmt from the build machine's headers, header-only: there is no fmt library for the target.
set(QUELT_CROSS_INCLUDE ${PROJECT_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${QUELT_CROSS_INCLUDE})
if(NOT EXISTS ${QUELT_CROSS_INCLUDE}/fmt)
  file(CREATE_LINK /usr/include/fmt ${QUELT_CROSS_INCLUDE}/fmt SYMBOLIC)
endif()
add_library(quelt_cross_fmt INTERFACE)
target_include_directories(quelt_cross_fmt SYSTEM INTERFACE ${QUELT_CROSS_INCLUDE})
target_compile_definitions(quelt_cross_fmt INTERFACE FMT_HEADER_ONLY)

# GoogleTest from the Debian source package, built for the target.
set(QUELT_GTEST_SOURCE /usr/src/googletest/googletest CACHE PATH "GoogleTest sources")
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${QUELT_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Test code, at the tests' level of optimisation (see tests/platform/windows).
foreach(gtest_target gtest gtest_main)
  target_compile_options(${gtest_target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
endforeach()

# The portable pieces the backends use: results, UTF-8, paths as text, secret buffers, the
# registry's rules; and the core's file work over the file port, whose system backend
# (system_file_ops) is the Win32 one.
add_library(quelt_util STATIC src/util/result.cpp src/util/utf8.cpp src/util/secret_bytes.cpp
  src/util/path_text.cpp src/util/diagnostics.cpp src/util/file_ops.cpp src/util/atomic_file.cpp
  src/util/own_files.cpp)
quelt_include_root(quelt_util util)
target_include_directories(quelt_util PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/windows/sodium_shim)
target_link_libraries(quelt_util PUBLIC quelt_cross_fmt quelt_platform_windows)
quelt_warnings(quelt_util)

add_library(quelt_platform STATIC src/platform/registry_values.cpp)
file(GLOB port_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/*.hpp)
quelt_include_root(quelt_platform platform ${port_headers})
target_link_libraries(quelt_platform PUBLIC quelt_util)
quelt_warnings(quelt_platform)

# Launch at login's checks of the executable's path, run on the paths Windows hands out.
add_library(quelt_app_location STATIC src/launch_at_login/app_location.cpp)
quelt_include_root(quelt_app_location launch_at_login
  ${PROJECT_SOURCE_DIR}/src/launch_at_login/app_location.hpp)
target_link_libraries(quelt_app_location PUBLIC quelt_platform quelt_util)
quelt_warnings(quelt_app_location)

# The boot log and markers, and the device's key files, on the file port.
add_library(quelt_boot_guard STATIC src/boot_guard/data_folder.cpp)
quelt_include_root(quelt_boot_guard boot_guard)
target_link_libraries(quelt_boot_guard PUBLIC quelt_platform quelt_util)
quelt_warnings(quelt_boot_guard)
add_library(quelt_device_storage STATIC src/device/storage/key_files.cpp)
quelt_include_root(quelt_device_storage device/storage)
target_link_libraries(quelt_device_storage PUBLIC quelt_boot_guard)
quelt_warnings(quelt_device_storage)

# Boost and nlohmann-json from the build machine's headers, for the check of the core: both are
# header-only there and nothing of them is linked.
set(QUELT_CROSS_CORE_INCLUDE ${PROJECT_BINARY_DIR}/cross-core-include)
file(MAKE_DIRECTORY ${QUELT_CROSS_CORE_INCLUDE})
foreach(library boost nlohmann)
  if(NOT EXISTS ${QUELT_CROSS_CORE_INCLUDE}/${library})
    file(CREATE_LINK /usr/include/${library} ${QUELT_CROSS_CORE_INCLUDE}/${library} SYMBOLIC)
  endif()
endforeach()
add_library(quelt_cross_headers INTERFACE)
target_include_directories(quelt_cross_headers SYSTEM INTERFACE ${QUELT_CROSS_CORE_INCLUDE})

add_subdirectory(src/platform/windows)
add_subdirectory(tests/platform/windows)
include(QueltCoreCheck)
