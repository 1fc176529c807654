# SPDX-License-Identifier: MIT
# Run by CPack before it packs (CPACK_PRE_BUILD_SCRIPTS): gives every file
# and folder laid for the package one time, SOURCE_DATE_EPOCH, so that the
# archive is the same bytes on every build. Where it is unset, the time of
# the last commit of the sources, else 0.
#
# This script runs inside cpack, so what it puts in the environment holds
# for the rest of the packing: SOURCE_DATE_EPOCH, which CPack's archive
# writer gives as each entry's time of change, access and creation (a zip
# entry holds all three, and the last two would otherwise be the time of
# packing); and the time zone UTC, since a zip entry also holds its time as
# a local date and time, which would otherwise depend on the machine's zone.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(
    COMMAND git -C ${CMAKE_CURRENT_LIST_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE epoch
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed
    ERROR_QUIET)
  if(failed OR epoch STREQUAL "")
    set(epoch 0)
  endif()
endif()
execute_process(
  COMMAND find ${CPACK_TEMPORARY_DIRECTORY} -exec touch -h -d @${epoch} {} +
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not set the times of the files to ${epoch}")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
set(ENV{TZ} UTC0)
