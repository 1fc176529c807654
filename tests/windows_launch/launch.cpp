// SPDX-License-Identifier: MIT
// A launcher for the tests that drive the Windows programs from Linux: it
// starts PROGRAM with an exact command line, which no Linux-side command can
// give (wine builds a command line from an argument list by its own
// quoting), and with standard handles wine can hand over. Built like the
// programs (KERNEL32 only, no C runtime), so that it runs wherever they do,
// Windows on ARM64 under emulation included.
//
// usage: launch MODE PROGRAM LINE
//   PROGRAM  the program's Windows path (ASCII)
//   LINE     its command line as UTF-16 units, four hex digits each, so that
//            any line, an unpaired surrogate included, can be given
//   MODE     file: the launcher's standard handles are the program's;
//            pipe: standard input is a Windows pipe, into which the
//            launcher copies its own standard input while the program runs;
//            none: standard output is no handle.
// Ends with the program's status; 125, with a line on standard error, where
// the launcher itself fails.
#include <windows.h>

namespace {

constexpr size_t longest_line = 32767;
wchar_t program[MAX_PATH + 1];
wchar_t line[longest_line + 1];
char copied[65536];

bool same(const char *a, const char *b) {
  while (*a != 0 && *a == *b) {
    a++;
    b++;
  }
  return *a == *b;
}

[[noreturn]] void fail(const char *what) {
  char text[256] = "launch: ";
  size_t n = 8;
  while (*what != 0 && n < sizeof text - 2)
    text[n++] = *what++;
  text[n++] = '\n';
  DWORD done = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(n), &done,
            nullptr);
  ExitProcess(125);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

void decode_line(const char *hex) {
  size_t n = 0;
  for (; hex[0] != 0; hex += 4) {
    unsigned unit = 0;
    for (int i = 0; i < 4; i++) {
      const int d = hex[i] == 0 ? -1 : hex_digit(hex[i]);
      if (d < 0)
        fail("LINE is not groups of four hex digits");
      unit = unit * 16 + static_cast<unsigned>(d);
    }
    if (n == longest_line)
      fail("LINE is too long");
    line[n++] = static_cast<wchar_t>(unit);
  }
  line[n] = 0;
}

void copy_path(const char *path) {
  size_t n = 0;
  for (; path[n] != 0; n++) {
    if (n == MAX_PATH || static_cast<unsigned char>(path[n]) > 0x7f)
      fail("PROGRAM must be an ASCII path of at most MAX_PATH characters");
    program[n] = static_cast<wchar_t>(path[n]);
  }
  program[n] = 0;
}

// Copies the launcher's standard input into the pipe, until its end or
// until the program has gone (it need not read all).
void feed(HANDLE to) {
  const HANDLE from = GetStdHandle(STD_INPUT_HANDLE);
  DWORD got = 0;
  while (ReadFile(from, copied, sizeof copied, &got, nullptr) && got > 0) {
    DWORD put = 0;
    for (DWORD at = 0; at < got; at += put)
      if (!WriteFile(to, copied + at, got - at, &put, nullptr) || put == 0)
        return;
  }
}

} // namespace

int main(int argc, char *argv[]) {
  if (argc != 4)
    fail("usage: launch file|pipe|none PROGRAM LINE");
  const bool pipe = same(argv[1], "pipe");
  const bool none = same(argv[1], "none");
  if (!pipe && !none && !same(argv[1], "file"))
    fail("MODE must be file, pipe or none");
  copy_path(argv[2]);
  decode_line(argv[3]);

  STARTUPINFOW start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = none ? nullptr : GetStdHandle(STD_OUTPUT_HANDLE);
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE reader = nullptr, writer = nullptr;
  if (pipe) {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    if (!CreatePipe(&reader, &writer, &inherited, 0) ||
        !SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0))
      fail("CreatePipe failed");
    start.hStdInput = reader;
  }
  PROCESS_INFORMATION child = {};
  // A folder every Windows has: the launcher's own may have no Windows
  // name (wine for arm64 then says so on standard error).
  if (!CreateProcessW(program, line, nullptr, nullptr, TRUE, 0, nullptr,
                      L"C:\\", &start, &child))
    fail("CreateProcessW failed");
  if (pipe) {
    CloseHandle(reader);
    feed(writer);
    CloseHandle(writer);
  }
  DWORD status = 125;
  if (WaitForSingleObject(child.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(child.hProcess, &status))
    fail("waiting for the program failed");
  return static_cast<int>(status);
}
