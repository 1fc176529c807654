# SPDX-License-Identifier: MIT
# Reads tools/platforms.txt, the one table of the Linux architectures.

# tinytools_platform(ARCH): sets platform_found and, from the row of the
# Debian architecture ARCH, platform_triplet, platform_qemu, platform_musl
# (empty where the table has "-") and platform_libc in the caller's scope.
function(tinytools_platform arch)
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/platforms.txt rows
       REGEX "^${arch}[ \t]")
  set(platform_found NO PARENT_SCOPE)
  if(NOT rows)
    return()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" fields "${rows}")
  list(GET fields 1 triplet)
  list(GET fields 2 qemu)
  list(GET fields 3 musl)
  list(GET fields 4 libc)
  if(musl STREQUAL "-")
    set(musl "")
  endif()
  set(platform_found YES PARENT_SCOPE)
  set(platform_triplet ${triplet} PARENT_SCOPE)
  set(platform_qemu ${qemu} PARENT_SCOPE)
  set(platform_musl ${musl} PARENT_SCOPE)
  set(platform_libc ${libc} PARENT_SCOPE)
endfunction()
