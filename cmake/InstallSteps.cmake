# Steps of `cmake --install` that depend on the prefix installed to, which may differ from
# the one configured (`cmake --install --prefix`, CPack's staging prefix). Included by the
# install script (install(CODE)); every path argument is a path at the install prefix,
# without DESTDIR. What a step writes lands under $ENV{DESTDIR} and is recorded in
# install_manifest.txt like any other installed file.

# tollvane_install_symlink(<link> <target>): a symbolic link at <link> to <target>,
# relative when both lie in the same top-level directory (as Debian policy asks: /usr/bin
# to /usr/lib), absolute otherwise.
function(tollvane_install_symlink link target)
  cmake_path(NORMAL_PATH link)
  cmake_path(NORMAL_PATH target)
  string(REGEX MATCH "^/[^/]*" link_top "${link}")
  string(REGEX MATCH "^/[^/]*" target_top "${target}")
  if(link_top STREQUAL target_top)
    cmake_path(GET link PARENT_PATH link_dir)
    file(RELATIVE_PATH pointing "${link_dir}" "${target}")
  else()
    set(pointing "${target}")
  endif()

  set(staged "$ENV{DESTDIR}${link}")
  cmake_path(GET staged PARENT_PATH staged_dir)
  file(MAKE_DIRECTORY "${staged_dir}")
  message(STATUS "Installing: ${staged} -> ${pointing}")
  file(CREATE_LINK "${pointing}" "${staged}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${staged}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# tollvane_install_desktop_entry(<template> <scratch file> <destination dir> <executable>):
# the desktop entry <template> with @TOLLVANE_EXEC@ replaced by <executable> quoted as one
# argument of the Exec key, and @TOLLVANE_TRY_EXEC@ by <executable> as a string value;
# installed into <destination dir> under the template's name without `.in`.
function(tollvane_install_desktop_entry template scratch destination executable)
  cmake_path(NORMAL_PATH executable)
  # String values escape backslashes and control characters. Exec's quoting rule comes
  # first: inside double quotes, `"`, `` ` ``, `$` and `\` take a backslash; `%` is doubled.
  set(quoted "${executable}")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(TOLLVANE_EXEC "\"${quoted}\"")
  set(TOLLVANE_TRY_EXEC "${executable}")
  foreach(value TOLLVANE_EXEC TOLLVANE_TRY_EXEC)
    string(REPLACE "\\" "\\\\" ${value} "${${value}}")
    string(REPLACE "\n" "\\n" ${value} "${${value}}")
    string(REPLACE "\t" "\\t" ${value} "${${value}}")
    string(REPLACE "\r" "\\r" ${value} "${${value}}")
  endforeach()

  cmake_path(GET template STEM LAST_ONLY name)
  set(entry "${scratch}/${name}")
  configure_file("${template}" "${entry}" @ONLY)
  file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${entry}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# tollvane_install_manual_page(<template> <scratch dir> <destination dir> <version> <bundle>
# <EDS module dir> <consent dialog dir>): the manual page <template> (man(7) source) filled in
# with the version and the installed places of the bundle, the EDS module and the consent
# dialog (paths at the prefix installed to, in quoted macro arguments), compressed as Debian installs manual pages (gzip -9n) and installed
# into <destination dir> under the template's name without `.in`, with `.gz`.
function(tollvane_install_manual_page template scratch destination version bundle eds_dir
         dialog_dir)
  set(PROJECT_VERSION "${version}")
  foreach(place bundle eds_dir dialog_dir)
    cmake_path(NORMAL_PATH ${place})
    # In roff text a backslash is written \e; in a quoted argument a quote is \(dq.
    string(REPLACE "\\" "\\e" ${place} "${${place}}")
    string(REPLACE "\"" "\\(dq" ${place} "${${place}}")
  endforeach()
  set(TOLLVANE_BUNDLE "${bundle}")
  set(TOLLVANE_EDS_MODULE_DIR "${eds_dir}")
  set(TOLLVANE_CONSENT_DIALOG_DIR "${dialog_dir}")

  cmake_path(GET template STEM LAST_ONLY name)
  set(page "${scratch}/installed/${name}")
  configure_file("${template}" "${page}" @ONLY)
  execute_process(COMMAND gzip -9nc "${page}" OUTPUT_FILE "${page}.gz"
                  RESULT_VARIABLE gzip_failed)
  if(gzip_failed)
    message(FATAL_ERROR "gzip could not compress ${page}")
  endif()
  file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${page}.gz")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
