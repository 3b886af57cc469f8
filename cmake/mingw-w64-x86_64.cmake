# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 compilers (the
# posix thread model, which std::thread needs), linking everything
# statically: the program is one file that imports only system DLLs.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DKP_WINDOWS_PREFIX=<prefix of the cross-built libraries>
#
# scripts/build-windows builds that prefix and passes it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_kp_host x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_kp_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_kp_host}-g++-posix)
set(CMAKE_RC_COMPILER ${_kp_host}-windres)
set(CMAKE_AR ${_kp_host}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_kp_host}-ranlib CACHE FILEPATH "")

# Libraries come from the MinGW sysroot and the prefix of cross-built ones,
# programs from the build machine.
set(KP_WINDOWS_PREFIX "" CACHE PATH "Prefix of the libraries cross-built for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KP_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${_kp_host})
if(KP_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KP_WINDOWS_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${KP_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's own runtime (libstdc++, libgcc, winpthread) linked in too;
# cmake/Dependencies.cmake takes the static archives of the libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
