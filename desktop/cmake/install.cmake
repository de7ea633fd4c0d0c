# Nuvra's icon and desktop entry, and what `cmake --install` puts under the prefix:
#   bin/qel, bin/nuvra
#   share/applications/nuvra.desktop
#   share/icons/hicolor/<n>x<n>/apps/nuvra.png and scalable/apps/nuvra.svg
# (bin and share as CMAKE_INSTALL_BINDIR and CMAKE_INSTALL_DATADIR say).
# The PNG sizes are drawn from desktop/data/nuvra.svg with rsvg-convert into <build>/icons, where
# the window of a build-tree nuvra finds them (an installed one looks in ../share/icons).

set(NUVRA_ICON_SVG ${CMAKE_SOURCE_DIR}/desktop/data/nuvra.svg)
set(nuvra_icon_dir ${CMAKE_BINARY_DIR}/icons/hicolor)
set(nuvra_icon_pngs "")
foreach(size 16 22 24 32 48 64 128 256)
  set(png ${nuvra_icon_dir}/${size}x${size}/apps/nuvra.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${nuvra_icon_dir}/${size}x${size}/apps
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${NUVRA_ICON_SVG}
    DEPENDS ${NUVRA_ICON_SVG}
    VERBATIM)
  list(APPEND nuvra_icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
configure_file(${NUVRA_ICON_SVG} ${nuvra_icon_dir}/scalable/apps/nuvra.svg COPYONLY)
install(FILES ${NUVRA_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
add_custom_target(nuvra_icons DEPENDS ${nuvra_icon_pngs} COMMENT "Drawing Nuvra's icon")
add_dependencies(nuvra nuvra_icons)

# Where the window looks for the icon theme's files, relative to the program's directory.
file(RELATIVE_PATH nuvra_installed_icons ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/icons)
target_compile_definitions(nuvra PRIVATE NUVRA_INSTALLED_ICONS="${nuvra_installed_icons}")

install(TARGETS nuvra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The desktop entry is written at install time, for the prefix of that install.
install(CODE "
  set(NUVRA_ENTRY_TEMPLATE \"${CMAKE_SOURCE_DIR}/desktop/data/nuvra.desktop.in\")
  set(NUVRA_ENTRY_OUTPUT \"${CMAKE_BINARY_DIR}/nuvra.desktop\")
  set(CMAKE_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(CMAKE_INSTALL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  include(\"${CMAKE_SOURCE_DIR}/desktop/cmake/desktop_entry.cmake\")")
