# SPDX-License-Identifier: MIT
# The floor for a program's start-up: a static executable, linked without a
# C library, that only asks the kernel to end it with status 0.
        .globl  _start
        .text
_start:
        mov     $60, %eax       # exit
        xor     %edi, %edi      # status 0
        syscall

        .section .note.GNU-stack, "", @progbits
