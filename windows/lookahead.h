// SPDX-License-Identifier: MIT
// Standard input on Windows, read ahead without taking.
//
// The same interface as on other systems: a reader looks at the next byte
// with `peek` and takes it with `take`; `settle` leaves every byte not taken
// in the input for the next reader, as far as the kind of input allows:
//
//   file     a disk file: read in blocks, then the file pointer put back
//            right after the last byte taken (SetFilePointerEx);
//   pipe     looked at with PeekNamedPipe, which leaves the bytes in the
//            pipe; only the bytes taken are then read. While the pipe is
//            empty and its writer still there, the program gives up its
//            time slice once, then sleeps between looks, 1 ms at first and
//            up to 4 ms: a wait costs no core, and the answer comes within
//            a few ms of the divisor's end (a Windows timer may round a
//            sleep up to its tick, about 16 ms by default).
//            A pipe that cannot be looked at (PeekNamedPipe fails, as it
//            does for a socket, or under wine for a pipe of the host
//            system) is not read at all: a read error, with nothing taken;
//   console  read one character at a time with ReadConsoleW: the console
//            hands over a line when Enter is pressed, and the characters
//            after the one that ends the reading stay in its buffer.
//            Ctrl+Z ends the input; a character outside ASCII reads as a
//            byte that is no part of a number;
//   device   another character device (NUL, a serial port): the end of the
//            input, since it can be neither looked at nor put back;
//   none     no standard input handle, or one that is not valid: a read
//            error.
#pragma once

#include <windows.h>

// The bytes looked at: static storage rather than the stack, so that a small
// stack is enough, and of this file alone, which is part of a program's one
// source file (a variable shared between files would take room in the
// .exe).
static char lookahead_storage[65536];

class lookahead {
public:
  lookahead() : in_(GetStdHandle(STD_INPUT_HANDLE)) {
    if (in_ == nullptr || in_ == INVALID_HANDLE_VALUE) {
      stop(ERROR_INVALID_HANDLE);
      return;
    }
    DWORD mode = 0;
    switch (GetFileType(in_)) {
    case FILE_TYPE_DISK:
      kind_ = kind::file;
      break;
    case FILE_TYPE_PIPE:
      kind_ = kind::pipe;
      break;
    case FILE_TYPE_CHAR:
      if (GetConsoleMode(in_, &mode))
        kind_ = kind::console;
      else
        ended_ = true;
      break;
    default: // FILE_TYPE_UNKNOWN: a failure, or a handle of no known kind
      stop(GetLastError() != NO_ERROR ? GetLastError() : ERROR_NOT_SUPPORTED);
      break;
    }
  }
  lookahead(const lookahead &) = delete;
  lookahead &operator=(const lookahead &) = delete;

  // The next byte (0 to 255), or -1 at the end of the input or after a
  // failure (then `error` is set).
  int peek() {
    if (pos_ == len_ && !next())
      return -1;
    return static_cast<unsigned char>(buf_[pos_]);
  }
  // Takes the byte that `peek` returned.
  void take() { pos_++; }

  // Leaves the bytes not taken for the next reader and ends the reading.
  // False on a failure, now or before.
  bool settle() {
    if (error == 0 && !drop(pos_, len_))
      stop(last_error());
    len_ = pos_ = 0;
    ended_ = true;
    return error == 0;
  }

  unsigned long error = 0; // the Windows error that stopped reading, else 0

private:
  enum class kind { file, pipe, console, none };
  HANDLE in_;
  kind kind_ = kind::none;
  bool ended_ = false;       // no more looks: the input has ended, or a failure
  size_t len_ = 0, pos_ = 0; // bytes in buf_ looked at, and taken of them

  char *const buf_ = lookahead_storage;

  // Reading stops for good, with `e` the failure or 0 at the end. The first
  // failure is the one kept.
  void stop(unsigned long e) {
    if (error == 0)
      error = e;
    ended_ = true;
  }

  static unsigned long last_error() {
    const DWORD e = GetLastError();
    return e != NO_ERROR ? e : ERROR_READ_FAULT;
  }

  // Drops the bytes in view, all of them taken, and looks at what follows.
  bool next() {
    if (ended_)
      return false;
    if (!drop(len_, len_)) {
      stop(last_error());
      return false;
    }
    len_ = pos_ = 0;
    DWORD n = 0;
    if (!look(n)) {
      stop(last_error());
      return false;
    }
    if (n == 0) {
      ended_ = true;
      return false;
    }
    len_ = n;
    return true;
  }

  // Looks at what follows: `n` bytes, 0 at the end. False on a failure.
  bool look(DWORD &n) {
    switch (kind_) {
    case kind::file:
      return ReadFile(in_, buf_, sizeof lookahead_storage, &n, nullptr) != 0;
    case kind::pipe:
      return look_pipe(n);
    case kind::console:
      return look_console(n);
    case kind::none:
      break;
    }
    n = 0;
    return true;
  }

  bool look_pipe(DWORD &n) {
    for (DWORD pause = 0;; pause = pause < 4 ? pause + 1 : 4) {
      DWORD waiting = 0;
      if (!PeekNamedPipe(in_, buf_, sizeof lookahead_storage, &n, &waiting,
                         nullptr)) {
        n = 0;
        // The writer has gone and the pipe is empty: the end.
        return GetLastError() == ERROR_BROKEN_PIPE;
      }
      if (n > 0)
        return true;
      Sleep(pause);
    }
  }

  bool look_console(DWORD &n) {
    wchar_t c = 0;
    if (!ReadConsoleW(in_, &c, 1, &n, nullptr))
      return false;
    if (n == 1 && c == 0x1A) // Ctrl+Z
      n = 0;
    buf_[0] = static_cast<char>(c < 0x80 ? c : 0x80);
    return true;
  }

  // Takes the first `taken` of the `looked` bytes and leaves the rest.
  // False on a failure (GetLastError tells which).
  bool drop(size_t taken, size_t looked) {
    switch (kind_) {
    case kind::file: {
      LARGE_INTEGER back;
      back.QuadPart = -static_cast<LONGLONG>(looked - taken);
      return taken == looked ||
             SetFilePointerEx(in_, back, nullptr, FILE_CURRENT) != 0;
    }
    case kind::pipe:
      return read_exactly(taken);
    case kind::console:
    case kind::none:
      break;
    }
    return true;
  }

  // Reads the first `n` bytes of the pipe, known to be waiting. A message
  // read in part (ERROR_MORE_DATA) keeps the rest of it in the pipe.
  bool read_exactly(size_t n) {
    for (char *to = buf_; n > 0;) {
      DWORD got = 0;
      if (!ReadFile(in_, to, static_cast<DWORD>(n), &got, nullptr) &&
          GetLastError() != ERROR_MORE_DATA)
        return false;
      if (got == 0) {
        // The bytes looked at are gone: someone else took them.
        SetLastError(ERROR_READ_FAULT);
        return false;
      }
      to += got;
      n -= got;
    }
    return true;
  }
};
