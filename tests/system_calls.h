// SPDX-License-Identifier: MIT
// The numbers of the system calls that a tested program makes, as the
// kernel reports them in /proc/PID/syscall and to a tracer. They are the
// host's for a program of the host's own kind, and for one run through an
// emulator (the emulator makes the calls). A 32-bit x86 program that an
// x86-64 kernel runs itself makes its calls through the i386 ABI, whose
// numbers differ.
#pragma once

#include <elf.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

struct system_calls {
  long read, write, poll, ppoll, ppoll_time64, recvfrom, recvmsg;

  // Whether `call` is one of the calls that wait in poll.
  bool is_poll(long call) const {
    return call >= 0 && (call == poll || call == ppoll || call == ppoll_time64);
  }
};

// The calls of a program of the host's own kind; -1 where there is none.
inline system_calls host_system_calls() {
  system_calls c = {SYS_read, SYS_write,    -1,         SYS_ppoll,
                    -1,       SYS_recvfrom, SYS_recvmsg};
#ifdef SYS_poll
  c.poll = SYS_poll;
#endif
#ifdef SYS_ppoll_time64
  c.ppoll_time64 = SYS_ppoll_time64;
#endif
  return c;
}

// The calls of process `pid`, told by what it runs: the ELF header of
// /proc/PID/exe, which is the emulator where one runs the program.
inline system_calls system_calls_of(pid_t pid) {
#if defined(__x86_64__)
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  const int fd = open(exe.c_str(), O_RDONLY | O_CLOEXEC);
  Elf32_Ehdr h = {};
  const bool i386 = fd >= 0 && pread(fd, &h, sizeof h, 0) == sizeof h &&
                    h.e_ident[EI_CLASS] == ELFCLASS32 && h.e_machine == EM_386;
  if (fd >= 0)
    close(fd);
  if (i386) // arch/x86/entry/syscalls/syscall_32.tbl
    return {3, 4, 168, 309, 414, 371, 372};
#else
  (void)pid;
#endif
  return host_system_calls();
}
