# Windows resources of the programs: the icon (resource 32512, which the default window icon is
# read from; also the installer's icon) rendered at build time from one source image, and a
# version resource. Included from the top-level list so that the icon's rule lives in one
# directory and every program of the Windows build depends on the same file.
if(NOT WIN32)
  return()
endif()

enable_language(RC)
find_program(ORVANE_CONVERT convert REQUIRED)
set(ORVANE_ICON_SOURCE ${PROJECT_SOURCE_DIR}/app/shell/resources/orvane-icon.mvg)
set(ORVANE_ICON ${CMAKE_BINARY_DIR}/resources/orvane.ico)
add_custom_command(
  OUTPUT ${ORVANE_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resources
  # 32 bits per pixel at the sizes the shell asks for; the 256-pixel entry is stored as PNG.
  COMMAND ${ORVANE_CONVERT} -background none mvg:${ORVANE_ICON_SOURCE} -depth 8
          -define icon:auto-resize=256,64,48,32,24,16 ${ORVANE_ICON}
  DEPENDS ${ORVANE_ICON_SOURCE}
  COMMENT "Rendering the program's icon"
  VERBATIM)
add_custom_target(orvane_icon DEPENDS ${ORVANE_ICON})

# orvane_windows_resources(target DESCRIPTION text FILE name [VERSION x.y.z])
# Compiles the icon and a version resource (product Orvane, the project's version unless another
# is given) into target.
function(orvane_windows_resources target)
  cmake_parse_arguments(R "" "DESCRIPTION;FILE;VERSION" "" ${ARGN})
  if(R_VERSION)
    set(PROJECT_VERSION ${R_VERSION})
    string(REPLACE "." ";" parts ${R_VERSION})
    list(GET parts 0 PROJECT_VERSION_MAJOR)
    list(GET parts 1 PROJECT_VERSION_MINOR)
    list(GET parts 2 PROJECT_VERSION_PATCH)
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  set(ORVANE_RC_DESCRIPTION "${R_DESCRIPTION}")
  set(ORVANE_RC_FILE "${R_FILE}")
  set(ORVANE_RC_ICON "${ORVANE_ICON}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows_resources.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${ORVANE_ICON})
  target_sources(${target} PRIVATE ${rc})
  add_dependencies(${target} orvane_icon)
endfunction()
