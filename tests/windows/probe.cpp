// SPDX-License-Identifier: MIT
// A stand-in program for the harness's own tests. By what its command line
// holds:
//   --hang  waits forever (ended only by the harness's time-out);
//   --copy  copies standard input to standard output, then exits with 0;
//   else    writes its command line, as UTF-16LE bytes, and exits with 7.
#include <windows.h>

#include <wchar.h>

int main() {
  const wchar_t *line = GetCommandLineW();
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD n = 0;
  if (wcsstr(line, L"--hang") != nullptr) {
    Sleep(INFINITE);
  } else if (wcsstr(line, L"--copy") != nullptr) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[4096];
    while (ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0)
      if (!WriteFile(out, buffer, n, &n, nullptr))
        return 2;
    return 0;
  }
  const auto bytes = static_cast<DWORD>(wcslen(line) * sizeof(wchar_t));
  return WriteFile(out, line, bytes, &n, nullptr) && n == bytes ? 7 : 2;
}
