// SPDX-License-Identifier: MIT
// How the process entry point (start.cpp) treats the stack it is given, by
// architecture.
#pragma once

#if defined(__i386__) || defined(__x86_64__)
// On x86 the stack of an entry point is aligned only as the system's call
// leaves it: realigned here for code that expects more.
#define TINYTOOLS_ENTRY_ALIGN __attribute__((force_align_arg_pointer))
#elif defined(__aarch64__)
// AArch64 keeps the stack pointer 16-byte aligned at every instruction
// (the hardware checks it), so the entry gets an aligned stack as it is.
#define TINYTOOLS_ENTRY_ALIGN
#else
#error "windows/entry_align.h: no rule for this architecture"
#endif
