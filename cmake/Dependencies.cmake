# Every dependency is a Debian package installed by scripts/setup (on Windows
# a vcpkg port of vcpkg.json, see the README).
if(WIN32 AND DEFINED VCPKG_INSTALLED_DIR AND DEFINED VCPKG_TARGET_TRIPLET)
  # The libraries below that are found through pkg-config, from vcpkg's tree.
  set(ENV{PKG_CONFIG_PATH} "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/lib/pkgconfig")
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET GLOBAL libutf8proc)
# nats.c through pkg-config: its CMake package file is broken on Debian 12.
pkg_check_modules(NATS REQUIRED IMPORTED_TARGET GLOBAL libnats)
# Zip archives built in memory (the console's support bundle), linked as
# ${VARLO_LIBZIP}: vcpkg's CMake package on Windows (it brings zlib along for
# the static build), pkg-config elsewhere, since Debian's package file names
# tool programs that the library's package does not ship.
if(WIN32)
  find_package(libzip 1.7 CONFIG REQUIRED)
  set(VARLO_LIBZIP libzip::zip)
else()
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip>=1.7)
  set(VARLO_LIBZIP PkgConfig::LIBZIP)
endif()
if(VARLO_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(VARLO_BENCH)
  find_package(benchmark REQUIRED)
endif()
# UI toolkit: Boost.Beast/Asio header-only (compiled once, see src/ui/server) and gumbo.
find_package(Boost 1.74 REQUIRED)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET GLOBAL gumbo)
