# Files built into a program as C++ arrays, generated at build time by CMake
# alone (file(READ ... HEX)), so a cross build needs no tool of the host but
# CMake itself.
#
# vexa_embed_console_assets(<target> <folder>) makes the static library
# <target>: every file of <folder> (hidden files left out) in a table of
# bridge::console::Asset {path "/<name>", content type, bytes, size}, found
# with bridge::console::FindAsset (bridge/console/assets.h). A changed file
# regenerates the source; a new or removed file re-runs CMake (the glob's
# CONFIGURE_DEPENDS).
#
# Run as a script (cmake -DVEXA_EMBED_DIR=<folder> -DVEXA_EMBED_OUT=<file.cpp>
# -P VexaEmbed.cmake) it writes that source.

function(_vexa_embed_files dir out_var)
  file(GLOB _all LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/*")
  set(_files "")
  foreach(_name IN LISTS _all)
    if(NOT _name MATCHES "^\\." AND NOT _name MATCHES "~$")
      list(APPEND _files "${_name}")
    endif()
  endforeach()
  list(SORT _files)
  set(${out_var} "${_files}" PARENT_SCOPE)
endfunction()

function(_vexa_embed_content_type name out_var)
  string(REGEX MATCH "[^.]*$" _ext "${name}")
  string(TOLOWER "${_ext}" _ext)
  # (No "; charset" in the list: a semicolon would split its entries.)
  set(_types html=text/html js=text/javascript css=text/css json=application/json
             svg=image/svg+xml png=image/png ico=image/x-icon txt=text/plain)
  set(_type "application/octet-stream")
  foreach(_entry IN LISTS _types)
    string(REPLACE "=" ";" _pair "${_entry}")
    list(GET _pair 0 _key)
    if(_key STREQUAL _ext)
      list(GET _pair 1 _type)
    endif()
  endforeach()
  if(_type MATCHES "^text/")
    string(APPEND _type "; charset=utf-8")
  endif()
  set(${out_var} "${_type}" PARENT_SCOPE)
endfunction()

function(_vexa_embed_write dir out)
  _vexa_embed_files("${dir}" _files)
  set(_arrays "")
  set(_table "")
  set(_index 0)
  foreach(_name IN LISTS _files)
    file(READ "${dir}/${_name}" _hex HEX)
    file(SIZE "${dir}/${_name}" _size)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
    # Sixteen bytes a line (CMake's expressions have no {n}).
    string(REPEAT "0x..," 16 _line)
    string(REGEX REPLACE "(${_line})" "\\1\n    " _bytes "${_bytes}")
    if(_size EQUAL 0)
      set(_bytes "0")
    endif()
    _vexa_embed_content_type("${_name}" _type)
    string(APPEND _arrays "// ${_name}\nconst unsigned char kFile${_index}[] = {\n    ${_bytes}\n};\n\n")
    string(APPEND _table "    {\"/${_name}\", \"${_type}\", kFile${_index}, ${_size}},\n")
    math(EXPR _index "${_index} + 1")
  endforeach()
  if(_index EQUAL 0)
    message(FATAL_ERROR "no files to build in: ${dir}")
  endif()
  file(WRITE "${out}" "// Made by cmake/VexaEmbed.cmake from ${dir}: do not edit.
#include \"console/assets.h\"

namespace bridge {
namespace console {
namespace {

${_arrays}const Asset kAssets[] = {
${_table}};

}  // namespace

const Asset* FindAsset(std::string_view path)
{
    if (path == \"/\") path = \"/index.html\";
    for (const Asset& asset : kAssets) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

}  // namespace console
}  // namespace bridge
")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  _vexa_embed_write("${VEXA_EMBED_DIR}" "${VEXA_EMBED_OUT}")
  return()
endif()

set(_VEXA_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(vexa_embed_console_assets target dir)
  # Globbed again at each build: a file added to or taken from the folder
  # re-runs CMake, which then lists it among the dependencies.
  file(GLOB _watched CONFIGURE_DEPENDS "${dir}/*")
  _vexa_embed_files("${dir}" _files)
  set(_deps "")
  foreach(_name IN LISTS _files)
    list(APPEND _deps "${dir}/${_name}")
  endforeach()
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/${target}_files.cpp")
  # The list of files, rewritten only when it changes: a file taken away
  # touches no file that is left, yet the source must be made again.
  set(_list "${CMAKE_CURRENT_BINARY_DIR}/${target}_files.list")
  list(JOIN _files "\n" _list_text)
  file(CONFIGURE OUTPUT "${_list}" CONTENT "${_list_text}\n" @ONLY)
  add_custom_command(
    OUTPUT "${_out}"
    COMMAND "${CMAKE_COMMAND}" "-DVEXA_EMBED_DIR=${dir}" "-DVEXA_EMBED_OUT=${_out}" -P "${_VEXA_EMBED_SCRIPT}"
    DEPENDS ${_deps} "${_list}" "${_VEXA_EMBED_SCRIPT}"
    COMMENT "Building the files of ${dir} into ${target}"
    VERBATIM)
  add_library(${target} STATIC "${_out}")
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/bridge")
  target_compile_options(${target} PRIVATE ${VEXA_WARNINGS})
  # For the test: the folder and its files, to read each back and compare.
  list(JOIN _files ":" _names)
  set_target_properties(${target} PROPERTIES VEXA_EMBED_DIR "${dir}" VEXA_EMBED_FILES "${_names}")
endfunction()
