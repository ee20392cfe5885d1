# Cross build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu; the
# programs run here under qemu-user (Debian's qemu-user) with the cross
# sysroot that the compiler packages install.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

find_program(DQ_AARCH64_CC NAMES aarch64-linux-gnu-gcc REQUIRED)
find_program(DQ_AARCH64_CXX NAMES aarch64-linux-gnu-g++ REQUIRED)
set(CMAKE_C_COMPILER "${DQ_AARCH64_CC}")
set(CMAKE_CXX_COMPILER "${DQ_AARCH64_CXX}")

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(DQ_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(DQ_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${DQ_QEMU_AARCH64};-L;/usr/aarch64-linux-gnu")
endif()
