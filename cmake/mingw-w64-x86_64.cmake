# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread model, which
# std::thread and std::mutex need). MERIDAN_WIN_PREFIX names the folder that scripts/windows-deps
# filled with Qt and the libraries; nothing of the Linux system is searched for them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)
set(CMAKE_AR ${MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

if(NOT MERIDAN_WIN_PREFIX)
  if(DEFINED ENV{MERIDAN_WIN_PREFIX})
    set(MERIDAN_WIN_PREFIX $ENV{MERIDAN_WIN_PREFIX})
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(MERIDAN_WIN_PREFIX $ENV{XDG_CACHE_HOME}/meridan-win)
  else()
    set(MERIDAN_WIN_PREFIX $ENV{HOME}/.cache/meridan-win)
  endif()
endif()
# try_compile projects get a fresh cache; hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MERIDAN_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${MERIDAN_WIN_PREFIX} /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the prefix's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} ${MERIDAN_WIN_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
