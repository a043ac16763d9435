# The golden scenes as a library of their own, and golden_frames, which renders them to raw frames
# and compares two builds' frames (scripts/check-windows-frames). Included by the Linux tests and
# by the Windows configuration.
add_library(vorlen_golden_scenes STATIC ${CMAKE_SOURCE_DIR}/tests/golden/golden_scenes.cpp)
target_include_directories(vorlen_golden_scenes PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vorlen_golden_scenes PUBLIC vorlen_host)
add_executable(golden_frames ${CMAKE_SOURCE_DIR}/tests/golden/golden_frames.cpp)
target_link_libraries(golden_frames PRIVATE vorlen_golden_scenes)
add_dependencies(golden_frames Vorlen)
