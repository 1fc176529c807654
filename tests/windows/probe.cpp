// SPDX-License-Identifier: MIT
// A stand-in program for the harness's own tests. By what its command line
// holds:
//   --hang  waits forever (ended only by the harness's time-out);
//   --copy  copies standard input to standard output, then exits with 0;
//   --console APPLICATION<tab>COMMAND LINE
//           a launcher with a console (the harness starts it with one of its
//           own): types its standard input (UTF-8) into the console's input
//           buffer, then starts the program with that buffer as standard
//           input and its own standard output and error, and exits with the
//           program's status (2 where it cannot);
//   else    writes its command line, as UTF-16LE bytes, and exits with 7.
#include <windows.h>

#include <wchar.h>

namespace {

// Every character of `text` as a key pressed and released.
bool type_into(HANDLE console, const char *text, int size) {
  static wchar_t units[4096];
  static INPUT_RECORD keys[2 * 4096];
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, size, units, 4096);
  for (int i = 0; i < n; i++)
    for (int up = 0; up < 2; up++) {
      KEY_EVENT_RECORD &k = keys[2 * i + up].Event.KeyEvent;
      keys[2 * i + up].EventType = KEY_EVENT;
      k.bKeyDown = up == 0;
      k.wRepeatCount = 1;
      k.wVirtualKeyCode = units[i] == L'\r' ? VK_RETURN : 0;
      k.uChar.UnicodeChar = units[i];
    }
  DWORD written = 0;
  return n > 0 && WriteConsoleInputW(console, keys, 2 * static_cast<DWORD>(n),
                                     &written) != 0;
}

int launch_on_console(wchar_t *request) {
  wchar_t *tab = wcschr(request, L'\t');
  if (tab == nullptr)
    return 2;
  *tab = L'\0';
  static char text[4096];
  DWORD size = 0, n = 0;
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  while (size < sizeof text &&
         ReadFile(in, text + size, sizeof text - size, &n, nullptr) && n > 0)
    size += n;
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE console = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherited, OPEN_EXISTING, 0, nullptr);
  // Characters one by one, as typed: wine's console (8.0, without a
  // window) never ended a read in line-input mode (see docs/windows.md).
  if (console == INVALID_HANDLE_VALUE || !SetConsoleMode(console, 0) ||
      !type_into(console, text, static_cast<int>(size)))
    return 2;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = console;
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(request, tab + 1, nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &si, &pi))
    return 2;
  DWORD status = 2;
  WaitForSingleObject(pi.hProcess, INFINITE);
  GetExitCodeProcess(pi.hProcess, &status);
  return static_cast<int>(status);
}

} // namespace

int main() {
  const wchar_t *line = GetCommandLineW();
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD n = 0;
  if (const wchar_t *c = wcsstr(line, L"--console ")) {
    static wchar_t request[32768];
    wcscpy(request, c + wcslen(L"--console "));
    return launch_on_console(request);
  }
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
