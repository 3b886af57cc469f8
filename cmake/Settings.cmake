# Compiler settings shared by every target of ours, as INTERFACE targets so
# that third-party code never sees them.
add_library(kp_settings INTERFACE)
target_compile_features(kp_settings INTERFACE cxx_std_20)
target_include_directories(kp_settings INTERFACE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(kp_settings INTERFACE
  $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>
  _FILE_OFFSET_BITS=64)
if(WIN32)
  # Windows 10 APIs, and a <windows.h> that defines no min/max macros.
  target_compile_definitions(kp_settings INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX
    _WIN32_WINNT=0x0A00)
endif()

add_library(kp_warnings INTERFACE)
if(MSVC)
  target_compile_options(kp_warnings INTERFACE /W4 /permissive- /utf-8
    $<$<BOOL:${KP_WERROR}>:/WX>)
else()
  target_compile_options(kp_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wnull-dereference $<$<CXX_COMPILER_ID:GNU>:-Wlogical-op>
    $<$<BOOL:${KP_WERROR}>:-Werror>)
endif()

set(_kp_sanitizers "")
if(KP_ASAN)
  list(APPEND _kp_sanitizers address)
endif()
if(KP_UBSAN)
  list(APPEND _kp_sanitizers undefined)
endif()
if(KP_TSAN)
  list(APPEND _kp_sanitizers thread)
endif()
if(_kp_sanitizers)
  list(JOIN _kp_sanitizers "," _kp_sanitize_list)
  add_compile_options(-fsanitize=${_kp_sanitize_list} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_kp_sanitize_list})
endif()

# Fuzzing (clang only): every library is instrumented for libFuzzer's
# coverage and built with AddressSanitizer and UndefinedBehaviorSanitizer;
# the fuzz targets under fuzz/ link libFuzzer's driver.
if(KP_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# kp_add_package(NAME SOURCES... [DEPS ...]) declares the static library of one
# package folder under src/ and records it so that the test binary links it.
function(kp_add_package name)
  cmake_parse_arguments(PKG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(kp_${name} STATIC ${PKG_SOURCES})
  target_link_libraries(kp_${name} PUBLIC kp_settings ${PKG_DEPS}
                        PRIVATE kp_warnings ${PKG_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY KP_PACKAGES kp_${name})
endfunction()
