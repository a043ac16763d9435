# frei0r_frames, a small frei0r host that runs the plug-in on a moving input and compares two runs
# (scripts/check-windows-frames). Included by the Linux tests and by the Windows configuration.
if(TARGET vorlen_frei0r)
  add_executable(frei0r_frames ${CMAKE_SOURCE_DIR}/tests/frei0r/frei0r_frames.cpp)
  target_include_directories(frei0r_frames PRIVATE ${FREI0R_INCLUDE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(frei0r_frames PRIVATE vorlen_host)
  add_dependencies(frei0r_frames vorlen_frei0r)
endif()
