# Windows-only parts of the module DLL, added after the top-level CMakeLists has
# made the Vorlen target: the PiPL as a resource (generated from the module's own
# property table by a small native helper, so there is one source of truth) and
# the export list.
find_program(VORLEN_NATIVE_CXX NAMES c++ g++ clang++ REQUIRED)

function(vorlen_add_windows_resources)
  set(gen_dir ${CMAKE_BINARY_DIR}/windows)
  file(MAKE_DIRECTORY ${gen_dir})
  set(helper ${gen_dir}/pipl_rc)
  execute_process(
    COMMAND ${VORLEN_NATIVE_CXX} -std=c++20 -I${CMAKE_SOURCE_DIR}/src -I${CMAKE_SOURCE_DIR}/platform
            ${CMAKE_SOURCE_DIR}/cmake/pipl_rc.cpp ${CMAKE_SOURCE_DIR}/src/entry/pipl.cpp -o ${helper}
    RESULT_VARIABLE built ERROR_VARIABLE build_errors)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "building the PiPL resource helper failed:\n${build_errors}")
  endif()
  execute_process(COMMAND ${helper} OUTPUT_FILE ${gen_dir}/Vorlen_pipl.rc RESULT_VARIABLE ran)
  if(NOT ran EQUAL 0)
    message(FATAL_ERROR "the PiPL resource helper failed")
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_SOURCE_DIR}/src/entry/pipl.cpp ${CMAKE_SOURCE_DIR}/src/entry/identity.h
               ${CMAKE_SOURCE_DIR}/platform/aesdk/PiPL.h ${CMAKE_SOURCE_DIR}/cmake/pipl_rc.cpp)
  target_sources(Vorlen PRIVATE ${gen_dir}/Vorlen_pipl.rc ${CMAKE_SOURCE_DIR}/cmake/Vorlen.def)
  # The host loads effect plug-ins by their .aex name; the front ends look for this name too.
  set_target_properties(Vorlen PROPERTIES SUFFIX .aex)
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vorlen_add_windows_resources)
