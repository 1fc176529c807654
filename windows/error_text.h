// SPDX-License-Identifier: MIT
// Fixed English texts for the Windows error codes that reading standard
// input or writing an output can end with.
//
// The system's own texts follow the user's language, and a test or a
// script that reads the programs' messages needs the same words everywhere;
// so the texts are the programs' own, and a code without one is written as
// "error N". A pure function, like the splitter: no Windows calls.
#pragma once

#include <stddef.h>
#include <string.h>

#include "decimal.h"

// The text for `code`, or nullptr where there is none.
inline const char *windows_error_text(unsigned long code) {
  switch (code) {
  case 1: // ERROR_INVALID_FUNCTION
    return "not a function of this handle";
  case 5: // ERROR_ACCESS_DENIED
    return "access denied";
  case 6: // ERROR_INVALID_HANDLE
    return "invalid handle";
  case 8:  // ERROR_NOT_ENOUGH_MEMORY
  case 14: // ERROR_OUTOFMEMORY
    return "not enough memory";
  case 19: // ERROR_WRITE_PROTECT
    return "the medium is write-protected";
  case 21: // ERROR_NOT_READY
    return "the device is not ready";
  case 23: // ERROR_CRC
    return "data error";
  case 29: // ERROR_WRITE_FAULT
    return "the device cannot be written";
  case 30: // ERROR_READ_FAULT
    return "the device cannot be read";
  case 31: // ERROR_GEN_FAILURE
    return "the device does not work";
  case 33: // ERROR_LOCK_VIOLATION
    return "part of the file is locked";
  case 39:  // ERROR_HANDLE_DISK_FULL
  case 112: // ERROR_DISK_FULL
    return "no space left on the disk";
  case 50: // ERROR_NOT_SUPPORTED
    return "not supported";
  case 59: // ERROR_UNEXP_NET_ERR
    return "network error";
  case 64: // ERROR_NETNAME_DELETED
    return "the network name is no longer available";
  case 87: // ERROR_INVALID_PARAMETER
    return "invalid parameter";
  case 109: // ERROR_BROKEN_PIPE
    return "broken pipe";
  case 232: // ERROR_NO_DATA
    return "the pipe is being closed";
  case 233: // ERROR_PIPE_NOT_CONNECTED
    return "no process is on the other end of the pipe";
  case 995: // ERROR_OPERATION_ABORTED
    return "the operation was aborted";
  case 1117: // ERROR_IO_DEVICE
    return "input/output error";
  case 1450: // ERROR_NO_SYSTEM_RESOURCES
    return "not enough system resources";
  default:
    return nullptr;
  }
}

// Room for "error " and any code.
constexpr size_t windows_error_reason_size = 6 + decimal_size + 1;

// The text for `code`, or "error N" written into `room`.
inline const char *
windows_error_reason(unsigned long code,
                     char (&room)[windows_error_reason_size]) {
  if (const char *text = windows_error_text(code))
    return text;
  char *const end = room + sizeof room - 1;
  *end = 0;
  char *p = decimal(static_cast<long long>(code), end) - 6;
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): before the digits
  memcpy(p, "error ", 6);
  return p;
}
