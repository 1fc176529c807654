// SPDX-License-Identifier: MIT
// Reads and writes through a standard handle of any kind, opened for
// overlapped I/O or not, and the wait of a program that has nothing to do
// until a pipe has bytes or room.
//
// A handle opened with FILE_FLAG_OVERLAPPED (a launcher may hand one over)
// takes a read or a write only with an OVERLAPPED structure; without one,
// ReadFile and WriteFile fail with ERROR_INVALID_PARAMETER. So every read
// and write here goes through one, and is waited on: on a handle opened
// without the flag, the call simply completes before it returns. Such a
// handle keeps no file pointer of its own for the caller, so a file is read
// and written at an explicit offset, which the caller keeps.
#pragma once

#include <windows.h>

// The event that a read or a write is waited on with, made at its first
// use and kept until the process ends. Static storage of this file alone,
// as the programs have one thread and one source file: a wait on the
// handle itself would also wake for I/O that the process that handed the
// handle over does on it.
static HANDLE handle_io_event = nullptr;

// A read or a write on `h` of `n` bytes at `offset` (a pipe or a device
// ignores the offset), with `done` set to the bytes that went. False on a
// failure, GetLastError telling which; a message read in part
// (ERROR_MORE_DATA) is a failure here that the caller may accept.
template <class Call>
bool handle_io(HANDLE h, long long offset, DWORD &done, Call call) {
  if (handle_io_event == nullptr)
    handle_io_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset);
  o.OffsetHigh =
      static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
  o.hEvent = handle_io_event;
  done = 0;
  if (!call(&o)) {
    const DWORD e = GetLastError();
    if (e != ERROR_IO_PENDING && e != ERROR_MORE_DATA)
      return false;
  }
  return GetOverlappedResult(h, &o, &done, TRUE) != 0;
}

inline bool read_at(HANDLE h, long long offset, char *p, DWORD n, DWORD &got) {
  return handle_io(h, offset, got, [&](OVERLAPPED *o) {
    return ReadFile(h, p, n, nullptr, o) != 0;
  });
}

inline bool write_at(HANDLE h, long long offset, const char *p, DWORD n,
                     DWORD &done) {
  return handle_io(h, offset, done, [&](OVERLAPPED *o) {
    return WriteFile(h, p, n, nullptr, o) != 0;
  });
}

// The file pointer of `h`, or -1 on a failure.
inline long long file_pointer(HANDLE h) {
  LARGE_INTEGER zero{}, at{};
  return SetFilePointerEx(h, zero, &at, FILE_CURRENT) ? at.QuadPart : -1;
}

inline bool set_file_pointer(HANDLE h, long long offset) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  return SetFilePointerEx(h, to, nullptr, FILE_BEGIN) != 0;
}

// The wait between two looks at a pipe that has no bytes, or no room, yet:
// the time slice given up once, then sleeps of 1 ms growing by 1 ms to
// `longest_pause_ms`. No core is kept busy, and the program goes on within
// a few ms of the pipe's change (Windows may round a sleep up to its timer
// tick, about 16 ms by default).
class pipe_wait {
public:
  static constexpr DWORD longest_pause_ms = 4;

  void step() {
    Sleep(pause_ms_); // Sleep(0) gives up the rest of the time slice
    if (pause_ms_ < longest_pause_ms)
      pause_ms_++;
  }

private:
  DWORD pause_ms_ = 0;
};
