# Decides whether nuvra is built (NUVRA_BUILD) from the NUVRA setting and what is installed:
# GTK 3 and WebKitGTK 4.1, rsvg-convert, and the front-end it embeds (NUVRA_FRONTEND_DIR), which
# the build makes with npm when that directory is the front-end's own dist/. AUTO leaves nuvra
# out when something is missing and says why; ON stops the configuration instead.

set(NUVRA_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/desktop/frontend/dist CACHE PATH
    "The built front-end that nuvra embeds (a directory with index.html)")
set(NUVRA_BUILD OFF)
if(NUVRA STREQUAL "OFF")
  return()
endif()

set(nuvra_frontend_source ${CMAKE_SOURCE_DIR}/desktop/frontend)
pkg_check_modules(NUVRA_GUI QUIET IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
find_program(RSVG_CONVERT rsvg-convert)
find_program(NPM npm)
cmake_path(COMPARE "${NUVRA_FRONTEND_DIR}" EQUAL "${nuvra_frontend_source}/dist" nuvra_own_frontend)

set(missing "")
if(NOT NUVRA_GUI_FOUND)
  set(missing "GTK 3 or WebKitGTK 4.1 not found (libgtk-3-dev, libwebkit2gtk-4.1-dev)")
elseif(NOT RSVG_CONVERT)
  set(missing "rsvg-convert, which draws the application icon, not found (librsvg2-bin)")
elseif(NOT EXISTS ${NUVRA_FRONTEND_DIR}/index.html)
  if(NOT nuvra_own_frontend)
    set(missing "NUVRA_FRONTEND_DIR holds no built front-end (no ${NUVRA_FRONTEND_DIR}/index.html)")
  elseif(NOT NPM)
    set(missing "the front-end is not built (no ${NUVRA_FRONTEND_DIR}/index.html) and npm, which builds it, was not found")
  endif()
endif()

if(missing)
  if(NUVRA STREQUAL "ON")
    message(FATAL_ERROR "nuvra cannot be built: ${missing}. scripts/setup.sh desktop installs what "
                        "it needs; -DNUVRA=OFF builds without it.")
  elseif(NOT NUVRA_GUI_FOUND)
    message(STATUS "The desktop program nuvra is not built: ${missing}")
  else()
    message(WARNING "The desktop program nuvra is not built: ${missing}")
  endif()
  return()
endif()
set(NUVRA_BUILD ON)

# The front-end is built again (scripts/build-frontend.sh) whenever one of its sources is newer
# than its index.html, so nuvra never embeds a page older than its sources.
if(nuvra_own_frontend AND NPM)
  file(GLOB_RECURSE nuvra_frontend_inputs CONFIGURE_DEPENDS
       ${nuvra_frontend_source}/src/* ${nuvra_frontend_source}/public/*)
  list(APPEND nuvra_frontend_inputs ${nuvra_frontend_source}/index.html ${nuvra_frontend_source}/package.json
       ${nuvra_frontend_source}/package-lock.json ${nuvra_frontend_source}/vite.config.js)
  add_custom_command(OUTPUT ${NUVRA_FRONTEND_DIR}/index.html
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-frontend.sh
    DEPENDS ${nuvra_frontend_inputs} ${CMAKE_SOURCE_DIR}/scripts/build-frontend.sh
    COMMENT "Building the desktop front-end (npm)"
    VERBATIM)
  add_custom_target(nuvra_frontend DEPENDS ${NUVRA_FRONTEND_DIR}/index.html)
elseif(nuvra_own_frontend)
  message(WARNING "npm not found: nuvra embeds the front-end built earlier in ${NUVRA_FRONTEND_DIR}, "
                  "which is not rebuilt when its sources change")
endif()
