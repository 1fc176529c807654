// SPDX-License-Identifier: MIT
// Standard input on Windows, for the shared look-ahead (lookahead.h): each
// kind of input has a look and a drop of its own.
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
//            while the pipe is empty; in non-blocking mode (PIPE_NOWAIT) it
//            fails with ERROR_NO_DATA at once instead, and the program
//            waits between looks as for a byte pipe.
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

#include <stddef.h>

#include "handle_io.h"
#include "input_kind.h"
#include "lookahead.h"

// A failure of a look or a drop that Windows gave no code for.
inline void set_read_fault() {
  SetLastError(ERROR_READ_FAULT);
}

class look_file final : public input_kind {
public:
  // Starts at the file pointer of `in`. False on a failure.
  bool open(HANDLE in) {
    in_ = in;
    offset_ = file_pointer(in);
    return offset_ >= 0;
  }

  ptrdiff_t look(char *&view, size_t size) override {
    DWORD n = 0;
    if (read_at(in_, offset_, view, static_cast<DWORD>(size), n))
      return n;
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }

  // The file pointer goes right after the bytes taken.
  bool drop(char *, size_t taken, size_t) override {
    offset_ += static_cast<long long>(taken);
    return set_file_pointer(in_, offset_);
  }

private:
  HANDLE in_ = nullptr;
  long long offset_ = 0; // where the bytes in view begin
};

class look_pipe final : public input_kind {
public:
  void open(HANDLE in) {
    in_ = in;
    DWORD mode = 0;
    messages_ = GetNamedPipeHandleStateW(in, &mode, nullptr, nullptr, nullptr,
                                         nullptr, 0) &&
                (mode & PIPE_READMODE_MESSAGE) != 0;
  }

  ptrdiff_t look(char *&view, size_t size) override {
    for (pipe_wait wait;; wait.step()) {
      DWORD n = 0;
      if (!PeekNamedPipe(in_, view, static_cast<DWORD>(size), &n, nullptr,
                         nullptr)) {
        // A message larger than the buffer: its first bytes are in view.
        if (GetLastError() == ERROR_MORE_DATA && n > 0)
          return n;
        // The writer has gone and the pipe is empty: the end.
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
      }
      if (n > 0)
        return n;
      if (messages_) {
        if (read_at(in_, 0, view, 0, n))
          return 0; // an empty message, taken: the end
        // A longer message waits (ERROR_MORE_DATA), or a pipe in
        // non-blocking mode is empty (ERROR_NO_DATA): look again.
        const DWORD e = GetLastError();
        if (e != ERROR_MORE_DATA && e != ERROR_NO_DATA)
          return e == ERROR_BROKEN_PIPE ? 0 : -1;
      }
    }
  }

  // Reads the first `taken` bytes, known to be waiting, into `view`. A
  // message read in part (ERROR_MORE_DATA) keeps the rest of it in the pipe.
  bool drop(char *view, size_t taken, size_t) override {
    for (char *to = view; taken > 0;) {
      DWORD got = 0;
      if (!read_at(in_, 0, to, static_cast<DWORD>(taken), got) &&
          GetLastError() != ERROR_MORE_DATA)
        return false;
      if (got == 0) {
        // The bytes looked at are gone: someone else took them.
        set_read_fault();
        return false;
      }
      to += got;
      taken -= got;
    }
    return true;
  }

private:
  HANDLE in_ = nullptr;
  bool messages_ = false; // in message read mode
};

class look_console final : public input_kind {
public:
  void open(HANDLE in) { in_ = in; }

  ptrdiff_t look(char *&view, size_t) override {
    wchar_t c = 0;
    DWORD n = 0;
    if (!ReadConsoleW(in_, &c, 1, &n, nullptr))
      return -1;
    if (n == 1 && c == end_of_text)
      return 0;
    view[0] = static_cast<char>(c < not_ascii ? c : not_ascii);
    return n;
  }

private:
  // Ctrl+Z, which ends the input of a console.
  static constexpr wchar_t end_of_text = 0x1A;
  // The first character beyond ASCII, which reads as a byte that is no part
  // of a number: so does every character beyond ASCII.
  static constexpr wchar_t not_ascii = 0x80;

  HANDLE in_ = nullptr;
};

// The buffer looked into: static storage rather than the stack, so that a
// small stack is enough, and of this file alone, which is part of a
// program's one source file (a variable shared between files, as a static
// member is, would take room in the .exe). One reader of standard input
// uses it at a time.
static char lookahead_storage[lookahead_size];

class stdin_source {
public:
  using error_code = unsigned long; // a Windows error code

  static char *storage() { return lookahead_storage; }

  // The kind of standard input, ready to be looked at; nullptr, with
  // `error` set, where it cannot be.
  input_kind *open(error_code &error) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) {
      error = ERROR_INVALID_HANDLE;
      return nullptr;
    }
    DWORD mode = 0;
    switch (GetFileType(in)) {
    case FILE_TYPE_DISK:
      if (file_.open(in))
        return &file_;
      error = last_error();
      return nullptr;
    case FILE_TYPE_PIPE:
      pipe_.open(in);
      return &pipe_;
    case FILE_TYPE_CHAR:
      if (!GetConsoleMode(in, &mode))
        return &device_;
      console_.open(in);
      return &console_;
    default: // FILE_TYPE_UNKNOWN: a failure, or a handle of no known kind
      error = GetLastError() != NO_ERROR ? GetLastError() : ERROR_NOT_SUPPORTED;
      return nullptr;
    }
  }

  static error_code last_error() {
    const DWORD e = GetLastError();
    return e != NO_ERROR ? e : ERROR_READ_FAULT;
  }

private:
  look_file file_;
  look_pipe pipe_;
  look_console console_;
  no_input device_;
};

// Standard input, read ahead through the shared loop (lookahead.h).
using stdin_lookahead = lookahead<stdin_source>;
