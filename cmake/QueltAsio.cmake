# Boost.Asio and Beast in their separate-compilation mode: their non-template code is compiled
# once, in quelt_boost_asio, instead of in every unit that includes them. Every user of Asio
# links Boost::headers, which gives it the mode and links the compiled part. Included after the
# sanitizer options, so that this library is instrumented like the rest.
set(quelt_asio_mode BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/quelt_boost_asio.cpp CONTENT
"#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
")
add_library(quelt_boost_asio STATIC ${PROJECT_BINARY_DIR}/quelt_boost_asio.cpp)
target_include_directories(quelt_boost_asio SYSTEM PRIVATE ${Boost_INCLUDE_DIRS})
target_compile_definitions(quelt_boost_asio PUBLIC ${quelt_asio_mode})
set_target_properties(quelt_boost_asio PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(quelt_boost_asio PUBLIC OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
set_property(TARGET Boost::headers APPEND PROPERTY INTERFACE_LINK_LIBRARIES quelt_boost_asio)
