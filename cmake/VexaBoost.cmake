# Boost's header-only libraries (Beast, Asio; package libboost1.81-dev) as one
# INTERFACE target, vexa_boost. Nothing here links a compiled Boost library.
#
# Boost's headers are too many to copy like the bridge's other headers: the
# build tree gets a folder holding only a link `boost` to the system's Boost
# folder, added as a SYSTEM include, so that a cross compiler sees Boost and
# nothing else of the build system's /usr/include.
#
# Boost 1.81's Beast uses boost::core::string_view, which converts to and
# from std::string_view by itself; BOOST_BEAST_USE_STD_STRING_VIEW is
# deprecated there and changes nothing but a note in every file's build, so
# it is not set.
#
# BOOST_ASIO_DISABLE_STD_ALIGNED_ALLOC: Asio picks aligned_alloc or operator
# new for its handler memory by whether the standard library's configuration
# was already included when Asio's was, so files that include a C header
# first chose the other one; a block made by one and freed by the other is
# undefined behaviour (AddressSanitizer: alloc-dealloc-mismatch). One choice
# for every file: operator new, aligned enough for Asio's handlers.
include_guard(GLOBAL)
find_path(VEXA_BOOST_INCLUDE_DIR boost/beast.hpp NO_CMAKE_FIND_ROOT_PATH
          PATHS /usr/include /usr/local/include)
if(NOT VEXA_BOOST_INCLUDE_DIR)
  message(STATUS "Boost.Beast not found (package libboost1.81-dev): no vexa_boost target")
  return()
endif()
set(_vexa_boost_headers "${PROJECT_BINARY_DIR}/boost-deps/include")
file(MAKE_DIRECTORY "${_vexa_boost_headers}")
file(CREATE_LINK "${VEXA_BOOST_INCLUDE_DIR}/boost" "${_vexa_boost_headers}/boost" SYMBOLIC)
add_library(vexa_boost INTERFACE)
target_include_directories(vexa_boost SYSTEM INTERFACE "${_vexa_boost_headers}")
target_compile_definitions(vexa_boost INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_STD_ALIGNED_ALLOC)
if(VEXA_SANITIZE STREQUAL "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Asio's handler fences (std::atomic_thread_fence) are invisible to
  # ThreadSanitizer, which GCC 12 reports as an error under -Werror; the code
  # stays as it runs in every other build (one I/O thread: its handlers need
  # no fence).
  target_compile_options(vexa_boost INTERFACE -Wno-tsan)
endif()
if(WIN32)
  target_compile_definitions(vexa_boost INTERFACE _WIN32_WINNT=0x0601)
  target_link_libraries(vexa_boost INTERFACE ws2_32 mswsock)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(vexa_boost INTERFACE Threads::Threads)
endif()
