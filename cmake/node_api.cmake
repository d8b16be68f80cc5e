# Node-API C headers: BLAKEKIT_NODE_API_INCLUDE when given (lib/native/build.js passes the copy a
# packed package carries, or the node-api-headers package's), else node is asked where the
# node-api-headers package of this checkout lives. No Node headers are downloaded either way.
set(BLAKEKIT_NODE_API_INCLUDE "" CACHE PATH "Folder with node_api.h (empty: from node-api-headers)")
if(NOT BLAKEKIT_NODE_API_INCLUDE)
  find_program(BLAKEKIT_NODE node)
  if(BLAKEKIT_NODE)
    execute_process(
      COMMAND "${BLAKEKIT_NODE}" -p "require('node-api-headers').include_dir"
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
      OUTPUT_VARIABLE _node_api_include
      OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _node_api_rc ERROR_QUIET)
    set(BLAKEKIT_NODE_API_INCLUDE "${_node_api_include}" CACHE PATH "Folder with node_api.h" FORCE)
  endif()
endif()
if(NOT BLAKEKIT_NODE_API_INCLUDE OR NOT EXISTS "${BLAKEKIT_NODE_API_INCLUDE}/node_api.h")
  message(FATAL_ERROR
    "Node-API headers not found: run `npm install` first (it installs node-api-headers), or pass "
    "-DBLAKEKIT_NODE_API_INCLUDE=<folder with node_api.h>.")
endif()

add_library(blakekit_node_api INTERFACE)
target_include_directories(blakekit_node_api SYSTEM INTERFACE ${BLAKEKIT_NODE_API_INCLUDE})
target_compile_definitions(blakekit_node_api INTERFACE NAPI_VERSION=8)

# On Windows an addon links against node.exe's exports through import libraries, made here from
# the def files node-api-headers ships beside its headers (one per header, NAME NODE.EXE). They
# are an interface dependency of the headers, so every library that calls Node-API has them after
# it on the link line, as the GNU linker needs. A host that is not named node.exe (one that embeds
# Node under another name) would need a delay-load hook; the official node.exe does not.
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(BLAKEKIT_NODE_API_DEF_DIR "${BLAKEKIT_NODE_API_INCLUDE}/../def" CACHE PATH
      "Folder with node-api-headers' node_api.def and js_native_api.def")
  find_program(BLAKEKIT_DLLTOOL NAMES ${CMAKE_DLLTOOL} x86_64-w64-mingw32-dlltool dlltool REQUIRED)
  set(_blakekit_import_dir "${CMAKE_BINARY_DIR}/node-import")
  file(MAKE_DIRECTORY "${_blakekit_import_dir}")
  foreach(_def node_api js_native_api)
    set(_def_file "${BLAKEKIT_NODE_API_DEF_DIR}/${_def}.def")
    if(NOT EXISTS "${_def_file}")
      message(FATAL_ERROR "No ${_def}.def in ${BLAKEKIT_NODE_API_DEF_DIR}: pass "
                          "-DBLAKEKIT_NODE_API_DEF_DIR=<node-api-headers' def folder>.")
    endif()
    set(_import "${_blakekit_import_dir}/lib${_def}.a")
    execute_process(COMMAND "${BLAKEKIT_DLLTOOL}" -d "${_def_file}" -l "${_import}" -D node.exe
                    RESULT_VARIABLE _dlltool_status)
    if(NOT _dlltool_status EQUAL 0)
      message(FATAL_ERROR "dlltool failed to make the import library of ${_def_file}")
    endif()
    target_link_libraries(blakekit_node_api INTERFACE "${_import}")
  endforeach()
endif()

# A loadable Node-API module: `name.node`, undefined Node-API symbols resolved by the host at load,
# and a single exported symbol, napi_register_module_v1. (The bench's floor addon, a project of its
# own, includes this file too.)
set(_blakekit_exports_map "${CMAKE_CURRENT_LIST_DIR}/exports.map")
function(blakekit_node_addon target)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".node")
  if(APPLE)
    target_link_options(${target} PRIVATE -undefined dynamic_lookup
      "LINKER:-exported_symbol,_napi_register_module_v1")
  elseif(WIN32)
    # Only the functions marked for export (NAPI_MODULE_EXPORT: napi_register_module_v1) leave the
    # DLL, not every global of the static libraries linked in. The DLL stays loaded once it is, as
    # -z nodelete below does: src/frame/module_pin.cc pins it at registration.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_link_options(${target} PRIVATE "LINKER:--exclude-all-symbols")
    endif()
  elseif(UNIX)
    # -z nodelete: once loaded, the addon stays mapped until the process ends. Node unloads an addon
    # when the last environment that loaded it goes away (a pool that loads it only in workers),
    # but mimalloc has by then registered a thread-exit hook for every thread that allocated, and
    # glibc would call into unmapped code when such a thread ends. The flag holds however mimalloc
    # is linked: a shared libmimalloc stays loaded as the addon's dependency, a static one lives
    # inside the addon.
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${_blakekit_exports_map}" "LINKER:-z,nodelete")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${_blakekit_exports_map}")
  endif()
endfunction()
