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
#include <vector>

namespace winharness {

// What the program gets as standard input.
enum class In {
  pipe,     // a pipe holding Options::input, closed once it is all written
  fed,      // a pipe the test writes with Child::feed and ends with close_input
  handle,   // Options::in_handle, e.g. a file positioned at an offset
  messages, // a pipe in message mode holding Options::messages, then closed
  overlapped, // a pipe opened for overlapped I/O, holding Options::input
  nul,        // the NUL device
  console,    // a console's input buffer holding Options::input (UTF-8) as
              // keys typed, read a character at a time (no line input); the
              // program is started by a launcher with a console of its own
  invalid,    // INVALID_HANDLE_VALUE
  null,       // no handle at all
};

// What the program gets as standard output.
enum class Out {
  pipe,       // a pipe read by the harness (see Options::reader_quits_after)
  closed,     // a pipe whose reading end is closed before the program starts
  held,       // a pipe the test holds unread until Child::close_output
  overlapped, // a pipe opened for overlapped I/O, read by the harness (the
              // client end; the server end with Options::out_server)
  nul,        // the NUL device
  handle,     // Options::out_handle, e.g. a file
};

struct Options {
  In in = In::pipe;
  std::string input;          // In::pipe
  HANDLE in_handle = nullptr; // In::handle; the harness passes a duplicate
  std::vector<std::string> messages; // In::messages, written one by one
  // In::messages: the program's end in non-blocking mode (PIPE_NOWAIT).
  bool in_nowait = false;
  // In::messages: before each message after the first, and before closing,
  // the harness waits until the program has taken every byte written, then
  // until it ends or this long has passed (0: no waits). A program that
  // gives up on a pipe that is empty for a while has done so by then.
  DWORD pace_ms = 0;
  Out out = Out::pipe;
  HANDLE out_handle = nullptr; // Out::handle; the harness passes a duplicate
  // Out::pipe: the reader closes its end once this many bytes have come.
  size_t reader_quits_after = static_cast<size_t>(-1);
  // Out::pipe and Out::overlapped: the pipe's buffer size (0: default).
  DWORD out_pipe_size = 0;
  // Out::overlapped: the program gets the server end, made for overlapped
  // I/O, and the harness reads the client end.
  bool out_server = false;
  // Out::pipe: the program's end in non-blocking mode (PIPE_NOWAIT); and
  // filled by the harness before the program starts (Result::filler).
  bool out_nowait = false;
  bool out_full = false;
  // Out::pipe and Out::overlapped: the reader waits this long before its
  // first read, and pauses this long after each read of at most
  // reader_piece bytes (4096 at most).
  DWORD reader_delay_ms = 0;
  DWORD reader_pause_ms = 0;
  DWORD reader_piece = 4096;
  DWORD timeout_ms = 20000;
};

struct Result {
  bool started = false;
  DWORD start_error = 0; // GetLastError() of a failed CreateProcessW
  bool timed_out = false;
  DWORD status = 0;
  std::string out, err;
  // Out::pipe with out_full: the bytes the harness wrote into the pipe
  // before the program started, at the start of `out`.
  size_t filler = 0;
  // Starts that wine failed (ERROR_INTERNAL_ERROR) and that were made again.
  int start_retries = 0;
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
  // In::messages: the wait before a message (Options::pace_ms).
  void pace();
  // Makes the program's standard output as the options say, and the
  // harness's end of it where there is one.
  bool make_output(HANDLE &child_out, HANDLE &out_read);

  Options options_;
  DWORD start_error_ = 0;
  int start_retries_ = 0;
  size_t filler_ = 0;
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

using Argv = std::vector<std::string>;

// What arglist writes for `argv`, and argcount for `argc` arguments.
std::string arglist_output(const Argv &argv);
std::string argcount_output(size_t argc);

// A Linux path such as CMake gives (/a/b.exe) as wine's Windows path
// (Z:\a\b.exe); a Windows path is returned as it is.
std::wstring windows_path(std::string_view path);

// UTF-16 as UTF-8; a surrogate without its partner as its own three bytes,
// as generalised UTF-8 (WTF-8) has it.
std::string wtf8(std::wstring_view text);

// The file pointer of `h`, or -1.
long long file_offset(HANDLE h);

// A file in the temporary folder, deleted when this ends; its handle is
// opened for reading and writing (for overlapped I/O where asked) and may
// be inherited.
class TempFile {
public:
  explicit TempFile(std::string_view content, bool overlapped = false);
  ~TempFile();
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  HANDLE handle() const { return handle_; }
  // Another handle of the file, with `access` and `flags` (CreateFileW's);
  // the caller closes it. INVALID_HANDLE_VALUE on a failure.
  HANDLE open(DWORD access, DWORD flags) const;
  // Writes `bytes` at `offset`, past the end too (the file is then sparse
  // where the file system allows it).
  bool write_at(long long offset, std::string_view bytes) const;
  // The file's current offset, or -1.
  long long offset() const;
  bool seek(long long offset) const;
  // Everything from the current offset to the end.
  std::string read_rest() const;
  // The whole content.
  std::string content() const;

private:
  std::wstring path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE plain_ = INVALID_HANDLE_VALUE; // without overlapped I/O, for the test
};

} // namespace winharness
