# Runs at every build (cmake -P): writes the identity texts into a source file,
# touching it only when a value changed so that nothing relinks needlessly.
#
# Version: the newest release tag reachable from HEAD, a hyphen and the first
# seven hex digits of the revision; outside a Git checkout a fixed fallback.
set(KP_PRODUCT_NAME "Kelto Packager")
set(KP_COPYRIGHT_OWNER "Zendrel")
set(KP_COPYRIGHT_YEARS "2025 - 2026")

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

# Weekday, month, day and comma, year, hours:minutes, zone and offset.
find_program(DATE_PROGRAM date)
if(DATE_PROGRAM)
  execute_process(COMMAND ${DATE_PROGRAM} "+%a %b %-d, %Y %H:%M %Z %z"
                  OUTPUT_VARIABLE KP_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT KP_DATE)
  string(TIMESTAMP KP_DATE "%a %b %d, %Y %H:%M UTC +0000" UTC)
endif()

configure_file(${INPUT} ${OUTPUT} @ONLY)
