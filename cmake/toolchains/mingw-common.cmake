# Shared part of the MinGW-w64 toolchain files; the including file sets
# DQ_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)

find_program(DQ_MINGW_CC NAMES ${DQ_MINGW_TRIPLE}-gcc-win32 ${DQ_MINGW_TRIPLE}-gcc REQUIRED)
find_program(DQ_MINGW_CXX NAMES ${DQ_MINGW_TRIPLE}-g++-win32 ${DQ_MINGW_TRIPLE}-g++ REQUIRED)
find_program(DQ_MINGW_RC NAMES ${DQ_MINGW_TRIPLE}-windres REQUIRED)
set(CMAKE_C_COMPILER "${DQ_MINGW_CC}")
set(CMAKE_CXX_COMPILER "${DQ_MINGW_CXX}")
set(CMAKE_RC_COMPILER "${DQ_MINGW_RC}")

set(CMAKE_FIND_ROOT_PATH "/usr/${DQ_MINGW_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the Windows programs under Wine, in the project's Wine prefix
# (scripts/wine-run.sh creates it on first use).
get_filename_component(DQ_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../../scripts/wine-run.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "bash;${DQ_WINE_RUN}")
