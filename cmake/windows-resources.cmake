# Windows: the icon and the version resource of the two programs, and the window program built for
# the GUI subsystem (no console beside it; closing a console would have ended the program).
# The version is the program's own CURRENT_VERSION; the icon is MERIDAN_WINDOWS_ICON, an .ico file
# (scripts/windows-build makes one from the logo), and without it the programs have Windows' own.
enable_language(RC)
set(MERIDAN_WINDOWS_ICON "" CACHE FILEPATH "The .ico of the Windows programs")
set(MERIDAN_COMPANY "กองสาธารณสุข อบจ.เมริดาน")

file(STRINGS ${CMAKE_SOURCE_DIR}/src/common/deployment_settings.h version_line
     REGEX "CURRENT_VERSION = QStringLiteral")
string(REGEX REPLACE ".*QStringLiteral\\(\"([^\"]*)\"\\).*" "\\1" MERIDAN_VERSION "${version_line}")
if(NOT MERIDAN_VERSION MATCHES "^[0-9]+(\\.[0-9]+)*$")
  message(FATAL_ERROR "cannot read CURRENT_VERSION from src/common/deployment_settings.h")
endif()
string(REPLACE "." ";" version_parts "${MERIDAN_VERSION}")
list(LENGTH version_parts n)
while(n LESS 4)
  list(APPEND version_parts 0)
  math(EXPR n "${n} + 1")
endwhile()
list(JOIN version_parts "," MERIDAN_RC_VERSION_COMMAS)

function(meridan_windows_resources target description)
  set(MERIDAN_RC_NAME ${target})
  set(MERIDAN_RC_FILE ${target}.exe)
  set(MERIDAN_RC_DESCRIPTION "${description}")
  if(MERIDAN_WINDOWS_ICON)
    set(MERIDAN_RC_ICON "1 ICON \"${MERIDAN_WINDOWS_ICON}\"")
  else()
    set(MERIDAN_RC_ICON "")
  endif()
  set(rc ${CMAKE_BINARY_DIR}/resources/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/data/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  if(MERIDAN_WINDOWS_ICON)
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${MERIDAN_WINDOWS_ICON})
  endif()
endfunction()

meridan_windows_resources(meridan-link "MERIDAN HEALTH LINK")
meridan_windows_resources(meridan-link-cli "MERIDAN HEALTH LINK (command line)")
set_target_properties(meridan-link PROPERTIES WIN32_EXECUTABLE ON)
