# tollvane_strict(<target>): the project's warning set, errors when TOLLVANE_WERROR is on.
function(tollvane_strict target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Woverloaded-virtual -Wimplicit-fallthrough -Wformat=2 -Wmissing-declarations
    -Wundef -Wvla)
  if(TOLLVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
