# Cross build of the module as a Windows DLL with mingw-w64, against the
# system's Direct3D 11 headers and import libraries (d3d11, d3dcompiler).
# Used by scripts/check-windows-build; the DLL cannot run here, it proves that the
# module, its GPU backend and its resources compile and link for Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix thread model: std::mutex and std::thread need it with GCC 12.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# A self-contained DLL: no mingw runtime DLLs beside it in the host's plug-in folder.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The PiPL resource and the export list join the module once its target exists.
set(CMAKE_PROJECT_Vorlen_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/windows-module.cmake)
