// SPDX-License-Identifier: MIT
// The process entry of the programs on Windows, without a C runtime.
//
// The linker makes `tinytools_start` the entry point. It splits the command
// line itself (command_line.h) into UTF-8 arguments, calls the program's
// main with them, and ends the process with main's status. No C runtime
// DLL is loaded, so the programs split the command line the same way on
// every Windows version.
#include <windows.h>

#include "command_line.h"
#include "entry_align.h"

// The program's own main, called as a function: its name is given with an
// assembler label, since C++ has no call to main.
#define TINYTOOLS_LABEL2(prefix, name) #prefix name
#define TINYTOOLS_LABEL(prefix, name) TINYTOOLS_LABEL2(prefix, name)
int program_main(int argc,
                 char *argv[]) __asm__(TINYTOOLS_LABEL(__USER_LABEL_PREFIX__,
                                                       "main"));

// GCC calls __main at the start of main on Windows targets, to run static
// constructors. The programs have none (their static data is constant or
// zero), so there is nothing to run. The name is GCC's, reserved as it is.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void __main() {}

namespace {

// A command line is at most 32,767 UTF-16 units: the system keeps it with a
// 16-bit length in bytes.
constexpr size_t longest_line = 32767;
char text[command_line_room(longest_line)];
char *args[longest_line + 1];

} // namespace

extern "C" TINYTOOLS_ENTRY_ALIGN __attribute__((noreturn)) void
tinytools_start() {
  const wchar_t *line = GetCommandLineW();
  size_t length = 0;
  while (line[length] != 0)
    length++;
  if (length > longest_line)
    ExitProcess(1);
  // wchar_t is a UTF-16 unit on Windows.
  const size_t count = split_command_line(
      reinterpret_cast<const char16_t *>(line), length, text);
  char *p = text;
  for (size_t i = 0; i < count; i++) {
    args[i] = p;
    while (*p != 0)
      p++;
    p++;
  }
  args[count] = nullptr;
  ExitProcess(static_cast<UINT>(program_main(static_cast<int>(count), args)));
}
