# tollvane_gzip(<target> <file>...): a target, built by default, that compresses each
# <file> (a path in the current build directory) into <file>.gz as Debian installs manual
# pages and changelogs: maximal compression, no name or time stamp in the archive, so that
# the build is reproducible.
function(tollvane_gzip target)
  set(outputs)
  foreach(file ${ARGN})
    add_custom_command(OUTPUT ${file}.gz
                       COMMAND gzip -9nc ${file} > ${file}.gz
                       DEPENDS ${file}
                       VERBATIM)
    list(APPEND outputs ${file}.gz)
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
