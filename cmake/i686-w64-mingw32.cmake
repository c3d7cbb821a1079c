# 32-bit Windows with Debian's mingw-w64 cross compiler, in its posix thread
# variant: GoogleTest needs std::mutex, which the win32 variant of GCC 12 lacks.
# Programs and tests run under Wine (see CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VELQO_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VELQO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELQO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELQO_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${VELQO_MINGW_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${VELQO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
