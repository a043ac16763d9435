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
add_subdirectory(frei0r)
add_subdirectory(ofx)

# The plug-ins export their host's entries only.
if(TARGET vorlen_frei0r)
  target_sources(vorlen_frei0r PRIVATE ${CMAKE_SOURCE_DIR}/cmake/vorlen_frei0r.def)
endif()
if(TARGET vorlen_ofx)
  target_sources(vorlen_ofx PRIVATE ${CMAKE_SOURCE_DIR}/cmake/Vorlen_ofx.def)
  # A Windows user installs the bundle whole: the module travels inside it, beside the binary.
  add_custom_target(
    vorlen_ofx_bundle ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Vorlen> ${VORLEN_OFX_BUNDLE_DIR}/Contents/Win64/
    DEPENDS Vorlen vorlen_ofx
    COMMENT "Putting the module into the OpenFX bundle")
endif()

include(${CMAKE_SOURCE_DIR}/tests/golden/golden_frames.cmake)
include(${CMAKE_SOURCE_DIR}/tests/frei0r/frei0r_frames.cmake)
include(${CMAKE_SOURCE_DIR}/tests/ofx/ofx_frames.cmake)

# vorlen-<version>-windows-x64.zip: the module with the host's .aex name, the OpenFX bundle with the
# module inside, the frei0r DLL with the module beside it, the presets and a README of where each
# goes. scripts/check-windows-build checks its contents.
if(TARGET vorlen_ofx AND TARGET vorlen_frei0r)
  set(VORLEN_ZIP_NAME vorlen-${PROJECT_VERSION}-windows-x64)
  set(VORLEN_ZIP_STAGE ${CMAKE_BINARY_DIR}/package/${VORLEN_ZIP_NAME})
  set(VORLEN_ZIP ${CMAKE_BINARY_DIR}/${VORLEN_ZIP_NAME}.zip)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows-package-readme.txt ${CMAKE_BINARY_DIR}/package/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  file(GLOB VORLEN_PRESET_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/presets/*.json)
  add_custom_command(
    OUTPUT ${VORLEN_ZIP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${VORLEN_ZIP_STAGE} ${VORLEN_ZIP}.partial
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VORLEN_ZIP_STAGE}/frei0r-1 ${VORLEN_ZIP_STAGE}/presets
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/package/README.txt $<TARGET_FILE:Vorlen> ${VORLEN_ZIP_STAGE}/
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${VORLEN_OFX_BUNDLE_DIR} ${VORLEN_ZIP_STAGE}/Vorlen.ofx.bundle
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vorlen_frei0r> $<TARGET_FILE:Vorlen> ${VORLEN_ZIP_STAGE}/frei0r-1/
    COMMAND ${CMAKE_COMMAND} -E copy ${VORLEN_PRESET_FILES} ${VORLEN_ZIP_STAGE}/presets/
    # Through a temporary: a zip with its final name is always whole.
    COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/package ${CMAKE_COMMAND} -E tar cf ${VORLEN_ZIP}.partial
            --format=zip ${VORLEN_ZIP_NAME}
    COMMAND ${CMAKE_COMMAND} -E rename ${VORLEN_ZIP}.partial ${VORLEN_ZIP}
    DEPENDS Vorlen vorlen_ofx vorlen_ofx_bundle vorlen_frei0r ${VORLEN_PRESET_FILES}
            ${CMAKE_SOURCE_DIR}/cmake/windows-package-readme.txt
    COMMENT "Packing ${VORLEN_ZIP_NAME}.zip")
  add_custom_target(vorlen_windows_zip DEPENDS ${VORLEN_ZIP})
endif()
