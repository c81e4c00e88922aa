# Common settings for Orvane's own targets: warnings as errors on our code only, never on
# third-party headers (those are included as SYSTEM).
function(orvane_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(WIN32)
    target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                                 _WIN32_WINNT=0x0A00 NTDDI_VERSION=0x0A000006)
  endif()
endfunction()
