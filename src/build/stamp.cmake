# Runs at every build (cmake -P): writes the identity texts into a source file,
# touching it only when a value changed so that nothing relinks needlessly.
#
# Version: the newest release tag reachable from HEAD, a hyphen and the first
# seven hex digits of the revision; outside a Git checkout a fixed fallback.
set(KP_PRODUCT_NAME "Kelto Packager")
set(KP_COPYRIGHT_OWNER "Zendrel")
# The first year stays; the last is the year of the build.
set(KP_COPYRIGHT_FIRST_YEAR 2025)

set(KP_VERSION "v0.0.0-0000000")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM)
  execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-parse --short=7 HEAD
                  OUTPUT_VARIABLE _revision RESULT_VARIABLE _rev_status
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_rev_status EQUAL 0 AND _revision)
    execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} describe --tags --abbrev=0
                            --match "v[0-9]*.[0-9]*"
                    OUTPUT_VARIABLE _tag RESULT_VARIABLE _tag_status
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT _tag_status EQUAL 0 OR NOT _tag MATCHES "^v[0-9]+(\\.[0-9]+)+$")
      set(_tag "v0.0.0")
    endif()
    set(KP_VERSION "${_tag}-${_revision}")
  endif()
endif()

cmake_host_system_information(RESULT KP_HOST QUERY HOSTNAME)

# Weekday, month, day and comma, year, hours:minutes, zone and offset; the
# year once more on its own, from the same reading of the clock.
find_program(DATE_PROGRAM date)
if(DATE_PROGRAM)
  execute_process(COMMAND ${DATE_PROGRAM} "+%Y|%a %b %-d, %Y %H:%M %Z %z"
                  OUTPUT_VARIABLE _now OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_now MATCHES "^([0-9][0-9][0-9][0-9])[|](.+)$")
    set(KP_BUILD_YEAR ${CMAKE_MATCH_1})
    set(KP_DATE ${CMAKE_MATCH_2})
  endif()
endif()
if(NOT KP_DATE)
  string(TIMESTAMP KP_BUILD_YEAR "%Y" UTC)
  string(TIMESTAMP KP_DATE "%a %b %d, %Y %H:%M UTC +0000" UTC)
endif()
set(KP_COPYRIGHT_YEARS "${KP_COPYRIGHT_FIRST_YEAR} - ${KP_BUILD_YEAR}")

configure_file(${INPUT} ${OUTPUT} @ONLY)

# The Windows version resource: the release's numbers (four, as the
# resource holds them) and the identity texts.
if(RC_INPUT AND RC_OUTPUT)
  string(REGEX MATCH "^v([0-9.]+)" _numbers "${KP_VERSION}")
  string(REPLACE "." ";" _parts "${CMAKE_MATCH_1}")
  set(KP_VERSION_NUMBERS "")
  foreach(_index RANGE 3)
    list(LENGTH _parts _count)
    if(_index LESS _count)
      list(GET _parts ${_index} _part)
    else()
      set(_part 0)
    endif()
    list(APPEND KP_VERSION_NUMBERS ${_part})
  endforeach()
  string(REPLACE ";" "," KP_VERSION_NUMBERS "${KP_VERSION_NUMBERS}")
  configure_file(${RC_INPUT} ${RC_OUTPUT} @ONLY)
endif()
