# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The C and C++ runtimes of the compiler are linked in, so the executables need no DLL beside
# them, on Windows or under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRISEL_MINGW_PREFIX x86_64-w64-mingw32)
# The posix flavour of the compilers: its C++ library has std::thread, which the converter's
# walk uses (the win32 flavour lacks it); winpthreads is linked in statically like the rest.
set(CMAKE_C_COMPILER ${BRISEL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRISEL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BRISEL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BRISEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
