# Installs Nuvra's desktop entry. Runs at install time, so the entry names the program where
# this install puts it, --prefix and DESTDIR included. Input: NUVRA_ENTRY_TEMPLATE (the .in file),
# NUVRA_ENTRY_OUTPUT (where to write the entry before installing it), CMAKE_INSTALL_BINDIR and
# CMAKE_INSTALL_DATADIR (relative to CMAKE_INSTALL_PREFIX unless absolute).
#
# Exec and TryExec give the program's full path. In Exec an argument with a space or another
# reserved character is quoted, with ", `, $ and \ escaped inside; % is written %%. Both values
# are key-file strings, which write \ as \\.

foreach(dir BINDIR DATADIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(full_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()

set(program "${full_BINDIR}/nuvra")
set(exec "${program}")
string(REPLACE "%" "%%" exec "${exec}")
if(exec MATCHES "[ \t\"'\\\\><~|&;$*?#()`]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" NUVRA_DESKTOP_EXEC "${exec}")
string(REPLACE "\\" "\\\\" NUVRA_DESKTOP_TRYEXEC "${program}")
configure_file("${NUVRA_ENTRY_TEMPLATE}" "${NUVRA_ENTRY_OUTPUT}" @ONLY)
file(INSTALL DESTINATION "${full_DATADIR}/applications" TYPE FILE FILES "${NUVRA_ENTRY_OUTPUT}" RENAME nuvra.desktop)

# An icon theme directory that already has a cache is searched through it only: bring that up to
# date (not when staging into DESTDIR, and no cache is made where there was none).
set(cache "${full_DATADIR}/icons/hicolor/icon-theme.cache")
if("$ENV{DESTDIR}" STREQUAL "" AND EXISTS "${cache}")
  execute_process(COMMAND gtk-update-icon-cache -q -t -f "${full_DATADIR}/icons/hicolor")
endif()
