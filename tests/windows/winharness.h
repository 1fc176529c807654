// SPDX-License-Identifier: MIT
// Starts a Windows program as a real process, with an exact command line and
// chosen standard handles, and collects what it writes and its exit code.
//
// The program runs in a job object that kills it, and anything it started,
// when the job's handle is closed: a run that outlives its time-out is ended
// that way and reported as timed out. Every thread of the harness is waited
// for with a bound.
#pragma once

#include <windows.h>

#include <stddef.h>

#include <string>
#include <string_view>

namespace winharness {

// What the program gets as standard input.
enum class In {
  pipe,    // a pipe holding Options::input, closed once it is all written
  fed,     // a pipe the test writes with Child::feed and ends with close_input
  handle,  // Options::in_handle, e.g. a file positioned at an offset
  nul,     // the NUL device
  invalid, // INVALID_HANDLE_VALUE
  null,    // no handle at all
};

// What the program gets as standard output.
enum class Out {
  pipe,   // a pipe read by the harness (see Options::reader_quits_after)
  closed, // a pipe whose reading end is closed before the program starts
  held,   // a pipe the test holds unread until Child::close_output
};

struct Options {
  In in = In::pipe;
  std::string input;          // In::pipe
  HANDLE in_handle = nullptr; // In::handle; the harness passes a duplicate
  Out out = Out::pipe;
  // Out::pipe: the reader closes its end once this many bytes have come.
  size_t reader_quits_after = static_cast<size_t>(-1);
  DWORD out_pipe_size = 0; // Out::pipe: the pipe's buffer size (0: default)
  DWORD timeout_ms = 20000;
};

struct Result {
  bool started = false;
  DWORD start_error = 0; // GetLastError() of a failed CreateProcessW
  bool timed_out = false;
  DWORD status = 0;
  std::string out, err;
  // In::pipe and In::fed: the bytes the program left in its input pipe.
  std::string rest;
};

// A started program. The test may feed it, wait for its output and close
// its pipes while it runs; finish() collects the result.
class Child {
public:
  Child(const std::wstring &application, const std::wstring &command_line,
        const Options &options);
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  bool started() const { return process_ != nullptr; }

  // In::fed: writes the bytes into the input pipe.
  bool feed(std::string_view bytes);
  // In::fed: closes the test's end of the input pipe: the end of input.
  void close_input();
  // Out::held: closes the reading end of the output pipe.
  void close_output();
  // Waits until standard output holds `text`, or the time-out has passed.
  // Returns whether it does.
  bool wait_for_output(std::string_view text, DWORD timeout_ms);
  // What has come on standard output so far.
  std::string output_so_far();

  // Waits for the end (killing the job at the time-out), then collects.
  Result finish();

private:
  struct Reader;
  static DWORD WINAPI read_thread(void *p);  // p: the Reader
  static DWORD WINAPI write_thread(void *p); // p: the Child

  Options options_;
  DWORD start_error_ = 0;
  DWORD deadline_ = 0; // GetTickCount() at the time-out
  HANDLE job_ = nullptr;
  HANDLE process_ = nullptr;
  HANDLE in_write_ = nullptr; // the test's end of an input pipe
  HANDLE in_read_ = nullptr;  // a copy of the program's end, for the rest
  HANDLE out_held_ = nullptr; // Out::held: the unread end
  HANDLE writer_ = nullptr;   // In::pipe: the thread that writes the input
  Reader *out_ = nullptr;
  Reader *err_ = nullptr;
};

// Runs the program to its end.
Result run(const std::wstring &application, const std::wstring &command_line,
           const Options &options = {});

// A Linux path such as CMake gives (/a/b.exe) as wine's Windows path
// (Z:\a\b.exe); a Windows path is returned as it is.
std::wstring windows_path(std::string_view path);

// UTF-16 as UTF-8; a surrogate without its partner as its own three bytes,
// as generalised UTF-8 (WTF-8) has it.
std::string wtf8(std::wstring_view text);

// A file in the temporary folder, deleted when this ends; its handle is
// opened for reading and writing and may be inherited.
class TempFile {
public:
  explicit TempFile(std::string_view content);
  ~TempFile();
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  HANDLE handle() const { return handle_; }
  // The file's current offset, or -1.
  long long offset() const;
  bool seek(long long offset) const;
  // Everything from the current offset to the end.
  std::string read_rest() const;

private:
  std::wstring path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

} // namespace winharness
