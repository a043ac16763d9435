# The Windows configuration's tools (cmake/mingw-w64.cmake): the reference host, the scene catalog
# (parameters, presets, settings text: no image files), the front ends' shared library, the OpenFX
# bundle, the frei0r plug-in, and the programs scripts/check-windows-frames runs under Wine. The
# command, the designer and the OBS filter need libraries Debian builds for Linux only.

# Header-only libraries of the build machine (JSON, frei0r.h), seen through a folder of their own:
# /usr/include itself would put glibc's headers before mingw's.
set(VORLEN_HEADER_ONLY_DIR ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${VORLEN_HEADER_ONLY_DIR})
foreach(header nlohmann frei0r.h)
  if(EXISTS /usr/include/${header})
    file(CREATE_LINK /usr/include/${header} ${VORLEN_HEADER_ONLY_DIR}/${header} SYMBOLIC)
  endif()
endforeach()
if(NOT EXISTS ${VORLEN_HEADER_ONLY_DIR}/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp not found (nlohmann-json3-dev)")
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${VORLEN_HEADER_ONLY_DIR})
if(EXISTS ${VORLEN_HEADER_ONLY_DIR}/frei0r.h)
  set(FREI0R_INCLUDE_DIR ${VORLEN_HEADER_ONLY_DIR} CACHE PATH "frei0r.h" FORCE)
endif()

add_subdirectory(host)
add_subdirectory(scene)
add_subdirectory(hostkit)

include(${CMAKE_SOURCE_DIR}/tests/golden/golden_frames.cmake)
