# Cross build for Windows with mingw-w64: the module DLL against the system's Direct3D 11 headers and
# import libraries (d3d11, d3dcompiler), and the reference host, the OpenFX bundle and the frei0r
# plug-in, which scripts/check-windows-frames runs under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix thread model: std::mutex and std::thread need it with GCC 12.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Self-contained DLLs and programs: no mingw runtime DLLs beside them in a host's plug-in folder.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The PiPL resource and the export list join the module once its target exists.
set(CMAKE_PROJECT_Vorlen_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/windows-module.cmake)

# pkg-config reads the Windows libraries' files only: without this it "finds" the Linux cairo and
# fontconfig, whose headers and libraries cannot build a Windows program.
set(ENV{PKG_CONFIG_LIBDIR} /usr/x86_64-w64-mingw32/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
