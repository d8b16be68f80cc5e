# One place for warning flags and the no-exceptions rule.
function(blakekit_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wshadow -fno-exceptions>
      $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)
  endif()
endfunction()
