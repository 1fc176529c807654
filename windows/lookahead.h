// SPDX-License-Identifier: MIT
// Standard input on Windows, read ahead without taking.
//
// The same interface as on other systems: a reader looks at the next byte
// with `peek` and takes it with `take`; `settle` leaves every byte not taken
// in the input for the next reader, as far as the kind of input allows:
//
//   file     a disk file: read in blocks at an offset the reader keeps,
//            then the file pointer put right after the last byte taken
//            (SetFilePointerEx);
//   pipe     looked at with PeekNamedPipe, which leaves the bytes in the
//            pipe; only the bytes taken are then read. While the pipe is
//            empty and its writer still there, the program waits between
//            looks (pipe_wait in handle_io.h): a wait costs no core.
//            A pipe in message read mode shows one message at a time, and
//            an empty message shows as no bytes, as an empty pipe does: a
//            read of 0 bytes then tells them apart. It takes an empty
//            message (the end of the input, as an empty message is on
//            other systems), fails with ERROR_MORE_DATA and takes nothing
//            where a longer message waits, and waits, without a core,
//            while the pipe is empty.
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
// Files and pipes are read through handle_io.h, so a handle opened for
// overlapped I/O is read as any other.
#pragma once

#include <windows.h>

#include "handle_io.h"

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
      offset_ = file_pointer(in_);
      if (offset_ < 0)
        stop(last_error());
      break;
    case FILE_TYPE_PIPE:
      kind_ = kind::pipe;
      messages_ = GetNamedPipeHandleStateW(in_, &mode, nullptr, nullptr,
                                           nullptr, nullptr, 0) &&
                  (mode & PIPE_READMODE_MESSAGE) != 0;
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
  bool messages_ = false;    // a pipe in message read mode
  long long offset_ = 0;     // a file: where the bytes in view begin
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
      if (read_at(in_, offset_, buf_, sizeof lookahead_storage, n))
        return true;
      n = 0;
      return GetLastError() == ERROR_HANDLE_EOF;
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
    for (pipe_wait wait;; wait.step()) {
      if (!PeekNamedPipe(in_, buf_, sizeof lookahead_storage, &n, nullptr,
                         nullptr)) {
        // A message larger than the buffer: its first bytes are in view.
        if (GetLastError() == ERROR_MORE_DATA && n > 0)
          return true;
        n = 0;
        // The writer has gone and the pipe is empty: the end.
        return GetLastError() == ERROR_BROKEN_PIPE;
      }
      if (n > 0)
        return true;
      if (messages_) {
        DWORD none = 0;
        if (read_at(in_, 0, buf_, 0, none))
          return true; // an empty message, taken: the end
        if (GetLastError() != ERROR_MORE_DATA)
          return GetLastError() == ERROR_BROKEN_PIPE;
      }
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

  // Takes the first `taken` of the bytes looked at and leaves the rest: a
  // file's pointer is put right after them. False on a failure
  // (GetLastError tells which).
  bool drop(size_t taken, [[maybe_unused]] size_t looked) {
    switch (kind_) {
    case kind::file:
      offset_ += static_cast<long long>(taken);
      return set_file_pointer(in_, offset_);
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
      if (!read_at(in_, 0, to, static_cast<DWORD>(n), got) &&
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
