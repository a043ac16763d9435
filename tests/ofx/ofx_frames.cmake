# ofx_frames renders the OpenFX bundle through the test host and compares two runs
# (scripts/check-windows-frames). Included by the Linux tests, after ofx_hostsupport is made, and by
# the Windows configuration, which makes its own HostSupport without expat: that build reads no
# plug-in cache file (tests/ofx/no_expat).
if(NOT TARGET vorlen_ofx)
  return()
endif()
if(NOT TARGET ofx_hostsupport)
  set(VORLEN_HOSTSUPPORT_DIR ${CMAKE_SOURCE_DIR}/third_party/openfx-hostsupport)
  file(GLOB VORLEN_HOSTSUPPORT_SOURCES CONFIGURE_DEPENDS ${VORLEN_HOSTSUPPORT_DIR}/HostSupport/src/*.cpp)
  add_library(ofx_hostsupport STATIC ${VORLEN_HOSTSUPPORT_SOURCES})
  target_include_directories(ofx_hostsupport SYSTEM PUBLIC ${VORLEN_HOSTSUPPORT_DIR}/HostSupport/include
                                                           ${VORLEN_HOSTSUPPORT_DIR}/include
                                                           ${CMAKE_SOURCE_DIR}/tests/ofx/no_expat)
  # Third-party code, kept as released: its warnings are not ours to fix.
  target_compile_options(ofx_hostsupport PRIVATE -w)
endif()
add_executable(ofx_frames ${CMAKE_SOURCE_DIR}/tests/ofx/ofx_frames.cpp ${CMAKE_SOURCE_DIR}/tests/ofx/ofx_test_host.cpp)
target_include_directories(ofx_frames PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(ofx_frames PRIVATE ofx_hostsupport vorlen_host)
add_dependencies(ofx_frames vorlen_ofx)
