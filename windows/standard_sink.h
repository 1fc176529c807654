// SPDX-License-Identifier: MIT
// Where the programs' output goes on Windows (output.h): a standard handle.
//
// A file or a pipe gets the bytes as they are, with WriteFile: no line ends
// are changed and nothing is buffered beyond the program's own buffer. A
// console (GetConsoleMode succeeds on it) gets the text with WriteConsoleW,
// the UTF-8 turned into UTF-16, so that a person sees the characters rather
// than bytes read in the console's code page. Every write is checked.
//
// A pipe in non-blocking mode (PIPE_NOWAIT) takes nothing while it is full:
// the write succeeds with 0 bytes written, which means "try again later".
// The program then waits, as on other systems for a non-blocking output,
// and offers a smaller piece each time nothing goes (down to 1 byte): wine
// takes a write on such a pipe whole or not at all, where Windows takes
// what fits. Any other handle that takes nothing fails: a disk file as a
// full disk, a device as one that cannot be written. Windows has no
// SIGPIPE: a pipe whose reader has gone fails the write (ERROR_NO_DATA or
// ERROR_BROKEN_PIPE), and the program reports it.
//
// Files and pipes are written through handle_io.h, so a handle opened for
// overlapped I/O is written as any other; a file at its file pointer, which
// is then put after the bytes written (at the end of a file that the handle
// may only append to).
#pragma once

#include <stddef.h>
#include <windows.h>

#include "error_text.h"
#include "handle_io.h"
#include "output.h"
#include "utf8_units.h"

class handle_sink {
public:
  using error_code = unsigned long; // a Windows error code

  explicit handle_sink(DWORD which) : handle_(GetStdHandle(which)) {
    DWORD mode = 0;
    if (!valid())
      return;
    console_ = GetConsoleMode(handle_, &mode) != 0;
    type_ = GetFileType(handle_);
  }

  // One copy of the write rather than one at each place the buffer is
  // flushed: the programs stay small.
  [[gnu::noinline]] size_t write(const char *p, size_t n, error_code &error) {
    if (!valid()) {
      error = ERROR_INVALID_HANDLE;
      return 0;
    }
    if (console_) {
      DWORD done = 0;
      if (write_console(p, part(n, largest_write), done))
        return done;
      error = last_error();
      return 0;
    }
    for (pipe_wait wait;;) {
      const DWORD offered = part(n, piece_);
      DWORD done = 0;
      if (!write_handle(p, offered, done)) {
        error = last_error();
        return 0;
      }
      if (done > 0) {
        piece_ = largest_write;
        return done;
      }
      if (type_ != FILE_TYPE_PIPE) {
        error = type_ == FILE_TYPE_DISK ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
        return 0;
      }
      // A full pipe in non-blocking mode.
      if (offered > 1)
        piece_ = offered / 2;
      else
        wait.step();
    }
  }

  // A standard handle belongs to the process that handed it over, which
  // may use it after this program: it is not closed. Bytes of a character
  // cut off at the end are shown as U+FFFD.
  error_code close() {
    if (!console_ || !units_.pending())
      return 0;
    wchar_t replacement = replacement_character;
    DWORD done = 0;
    return WriteConsoleW(handle_, &replacement, 1, &done, nullptr)
               ? 0
               : last_error();
  }

  static const char *reason(error_code error) {
    static char room[windows_error_reason_size];
    return windows_error_reason(error, room);
  }

  static handle_sink standard_output() {
    return handle_sink(STD_OUTPUT_HANDLE);
  }
  static handle_sink standard_error() { return handle_sink(STD_ERROR_HANDLE); }

private:
  // The most one write is given: far below what a DWORD counts.
  static constexpr DWORD largest_write = 0x40000000;
  // The UTF-16 units shown on a console by one write.
  static constexpr size_t console_units = 1024;

  HANDLE handle_;
  bool console_ = false;
  DWORD type_ = FILE_TYPE_UNKNOWN;
  DWORD piece_ = largest_write; // the most the next write is given
  utf8_units units_;            // the bytes of a character not yet complete

  bool valid() const {
    return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
  }

  static DWORD part(size_t n, DWORD most) {
    return n < most ? static_cast<DWORD>(n) : most;
  }

  // Writes to a file at its pointer, and puts the pointer after the bytes
  // written; to anything else as it comes. A handle that may only append
  // (FILE_APPEND_DATA without FILE_WRITE_DATA) writes at the end of the
  // file whatever the offset; the file has then grown by the bytes written
  // from where it ended, not from the pointer, and the pointer goes to its
  // new end, as O_APPEND leaves it on POSIX.
  bool write_handle(const char *p, DWORD n, DWORD &done) {
    if (type_ != FILE_TYPE_DISK)
      return write_at(handle_, 0, p, n, done);
    const long long at = file_pointer(handle_);
    LARGE_INTEGER before{}, after{};
    if (at < 0 || !GetFileSizeEx(handle_, &before) ||
        !write_at(handle_, at, p, n, done) || !GetFileSizeEx(handle_, &after))
      return false;
    const bool appended =
        at != before.QuadPart && after.QuadPart == before.QuadPart + done;
    return set_file_pointer(handle_, appended ? after.QuadPart : at + done);
  }

  static error_code last_error() {
    const DWORD e = GetLastError();
    return e != 0 ? e : ERROR_WRITE_FAULT;
  }

  // Shows the characters of `n` bytes of UTF-8 (a character cut off at the
  // end is kept for the next call), and sets `done` to the bytes taken.
  bool write_console(const char *p, DWORD n, DWORD &done) {
    wchar_t text[console_units];
    const size_t taken = units_.convert(p, n, text, sizeof text / sizeof *text);
    const wchar_t *q = text;
    for (size_t left = units_.count(); left > 0;) {
      DWORD shown = 0;
      if (!WriteConsoleW(handle_, q, static_cast<DWORD>(left), &shown, nullptr))
        return false;
      if (shown == 0) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
      }
      q += shown;
      left -= shown;
    }
    done = static_cast<DWORD>(taken);
    return true;
  }
};

// The sink of the programs' output, and their output over it (output.h).
using standard_sink = handle_sink;
using output = basic_output<handle_sink>;
template <size_t Size> using output_into = basic_output_into<handle_sink, Size>;
