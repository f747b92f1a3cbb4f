# nlohmann-json (header-only; package nlohmann-json3-dev) for every JSON the
# programs read or write, as one INTERFACE target, vexa_json, that cli/,
# bridge/ and the bridge's libraries link.
#
# As for the bridge's other headers, the library's headers are copied into
# the build tree: a cross compiler sees them and nothing else of the build
# system's /usr/include.
#
# JSON_USE_IMPLICIT_CONVERSIONS=0: a value becomes a C++ type only through
# get<T>(), written where the type has been checked.
# JSON_NOEXCEPTION: the bridge's pure libraries are built with -fno-exceptions,
# where the library's error paths abort instead of throwing; one choice for
# every file that includes it (the same inline functions must not differ
# between objects). Nothing here relies on an exception: text is parsed with
# allow_exceptions=false, every type is checked before get<T>(), and text is
# written with error_handler_t::replace, so no error path is ever taken.
find_path(VEXA_JSON_INCLUDE_DIR nlohmann/json.hpp NO_CMAKE_FIND_ROOT_PATH
          PATHS /usr/include /usr/local/include)
if(NOT VEXA_JSON_INCLUDE_DIR)
  message(STATUS "nlohmann-json not found (package nlohmann-json3-dev): no vexa_json target")
  return()
endif()
set(_vexa_json_headers "${PROJECT_BINARY_DIR}/json-deps/include")
file(COPY "${VEXA_JSON_INCLUDE_DIR}/nlohmann" DESTINATION "${_vexa_json_headers}")
add_library(vexa_json INTERFACE)
target_include_directories(vexa_json SYSTEM INTERFACE "${_vexa_json_headers}")
target_compile_definitions(vexa_json INTERFACE JSON_USE_IMPLICIT_CONVERSIONS=0 JSON_NOEXCEPTION)
