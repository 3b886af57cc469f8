# Every dependency is a Debian package (scripts/install-deps lists them).
find_package(Threads REQUIRED)
if(WIN32)
  # The Windows program links what scripts/build-windows cross-builds from
  # Debian's source packages into KP_WINDOWS_PREFIX, and zlib from MinGW.
  # Digests and random bytes come from the system (BCrypt), the MIME type
  # from the archive's signature: no OpenSSL and no libmagic. Static archives
  # only: the MinGW sysroot holds import libraries beside them (zlib's).
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  set(CMAKE_FIND_LIBRARY_PREFIXES lib)
  find_package(ZLIB REQUIRED)
  find_package(yaml-cpp REQUIRED)
  find_package(CURL REQUIRED CONFIG)
  # libdeflate and the header-only libraries under the names the Linux
  # build knows them by.
  find_path(KP_LIBDEFLATE_INCLUDE_DIR libdeflate.h REQUIRED)
  find_library(KP_LIBDEFLATE_LIBRARY deflate REQUIRED)
  add_library(PkgConfig::LIBDEFLATE STATIC IMPORTED)
  set_target_properties(PkgConfig::LIBDEFLATE PROPERTIES
    IMPORTED_LOCATION ${KP_LIBDEFLATE_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${KP_LIBDEFLATE_INCLUDE_DIR})
  find_path(KP_JSON_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${KP_JSON_INCLUDE_DIR})
  find_path(KP_TOMLPP_INCLUDE_DIR toml++/toml.h REQUIRED)
  add_library(PkgConfig::TOMLPP INTERFACE IMPORTED)
  target_include_directories(PkgConfig::TOMLPP INTERFACE ${KP_TOMLPP_INCLUDE_DIR})
  find_path(KP_HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
  add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
  target_include_directories(PkgConfig::HTTPLIB INTERFACE ${KP_HTTPLIB_INCLUDE_DIR})
  target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32)
  if(KP_BUILD_TESTS)
    find_package(GTest REQUIRED CONFIG)
  endif()
  return()
endif()

find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(yaml-cpp REQUIRED)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(ZLIB REQUIRED)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(LIBMAGIC IMPORTED_TARGET libmagic)
if(NOT LIBMAGIC_FOUND)
  find_library(LIBMAGIC_LIBRARY magic REQUIRED)
  add_library(PkgConfig::LIBMAGIC UNKNOWN IMPORTED)
  set_target_properties(PkgConfig::LIBMAGIC PROPERTIES IMPORTED_LOCATION ${LIBMAGIC_LIBRARY})
endif()
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
if(KP_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
