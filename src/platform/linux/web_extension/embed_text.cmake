# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -P embed_text.cmake
# Writes a C++ source that defines page_bridge_script() with the bytes of INPUT.
file(READ ${INPUT} content HEX)
string(LENGTH "${content}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "embed_text: ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
"// Generated from the web build's bridge script; do not edit.
#include \"page_bridge_script.hpp\"

namespace quelt::platform::linux_adapter {
namespace {
constexpr unsigned char kScript[] = {
    ${bytes}};
}  // namespace

std::string_view page_bridge_script() {
  return {reinterpret_cast<const char*>(kScript), sizeof kScript};
}

}  // namespace quelt::platform::linux_adapter
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
