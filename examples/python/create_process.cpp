// SPDX-License-Identifier: MIT
// For the tests under wine only: starts a Windows program the way CPython's
// subprocess does on Windows, with CreateProcessW, an application name (or
// none) and an exact command line.
//
// Wine makes a program's own command line from the Unix argument vector, by
// quoting rules of its own, so the line to test cannot be handed over as
// arguments. It comes on standard input instead, as UTF-16LE: the
// application name (empty for none), a NUL, then the command line. The
// child gets this program's standard handles; its exit code is this
// program's. A failure here is one line on standard error and status 120.
#include <windows.h>

#include <stdio.h>

namespace {

// Room for an application name of MAX_PATH characters, its NUL, and the
// longest command line CreateProcessW takes (32767 characters) with its NUL.
wchar_t input[MAX_PATH + 1 + 32768];

int fail(const char *what) {
  fprintf(stderr, "create_process: %s (error %lu)\n", what, GetLastError());
  return 120;
}

// The standard handle N, inheritable by the child.
HANDLE inherited(DWORD n) {
  HANDLE handle = GetStdHandle(n), copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
    return handle;
  HANDLE self = GetCurrentProcess();
  return DuplicateHandle(self, handle, self, &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)
             ? copy
             : handle;
}

} // namespace

int main() {
  auto *bytes = reinterpret_cast<char *>(input);
  const DWORD room = sizeof input - sizeof input[0];
  DWORD size = 0, got = 0;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  while (size < room &&
         ReadFile(in, bytes + size, room - size, &got, nullptr) && got > 0)
    size += got;
  if (size == room || size % sizeof input[0] != 0)
    return fail("standard input is too long or not UTF-16");
  const DWORD length = size / sizeof input[0];
  input[length] = L'\0';
  DWORD nul = 0;
  while (nul < length && input[nul] != L'\0')
    ++nul;
  if (nul == length)
    return fail("standard input holds no NUL after the application name");
  const wchar_t *application = nul == 0 ? nullptr : input;
  wchar_t *command_line = input + nul + 1;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inherited(STD_INPUT_HANDLE);
  startup.hStdOutput = inherited(STD_OUTPUT_HANDLE);
  startup.hStdError = inherited(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application, command_line, nullptr, nullptr, TRUE, 0,
                      nullptr, nullptr, &startup, &process))
    return fail("CreateProcessW failed");
  DWORD status = 120;
  if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.hProcess, &status))
    return fail("the child's exit code could not be had");
  return static_cast<int>(status);
}
