# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix thread
# model, for std::thread and std::mutex), runtime linked in statically so the
# programs need no DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BRICOLA_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${BRICOLA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRICOLA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BRICOLA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BRICOLA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine on the build machine.
find_program(BRICOLA_WINE wine)
if(BRICOLA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRICOLA_WINE})
endif()
