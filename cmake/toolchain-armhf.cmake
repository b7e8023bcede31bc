# Cross build for Debian armhf (32-bit ARM, hard-float) with Debian's cross
# toolchain and the multiarch armhf packages that `tools/install-deps --arm`
# installs. Test programs run under qemu user emulation with the armhf
# loader and libraries; no binfmt registration is needed.
#
#   cmake -S . -B build-arm -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
#
# JIX_ARM_FLAGS adds target flags to every compile (the ARMv6 check passes
# "-march=armv6 -mfpu=vfp -mfloat-abi=hard").
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(PKG_CONFIG_EXECUTABLE arm-linux-gnueabihf-pkg-config CACHE FILEPATH "pkg-config for armhf")

set(JIX_ARM_FLAGS "" CACHE STRING "Extra target flags for the armhf build")
if(JIX_ARM_FLAGS)
  set(CMAKE_C_FLAGS_INIT "${JIX_ARM_FLAGS}")
  set(CMAKE_CXX_FLAGS_INIT "${JIX_ARM_FLAGS}")
endif()

# libresample1 is not multiarch: its armhf files live in a prefix of their own.
if(DEFINED ENV{JIX_ARMHF_PREFIX})
  set(_jix_armhf_prefix $ENV{JIX_ARMHF_PREFIX})
else()
  set(_jix_armhf_prefix /opt/jixconsole-armhf)
endif()
set(resample_INCLUDE ${_jix_armhf_prefix}/usr/include CACHE PATH "libresample.h for armhf")
set(resample_LIBRARY ${_jix_armhf_prefix}/usr/lib/libresample.so CACHE FILEPATH "libresample for armhf")

# Libraries and headers: the cross toolchain's own directory first, then the
# multiarch directories of the host (…/arm-linux-gnueabihf); host programs
# (ninja, pkg-config) are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# ctest (and gtest_discover_tests, which lists the tests) run every target
# program through qemu-arm. The armhf loader would otherwise fall back to the
# host's /etc/ld.so.cache, whose i386 entries (/lib32) it takes for its own
# when the host has 32-bit x86 libraries installed (libgcc_s, loaded when a
# thread ends, then crashes the program); the search path names the armhf
# directories first.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf
    -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib:/usr/lib/arm-linux-gnueabihf)
