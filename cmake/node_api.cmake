# Node-API headers come from the npm package node-api-headers: cmake-js hands them over in
# CMAKE_JS_INC; a plain CMake configure (native tests) asks node where the package lives.
# No Node headers are downloaded either way.
if(CMAKE_JS_INC)
  set(BLAKEKIT_NODE_API_INCLUDE "${CMAKE_JS_INC}")
else()
  find_program(BLAKEKIT_NODE node)
  if(BLAKEKIT_NODE)
    execute_process(
      COMMAND "${BLAKEKIT_NODE}" -p "require('node-api-headers').include_dir"
      WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
      OUTPUT_VARIABLE BLAKEKIT_NODE_API_INCLUDE
      OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _node_api_rc ERROR_QUIET)
  endif()
  if(NOT BLAKEKIT_NODE_API_INCLUDE OR NOT EXISTS "${BLAKEKIT_NODE_API_INCLUDE}/node_api.h")
    message(FATAL_ERROR
      "Node-API headers not found: run `npm install` first (it installs node-api-headers).")
  endif()
endif()

add_library(blakekit_node_api INTERFACE)
target_include_directories(blakekit_node_api SYSTEM INTERFACE ${BLAKEKIT_NODE_API_INCLUDE})
target_compile_definitions(blakekit_node_api INTERFACE NAPI_VERSION=8)

# A loadable Node-API module: `name.node`, undefined Node-API symbols resolved by the host at load,
# and a single exported symbol, napi_register_module_v1.
function(blakekit_node_addon target)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".node")
  if(CMAKE_JS_SRC)
    target_sources(${target} PRIVATE ${CMAKE_JS_SRC})
  endif()
  if(CMAKE_JS_LIB)
    target_link_libraries(${target} PRIVATE ${CMAKE_JS_LIB})
  endif()
  if(APPLE)
    target_link_options(${target} PRIVATE -undefined dynamic_lookup
      "LINKER:-exported_symbol,_napi_register_module_v1")
  elseif(UNIX)
    # -z nodelete: once loaded, the addon stays mapped until the process ends. Node unloads an addon
    # when the last environment that loaded it goes away (a pool that loads it only in workers),
    # but mimalloc has by then registered a thread-exit hook for every thread that allocated, and
    # glibc would call into unmapped code when such a thread ends. The flag holds however mimalloc
    # is linked: a shared libmimalloc stays loaded as the addon's dependency, a static one lives
    # inside the addon.
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map" "LINKER:-z,nodelete")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/exports.map")
  endif()
endfunction()
