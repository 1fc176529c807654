#!/usr/bin/python3 -S -E
# SPDX-License-Identifier: MIT
"""Runs a macOS program (a thin 64-bit Mach-O executable for arm64 or x86-64)
on Linux x86-64, so that the Linux tests can start the Mac builds of the
programs as real processes.

    macho_runner.py [--sig-ignored=HEX] PROGRAM ARGV0 [ARG...]

PROGRAM ARGV0 ARG... is what binfmt_misc hands an interpreter registered with
the flag P; tests/macos/macho-run is that interpreter, and passes the mask of
signals ignored when the program was started (SigIgn of /proc/self/status) as
--sig-ignored, which Python's start-up hides.

The runner loads the program as the kernel and dyld would: it checks the
Mach-O header, the load commands and the code signature, maps the segments
at a slide, applies the rebases and binds every import (the lazy ones too, at
once) to an address of its own. The CPU is emulated by unicorn; every import
is a function of libSystem that the runner carries out on the host, turning
macOS's numbers (errno values, flags, structure layouts) into Linux's and
back. Guest memory is host memory at the same addresses (each region is a
host mapping handed to unicorn), so the host's system calls read and write
the program's buffers directly, and a blocking read blocks in the host's own
read(2).

What the kernel or dyld would refuse is refused with one line on standard
error that starts with "macho-run: ", and the ending a Mac gives:
  - a file that the kernel cannot execute (not a 64-bit Mach-O executable for
    arm64 or x86-64, no LC_MAIN, no dyld, a __PAGEZERO under 4 GiB): the
    Mac's execve(2) fails, so there is no process to end; the runner exits
    with 126, the status a shell gives a file that it found but could not
    execute;
  - a code signature that is missing (arm64) or does not match the file:
    the kernel kills the process, SIGKILL;
  - a library or a symbol that dyld cannot find: dyld aborts, SIGABRT.
"""

import ctypes
import os
import signal
import struct
import sys

PREFIX = b"macho-run: "


def say(text):
    """Writes one line to standard error (which may be closed)."""
    try:
        os.write(2, PREFIX + os.fsencode(text) + b"\n")
    except OSError:
        pass


def die_by(sig):
    """Ends the process by signal `sig`, as the kernel would end the
    program: the default action restored, no core file left."""
    try:
        import resource
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    except (ImportError, ValueError, OSError):
        pass
    if sig != signal.SIGKILL:  # SIGKILL's action is always the default
        signal.signal(sig, signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, [sig])
    os.kill(os.getpid(), sig)
    os._exit(128 + sig)


def refuse_exec(why):
    """The kernel's execve fails: there is no program to run."""
    say(why)
    os._exit(126)


def refuse_kill(why):
    """The kernel kills the process (code signing): SIGKILL."""
    say(why)
    die_by(signal.SIGKILL)


def refuse_dyld(why):
    """dyld stops the start: it aborts, SIGABRT."""
    say("dyld: " + why)
    die_by(signal.SIGABRT)


# ---------------------------------------------------------------------------
# Mach-O numbers. From XNU: EXTERNAL_HEADERS/mach-o/loader.h (header, load
# commands, rebase and bind opcodes), osfmk/mach/machine.h (CPU types),
# osfmk/mach/vm_prot.h (segment protections).

MH_MAGIC_64 = 0xFEEDFACF         # loader.h: the 64-bit header's magic
FAT_MAGIC = 0xCAFEBABE           # EXTERNAL_HEADERS/mach-o/fat.h (big-endian)
CPU_ARCH_ABI64 = 0x01000000      # machine.h
CPU_TYPE_X86_64 = 7 | CPU_ARCH_ABI64
CPU_TYPE_ARM64 = 12 | CPU_ARCH_ABI64
CPU_SUBTYPE_MASK = 0xFF000000    # machine.h: the capability bits
CPU_SUBTYPE_ARM64E = 2           # machine.h
MH_EXECUTE = 0x2                 # loader.h: filetype
MH_PIE = 0x200000                # loader.h: flags

LC_REQ_DYLD = 0x80000000
LC_SEGMENT_64 = 0x19
LC_LOAD_DYLIB = 0xC
LC_LOAD_DYLINKER = 0xE
LC_LOAD_WEAK_DYLIB = 0x18 | LC_REQ_DYLD
LC_REEXPORT_DYLIB = 0x1F | LC_REQ_DYLD
LC_LAZY_LOAD_DYLIB = 0x20
LC_LOAD_UPWARD_DYLIB = 0x23 | LC_REQ_DYLD
LC_CODE_SIGNATURE = 0x1D
LC_DYLD_INFO = 0x22
LC_DYLD_INFO_ONLY = 0x22 | LC_REQ_DYLD
LC_MAIN = 0x28 | LC_REQ_DYLD
LC_UNIXTHREAD = 0x5
LC_DYLD_CHAINED_FIXUPS = 0x34 | LC_REQ_DYLD
DYLIB_COMMANDS = {
    LC_LOAD_DYLIB: "LC_LOAD_DYLIB",
    LC_LOAD_WEAK_DYLIB: "LC_LOAD_WEAK_DYLIB",
    LC_REEXPORT_DYLIB: "LC_REEXPORT_DYLIB",
    LC_LAZY_LOAD_DYLIB: "LC_LAZY_LOAD_DYLIB",
    LC_LOAD_UPWARD_DYLIB: "LC_LOAD_UPWARD_DYLIB",
}

# loader.h: rebase opcodes (high nibble) and types
REBASE_TYPE_POINTER = 1
REBASE_OPCODE_DONE = 0x00
REBASE_OPCODE_SET_TYPE_IMM = 0x10
REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB = 0x20
REBASE_OPCODE_ADD_ADDR_ULEB = 0x30
REBASE_OPCODE_ADD_ADDR_IMM_SCALED = 0x40
REBASE_OPCODE_DO_REBASE_IMM_TIMES = 0x50
REBASE_OPCODE_DO_REBASE_ULEB_TIMES = 0x60
REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB = 0x70
REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB = 0x80
# loader.h: bind opcodes, types and flags
BIND_TYPE_POINTER = 1
BIND_SYMBOL_FLAGS_WEAK_IMPORT = 0x1
BIND_OPCODE_DONE = 0x00
BIND_OPCODE_SET_DYLIB_ORDINAL_IMM = 0x10
BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB = 0x20
BIND_OPCODE_SET_DYLIB_SPECIAL_IMM = 0x30
BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM = 0x40
BIND_OPCODE_SET_TYPE_IMM = 0x50
BIND_OPCODE_SET_ADDEND_SLEB = 0x60
BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB = 0x70
BIND_OPCODE_ADD_ADDR_ULEB = 0x80
BIND_OPCODE_DO_BIND = 0x90
BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB = 0xA0
BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED = 0xB0
BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB = 0xC0
BIND_OPCODE_THREADED = 0xD0

# osfmk/kern/cs_blobs.h: the code signature (all fields big-endian)
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSSLOT_CODEDIRECTORY = 0
CS_HASHTYPE_SHA256 = 2
CS_SHA256_LEN = 32
CS_SUPPORTSCODELIMIT64 = 0x20300
# cs_blobs.h CS_CodeDirectory: page sizes are given as log2; XNU's
# bsd/kern/ubc_subr.c (cs_validate_codedirectory) takes 4 KiB to 16 KiB
PAGE_SHIFT_MIN, PAGE_SHIFT_MAX = 12, 14

PAGEZERO_MIN = 0x100000000  # a 64-bit program's __PAGEZERO covers 4 GiB
DYLD_PATH = b"/usr/lib/dyld"
LIBSYSTEM = b"/usr/lib/libSystem.B.dylib"


def uleb(data, i):
    value = shift = 0
    while True:
        b = data[i]
        i += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            return value, i


def sleb(data, i):
    value = shift = 0
    while True:
        b = data[i]
        i += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            if b & 0x40:
                value -= 1 << shift
            return value, i


def cstr(data, start, end=None):
    stop = data.find(b"\0", start, end)
    return data[start:stop if stop >= 0 else end]


class Image:
    """The program's file, parsed and checked as the kernel checks it."""

    def __init__(self, path, data):
        self.path = path
        self.data = data
        name = os.fsdecode(path)
        if len(data) < 32:
            refuse_exec(f"{name}: not a Mach-O file (too short); a Mac's execve fails with ENOEXEC")
        magic, cputype, subtype, filetype, ncmds, sizeofcmds, flags = struct.unpack_from("<7I", data)
        if struct.unpack_from(">I", data)[0] == FAT_MAGIC:
            refuse_exec(f"{name}: a universal (fat) file; only a thin arm64 or x86-64 executable is run")
        if magic != MH_MAGIC_64:
            refuse_exec(f"{name}: not a 64-bit Mach-O file (magic {magic:#x}); a Mac's execve fails with ENOEXEC")
        if cputype == CPU_TYPE_ARM64:
            self.arch = "arm64"
            if subtype & ~CPU_SUBTYPE_MASK == CPU_SUBTYPE_ARM64E:
                refuse_exec(f"{name}: arm64e (pointer authentication) is not run; only arm64")
        elif cputype == CPU_TYPE_X86_64:
            self.arch = "x86_64"
        else:
            refuse_exec(f"{name}: CPU type {cputype:#x} is neither arm64 nor x86-64; a Mac's execve fails with EBADARCH")
        if filetype != MH_EXECUTE:
            refuse_exec(f"{name}: file type {filetype} is not MH_EXECUTE; a Mac's execve fails with EBADMACHO")
        if 32 + sizeofcmds > len(data):
            refuse_exec(f"{name}: load commands run past the end of the file; a Mac's execve fails with EBADMACHO")
        self.pie = bool(flags & MH_PIE)
        self.segments = []      # (name, vmaddr, vmsize, fileoff, filesize, initprot)
        self.dylibs = []        # (command name, install name) in ordinal order
        self.dylinker = None
        self.entryoff = None
        self.stacksize = 0
        self.dyld_info = None
        self.chained = False
        self.unixthread = False
        self.signature = None
        at, end = 32, 32 + sizeofcmds
        for _ in range(ncmds):
            if at + 8 > end:
                refuse_exec(f"{name}: a load command runs past sizeofcmds; a Mac's execve fails with EBADMACHO")
            cmd, size = struct.unpack_from("<2I", data, at)
            if size < 8 or at + size > end:
                refuse_exec(f"{name}: a load command of size {size} does not fit; a Mac's execve fails with EBADMACHO")
            if cmd == LC_SEGMENT_64:
                segname = cstr(data, at + 8, at + 24).decode("latin-1")
                vmaddr, vmsize, fileoff, filesize, _maxprot, initprot = struct.unpack_from("<4Q2i", data, at + 24)
                if fileoff + filesize > len(data):
                    refuse_exec(f"{name}: segment {segname} runs past the end of the file; a Mac's execve fails with EBADMACHO")
                if filesize > vmsize:
                    refuse_exec(f"{name}: segment {segname} has more file than memory; a Mac's execve fails with EBADMACHO")
                self.segments.append((segname, vmaddr, vmsize, fileoff, filesize, initprot))
            elif cmd in DYLIB_COMMANDS:
                (off,) = struct.unpack_from("<I", data, at + 8)
                self.dylibs.append((DYLIB_COMMANDS[cmd], cstr(data, at + off, at + size)))
            elif cmd == LC_LOAD_DYLINKER:
                (off,) = struct.unpack_from("<I", data, at + 8)
                self.dylinker = cstr(data, at + off, at + size)
            elif cmd == LC_MAIN:
                self.entryoff, self.stacksize = struct.unpack_from("<2Q", data, at + 8)
            elif cmd == LC_UNIXTHREAD:
                self.unixthread = True
            elif cmd in (LC_DYLD_INFO, LC_DYLD_INFO_ONLY):
                self.dyld_info = struct.unpack_from("<10I", data, at + 8)
            elif cmd == LC_DYLD_CHAINED_FIXUPS:
                self.chained = True
            elif cmd == LC_CODE_SIGNATURE:
                self.signature = struct.unpack_from("<2I", data, at + 8)
            at += size
        self.check_kernel()

    def check_kernel(self):
        name = os.fsdecode(self.path)
        zero = [s for s in self.segments if s[1] == 0 and s[5] == 0 and s[4] == 0]
        if not zero or zero[0][2] < PAGEZERO_MIN:
            size = f"{zero[0][2]:#x} bytes" if zero else "none"
            # XNU bsd/kern/mach_loader.c: a 64-bit program must reserve the
            # low 4 GiB (enforce_hard_pagezero), else LOAD_BADMACHO
            refuse_exec(f"{name}: __PAGEZERO is {size}, under the 4 GiB a 64-bit program must reserve; a Mac's execve fails with EBADMACHO")
        if self.entryoff is None:
            why = "LC_UNIXTHREAD without LC_MAIN is not run" if self.unixthread else "no LC_MAIN (no entry point)"
            refuse_exec(f"{name}: {why}; a Mac's execve fails with EBADMACHO")
        if self.dylinker is None:
            refuse_exec(f"{name}: LC_MAIN without LC_LOAD_DYLINKER; a Mac's execve fails with EBADMACHO")
        if self.dylinker != DYLD_PATH:
            refuse_exec(f"{name}: LC_LOAD_DYLINKER names {os.fsdecode(self.dylinker)}, not /usr/lib/dyld; a Mac's execve fails")
        text = [s for s in self.segments if s[0] == "__TEXT"]
        if not text or text[0][3] != 0:
            refuse_exec(f"{name}: no __TEXT segment mapping the header; a Mac's execve fails with EBADMACHO")
        self.check_signature()

    def check_signature(self):
        """Checks the code signature's CodeDirectory and every page hash, as
        the kernel does when it maps the pages in (it kills the process on a
        page whose hash does not match). arm64 programs must be signed."""
        import hashlib
        name = os.fsdecode(self.path)
        if self.signature is None:
            if self.arch == "arm64":
                refuse_kill(f"{name}: an arm64 program without LC_CODE_SIGNATURE; the kernel kills it (SIGKILL)")
            return
        data = self.data
        dataoff, datasize = self.signature
        if dataoff + datasize > len(data) or datasize < 12:
            refuse_kill(f"{name}: code signature runs past the end of the file; the kernel kills it (SIGKILL)")
        blob = data[dataoff:dataoff + datasize]
        magic, length, count = struct.unpack_from(">3I", blob)
        if magic != CSMAGIC_EMBEDDED_SIGNATURE or length > datasize or 12 + 8 * count > length:
            refuse_kill(f"{name}: code signature is not an embedded signature blob (magic {magic:#x}); the kernel kills it (SIGKILL)")
        slots = {}
        for k in range(count):
            stype, soff = struct.unpack_from(">2I", blob, 12 + 8 * k)
            if soff + 8 > length:
                refuse_kill(f"{name}: code signature slot {stype} runs past the blob; the kernel kills it (SIGKILL)")
            slots[stype] = soff
        if CSSLOT_CODEDIRECTORY not in slots:
            refuse_kill(f"{name}: code signature has no CodeDirectory; the kernel kills it (SIGKILL)")
        cd_at = slots[CSSLOT_CODEDIRECTORY]
        (cd_magic, cd_len, version, _flags, hash_off, _ident, n_special, n_code,
         limit, hash_size, hash_type, _platform, page_shift) = struct.unpack_from(">9I4B", blob, cd_at)
        if cd_magic != CSMAGIC_CODEDIRECTORY or cd_at + cd_len > length:
            refuse_kill(f"{name}: CodeDirectory has magic {cd_magic:#x} or runs past the blob; the kernel kills it (SIGKILL)")
        cd = blob[cd_at:cd_at + cd_len]
        if version >= CS_SUPPORTSCODELIMIT64 and len(cd) >= 64:
            (limit64,) = struct.unpack_from(">Q", cd, 56)
            if limit64:
                limit = limit64
        if hash_type != CS_HASHTYPE_SHA256 or hash_size != CS_SHA256_LEN:
            refuse_kill(f"{name}: CodeDirectory hash type {hash_type} (size {hash_size}) is not SHA-256; the kernel kills it (SIGKILL)")
        if not PAGE_SHIFT_MIN <= page_shift <= PAGE_SHIFT_MAX:
            refuse_kill(f"{name}: CodeDirectory page size 2^{page_shift} is not 4 KiB to 16 KiB; the kernel kills it (SIGKILL)")
        page = 1 << page_shift
        if limit != dataoff:
            refuse_kill(f"{name}: CodeDirectory codeLimit {limit:#x} is not where the signature starts ({dataoff:#x}); the kernel kills it (SIGKILL)")
        if n_code != (limit + page - 1) // page:
            refuse_kill(f"{name}: CodeDirectory has {n_code} page hashes for a codeLimit of {limit:#x}; the kernel kills it (SIGKILL)")
        if hash_off < n_special * hash_size or hash_off + n_code * hash_size > len(cd):
            refuse_kill(f"{name}: CodeDirectory hash slots run outside it; the kernel kills it (SIGKILL)")
        sha = hashlib.sha256
        for k in range(n_code):
            want = cd[hash_off + k * hash_size:hash_off + (k + 1) * hash_size]
            if sha(data[k * page:min((k + 1) * page, limit)]).digest() != want:
                refuse_kill(f"{name}: page {k} (file offset {k * page:#x}) does not match its CodeDirectory hash; the kernel kills it (SIGKILL)")
        # special slot n holds the hash of the blob of type n (cs_blobs.h:
        # CSSLOT_INFOSLOT 1 .. CSSLOT_DER_ENTITLEMENTS 7)
        for n in range(1, n_special + 1):
            want = cd[hash_off - n * hash_size:hash_off - (n - 1) * hash_size]
            if n in slots:
                soff = slots[n]
                (blen,) = struct.unpack_from(">I", blob, soff + 4)
                if sha(blob[soff:soff + blen]).digest() != want:
                    refuse_kill(f"{name}: code signature blob {n} does not match its CodeDirectory hash; the kernel kills it (SIGKILL)")


# ---------------------------------------------------------------------------
# macOS numbers and their Linux counterparts.

# XNU bsd/sys/errno.h: macOS's errno numbers by name. A Linux errno is
# turned into the macOS number of the same name (Python's errno module has
# the Linux numbers); one without a macOS name becomes EIO.
MAC_ERRNO = {
    "EPERM": 1, "ENOENT": 2, "ESRCH": 3, "EINTR": 4, "EIO": 5, "ENXIO": 6,
    "E2BIG": 7, "ENOEXEC": 8, "EBADF": 9, "ECHILD": 10, "EDEADLK": 11,
    "ENOMEM": 12, "EACCES": 13, "EFAULT": 14, "ENOTBLK": 15, "EBUSY": 16,
    "EEXIST": 17, "EXDEV": 18, "ENODEV": 19, "ENOTDIR": 20, "EISDIR": 21,
    "EINVAL": 22, "ENFILE": 23, "EMFILE": 24, "ENOTTY": 25, "ETXTBSY": 26,
    "EFBIG": 27, "ENOSPC": 28, "ESPIPE": 29, "EROFS": 30, "EMLINK": 31,
    "EPIPE": 32, "EDOM": 33, "ERANGE": 34, "EAGAIN": 35, "EINPROGRESS": 36,
    "EALREADY": 37, "ENOTSOCK": 38, "EDESTADDRREQ": 39, "EMSGSIZE": 40,
    "EPROTOTYPE": 41, "ENOPROTOOPT": 42, "EPROTONOSUPPORT": 43,
    "ESOCKTNOSUPPORT": 44, "ENOTSUP": 45, "EPFNOSUPPORT": 46,
    "EAFNOSUPPORT": 47, "EADDRINUSE": 48, "EADDRNOTAVAIL": 49,
    "ENETDOWN": 50, "ENETUNREACH": 51, "ENETRESET": 52, "ECONNABORTED": 53,
    "ECONNRESET": 54, "ENOBUFS": 55, "EISCONN": 56, "ENOTCONN": 57,
    "ESHUTDOWN": 58, "ETOOMANYREFS": 59, "ETIMEDOUT": 60,
    "ECONNREFUSED": 61, "ELOOP": 62, "ENAMETOOLONG": 63, "EHOSTDOWN": 64,
    "EHOSTUNREACH": 65, "ENOTEMPTY": 66, "EUSERS": 68, "EDQUOT": 69,
    "ESTALE": 70, "EREMOTE": 71, "ENOLCK": 77, "ENOSYS": 78,
    "EOVERFLOW": 84, "ECANCELED": 89, "EIDRM": 90, "ENOMSG": 91,
    "EILSEQ": 92, "EBADMSG": 94, "EMULTIHOP": 95, "ENODATA": 96,
    "ENOLINK": 97, "ENOSR": 98, "ENOSTR": 99, "EPROTO": 100, "ETIME": 101,
    "EOPNOTSUPP": 102, "ENOTRECOVERABLE": 104, "EOWNERDEAD": 105,
}
M_EBADF, M_EINVAL, M_EFAULT, M_ENOMEM = 9, 22, 14, 12
M_ENOPROTOOPT, M_EIO, M_ENOTSUP, M_EOPNOTSUPP = 42, 5, 45, 102


def _linux_to_mac_errno():
    import errno
    table = {}
    for name, mac in MAC_ERRNO.items():
        linux = getattr(errno, name, None)
        if linux is not None:
            table.setdefault(linux, mac)
    # Linux has one number for ENOTSUP and EOPNOTSUPP (95); macOS two. The
    # socket calls give EOPNOTSUPP (see SOCKET_ERRNO), the others ENOTSUP.
    table[errno.ENOTSUP] = M_ENOTSUP
    return table


L2M_ERRNO = _linux_to_mac_errno()
SOCKET_ERRNO = dict(L2M_ERRNO)
SOCKET_ERRNO[95] = M_EOPNOTSUPP  # Linux include/uapi/asm-generic/errno.h: EOPNOTSUPP 95

# Apple Libc gen/errlst.c: sys_errlist, the texts strerror(3) returns for
# 0..101; 102..106 follow the same list in later Libc releases (the numbers'
# names are in XNU bsd/sys/errno.h). A number outside the list gives
# "Unknown error: N" (Libc string/FreeBSD/strerror.c).
MAC_ERRLIST = [
    "Undefined error: 0", "Operation not permitted",
    "No such file or directory", "No such process",
    "Interrupted system call", "Input/output error",
    "Device not configured", "Argument list too long", "Exec format error",
    "Bad file descriptor", "No child processes", "Resource deadlock avoided",
    "Cannot allocate memory", "Permission denied", "Bad address",
    "Block device required", "Resource busy", "File exists",
    "Cross-device link", "Operation not supported by device",
    "Not a directory", "Is a directory", "Invalid argument",
    "Too many open files in system", "Too many open files",
    "Inappropriate ioctl for device", "Text file busy", "File too large",
    "No space left on device", "Illegal seek", "Read-only file system",
    "Too many links", "Broken pipe", "Numerical argument out of domain",
    "Result too large", "Resource temporarily unavailable",
    "Operation now in progress", "Operation already in progress",
    "Socket operation on non-socket", "Destination address required",
    "Message too long", "Protocol wrong type for socket",
    "Protocol not available", "Protocol not supported",
    "Socket type not supported", "Operation not supported",
    "Protocol family not supported",
    "Address family not supported by protocol family",
    "Address already in use", "Can't assign requested address",
    "Network is down", "Network is unreachable",
    "Network dropped connection on reset",
    "Software caused connection abort", "Connection reset by peer",
    "No buffer space available", "Socket is already connected",
    "Socket is not connected", "Can't send after socket shutdown",
    "Too many references: can't splice", "Operation timed out",
    "Connection refused", "Too many levels of symbolic links",
    "File name too long", "Host is down", "No route to host",
    "Directory not empty", "Too many processes", "Too many users",
    "Disc quota exceeded", "Stale NFS file handle",
    "Too many levels of remote in path", "RPC struct is bad",
    "RPC version wrong", "RPC prog. not avail", "Program version wrong",
    "Bad procedure for program", "No locks available",
    "Function not implemented", "Inappropriate file type or format",
    "Authentication error", "Need authenticator", "Device power is off",
    "Device error", "Value too large to be stored in data type",
    "Bad executable (or shared library)", "Bad CPU type in executable",
    "Shared library version mismatch", "Malformed Mach-o file",
    "Operation canceled", "Identifier removed",
    "No message of desired type", "Illegal byte sequence",
    "Attribute not found", "Bad message", "EMULTIHOP (Reserved)",
    "No message available on STREAM", "ENOLINK (Reserved)",
    "No STREAM resources", "Not a STREAM", "Protocol error",
    "STREAM ioctl timeout", "Operation not supported on socket",
    "Policy not found", "State not recoverable", "Previous owner died",
    "Interface output queue is full",
]
UNKNOWN_ERROR = "Unknown error: "

# XNU bsd/sys/fcntl.h: open flags as F_GETFL/F_SETFL give and take them
M_O_ACCMODE = 0x0003   # O_RDONLY 0, O_WRONLY 1, O_RDWR 2: the same on Linux
M_O_NONBLOCK = 0x0004
M_O_APPEND = 0x0008
M_O_ASYNC = 0x0040
M_O_FSYNC = 0x0080     # O_SYNC
M_O_DSYNC = 0x400000
# macOS flag -> Linux flag (Linux's values from Python's os module, the
# host's own <fcntl.h>); O_SYNC first, since Linux's O_SYNC holds O_DSYNC
FL_PAIRS = [(M_O_NONBLOCK, os.O_NONBLOCK), (M_O_APPEND, os.O_APPEND),
            (M_O_ASYNC, 0o20000),  # Linux asm-generic/fcntl.h: FASYNC
            (M_O_FSYNC, os.O_SYNC), (M_O_DSYNC, os.O_DSYNC)]
# bsd/sys/fcntl.h FCNTLFLAGS: what F_SETFL changes (others are ignored)
M_SETFL_MASK = M_O_NONBLOCK | M_O_APPEND | M_O_ASYNC | M_O_FSYNC
L_SETFL_MASK = os.O_NONBLOCK | os.O_APPEND | 0o20000

# bsd/sys/fcntl.h: fcntl commands
M_F_DUPFD, M_F_GETFD, M_F_SETFD, M_F_GETFL, M_F_SETFL = 0, 1, 2, 3, 4
M_F_GETOWN, M_F_SETOWN = 5, 6
M_F_NOCACHE = 48
M_F_FULLFSYNC = 51
M_F_DUPFD_CLOEXEC = 67
# Linux include/uapi/asm-generic/fcntl.h
L_F_DUPFD, L_F_GETFD, L_F_SETFD, L_F_GETFL, L_F_SETFL = 0, 1, 2, 3, 4
L_F_SETOWN, L_F_GETOWN = 8, 9
L_F_DUPFD_CLOEXEC = 1030
# FD_CLOEXEC is 1 on both (bsd/sys/fcntl.h; asm-generic/fcntl.h)

# XNU bsd/sys/poll.h -> Linux include/uapi/asm-generic/poll.h. macOS's
# POLLWRNORM is POLLOUT; its POLLEXTEND, POLLATTRIB, POLLNLINK and
# POLLWRITE (0x200..0x1000, for files) have no Linux counterpart.
POLL_PAIRS = [(0x0001, 0x0001),  # POLLIN
              (0x0002, 0x0002),  # POLLPRI
              (0x0004, 0x0004),  # POLLOUT (= macOS POLLWRNORM)
              (0x0040, 0x0040),  # POLLRDNORM
              (0x0080, 0x0080),  # POLLRDBAND
              (0x0100, 0x0200),  # POLLWRBAND
              (0x0008, 0x0008),  # POLLERR
              (0x0010, 0x0010),  # POLLHUP
              (0x0020, 0x0020)]  # POLLNVAL
L_POLLWRNORM = 0x0100
M_POLL_KNOWN = sum(m for m, _ in POLL_PAIRS)

# XNU bsd/sys/socket.h -> Linux include/linux/socket.h: recv flags and
# msg_flags. MSG_NOSIGNAL is macOS 0x80000, Linux 0x4000.
MSG_PAIRS = [(0x1, 0x1),        # MSG_OOB
             (0x2, 0x2),        # MSG_PEEK
             (0x4, 0x4),        # MSG_DONTROUTE
             (0x8, 0x80),       # MSG_EOR
             (0x10, 0x20),      # MSG_TRUNC
             (0x20, 0x8),       # MSG_CTRUNC
             (0x40, 0x100),     # MSG_WAITALL
             (0x80, 0x40),      # MSG_DONTWAIT
             (0x80000, 0x4000)]  # MSG_NOSIGNAL
M_MSG_CTRUNC = 0x20
# bsd/sys/socket.h: SOL_SOCKET and its options -> Linux asm-generic/socket.h
M_SOL_SOCKET, L_SOL_SOCKET = 0xFFFF, 1
SO_PAIRS = {0x0001: 1,    # SO_DEBUG
            0x0002: 30,   # SO_ACCEPTCONN
            0x0004: 2,    # SO_REUSEADDR
            0x0008: 9,    # SO_KEEPALIVE
            0x0010: 5,    # SO_DONTROUTE
            0x0020: 6,    # SO_BROADCAST
            0x0080: 13,   # SO_LINGER (struct linger: two ints on both)
            0x0100: 10,   # SO_OOBINLINE
            0x1001: 7,    # SO_SNDBUF
            0x1002: 8,    # SO_RCVBUF
            0x1003: 19,   # SO_SNDLOWAT
            0x1004: 18,   # SO_RCVLOWAT
            0x1007: 4,    # SO_ERROR (an errno: turned into macOS's)
            0x1008: 3}    # SO_TYPE
M_SO_ERROR, M_SO_TYPE = 0x1007, 0x1008
# SOCK_STREAM 1, SOCK_DGRAM 2, SOCK_RAW 3, SOCK_RDM 4, SOCK_SEQPACKET 5:
# the same numbers in bsd/sys/socket.h and Linux's include/linux/net.h
SOCK_TYPES = {1, 2, 3, 4, 5}
# IPPROTO_TCP 6 (bsd/netinet/in.h) with TCP_NODELAY 1 (bsd/netinet/tcp.h):
# the same numbers on Linux
IPPROTO_TCP, TCP_NODELAY = 6, 1
# bsd/sys/socket.h: SCM_RIGHTS 1 on both; a macOS cmsghdr is
# {socklen_t len; int level; int type}, aligned to 4 bytes
# (__DARWIN_ALIGN32), Linux's {size_t len; int level; int type}, to 8
SCM_RIGHTS = 1
# bsd/sys/socket.h: sockaddr starts with sa_len and sa_family (a byte each);
# AF_UNIX 1 and AF_INET 2 on both, AF_INET6 30 (Linux 10)
M_AF_INET6, L_AF_INET6 = 30, 10

# XNU bsd/sys/mman.h: PROT_NONE 0, PROT_READ 1, PROT_WRITE 2, PROT_EXEC 4,
# the same bits as Linux's; mmap flags -> Linux asm-generic/mman*.h
M_PROT_ALL = 0x7
M_MAP_SHARED, M_MAP_PRIVATE, M_MAP_FIXED = 0x1, 0x2, 0x10
M_MAP_NORESERVE, M_MAP_HASSEMAPHORE, M_MAP_NOCACHE = 0x40, 0x200, 0x400
M_MAP_ANON = 0x1000
L_MAP_SHARED, L_MAP_PRIVATE, L_MAP_FIXED = 0x1, 0x2, 0x10
L_MAP_ANONYMOUS, L_MAP_NORESERVE = 0x20, 0x4000
L_MAP_FIXED_NOREPLACE = 0x100000
# hints without an effect to carry over: accepted and dropped
M_MAP_KNOWN = (M_MAP_SHARED | M_MAP_PRIVATE | M_MAP_FIXED | M_MAP_NORESERVE
               | M_MAP_HASSEMAPHORE | M_MAP_NOCACHE | M_MAP_ANON)

# XNU bsd/sys/unistd.h: lseek's whence. SEEK_HOLE and SEEK_DATA are
# swapped against Linux's (include/uapi/linux/fs.h: SEEK_DATA 3, SEEK_HOLE 4)
WHENCE = {0: 0, 1: 1, 2: 2, 3: 4, 4: 3}

# XNU bsd/sys/stat.h: struct stat with 64-bit inodes (__DARWIN_STRUCT_STAT64;
# x86-64 _fstat$INODE64, arm64 _fstat):
#   dev_t st_dev (int32) 0, mode_t st_mode (uint16) 4, nlink_t st_nlink
#   (uint16) 6, ino64 st_ino 8, uid 16, gid 20, dev_t st_rdev 24, four
#   timespecs (atime, mtime, ctime, birthtime) 32..96, off_t st_size 96,
#   blkcnt_t st_blocks 104, blksize_t st_blksize (int32) 112, st_flags 116,
#   st_gen 120, st_lspare 124, st_qspare[2] 128: 144 bytes
STAT64 = struct.Struct("<iHHQIIi4x8qqqiIIi2q")
# The legacy struct stat of x86-64 _fstat (32-bit inodes, bsd/sys/stat.h
# __DARWIN_STRUCT_STAT without __DARWIN_64_BIT_INO_T):
#   dev 0, ino_t st_ino (uint32) 4, mode (uint16) 8, nlink (uint16) 10,
#   uid 12, gid 16, rdev 20, three timespecs 24..72, st_size 72, st_blocks
#   80, st_blksize 88, st_flags 92, st_gen 96, st_lspare 100, st_qspare[2]
#   104: 120 bytes
STAT_LEGACY = struct.Struct("<iIHHIIi6qqqiIIi2q")
# S_IFMT 0170000, S_IFIFO 0010000, S_IFCHR 0020000, S_IFDIR 0040000,
# S_IFBLK 0060000, S_IFREG 0100000, S_IFLNK 0120000, S_IFSOCK 0140000
# (bsd/sys/_types/_s_ifmt.h) are Linux's values too: st_mode is copied.

# struct msghdr on macOS (bsd/sys/socket.h): msg_name 0, socklen_t
# msg_namelen 8, msg_iov 16, int msg_iovlen 24, msg_control 32, socklen_t
# msg_controllen 40, int msg_flags 44: 48 bytes. struct iovec
# (bsd/sys/_types/_iovec_t.h) {void *base; size_t len} is Linux's.
MSGHDR = struct.Struct("<QI4xQi4xQIi")
IOV_MAX = 1024  # bsd/sys/syslimits.h; UIO_MAXIOV on Linux too

# bsd/uxkern/ux_exception.c: a bad access to an address with nothing mapped
# is SIGSEGV, to a mapped page that forbids it SIGBUS; an undefined
# instruction SIGILL, a breakpoint (arm64 brk, x86 int3) SIGTRAP


def mac_errno(linux):
    return L2M_ERRNO.get(linux, M_EIO)


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def s64(v):
    v &= 0xFFFFFFFFFFFFFFFF
    return v - (1 << 64) if v >> 63 else v


# ---------------------------------------------------------------------------
# The host: libc's system call wrappers, each one system call, so that the
# program's calls are the process's own (strace sees them, a blocking one
# sleeps in the kernel, EINTR comes back instead of being retried).

libc = ctypes.CDLL("libc.so.6", use_errno=True)
_vp, _sz, _int, _long = ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_long
for _name, _res, _args in [
        ("read", ctypes.c_ssize_t, [_int, _vp, _sz]),
        ("write", ctypes.c_ssize_t, [_int, _vp, _sz]),
        ("pread", ctypes.c_ssize_t, [_int, _vp, _sz, _long]),
        ("close", _int, [_int]),
        ("lseek", _long, [_int, _long, _int]),
        ("fcntl", _int, [_int, _int, _long]),
        ("fsync", _int, [_int]),
        ("poll", _int, [_vp, ctypes.c_ulong, _int]),
        ("recv", ctypes.c_ssize_t, [_int, _vp, _sz, _int]),
        ("recvmsg", ctypes.c_ssize_t, [_int, _vp, _int]),
        ("getsockopt", _int, [_int, _int, _int, _vp, _vp]),
        ("mmap", _vp, [_vp, _sz, _int, _int, _int, _long]),
        ("munmap", _int, [_vp, _sz]),
        ("memchr", _vp, [_vp, _int, _sz]),
        ("memmove", _vp, [_vp, _vp, _sz]),
        ("memset", _vp, [_vp, _int, _sz])]:
    _f = getattr(libc, _name)
    _f.restype, _f.argtypes = _res, _args
MAP_FAILED = ctypes.c_void_p(-1).value
EINVAL_HOST = 22  # Linux include/uapi/asm-generic/errno-base.h


def host_map(size, at=0, fixed=False):
    """A fresh host mapping (read/write) of `size` bytes, or None."""
    flags = L_MAP_PRIVATE | L_MAP_ANONYMOUS | (L_MAP_FIXED_NOREPLACE if fixed else 0)
    p = libc.mmap(at or None, size, 3, flags, -1, 0)
    if p is None or p == MAP_FAILED:
        return None
    if fixed and p != at:
        libc.munmap(p, size)
        return None
    return p


# ---------------------------------------------------------------------------
# unicorn, through its C library (the Python binding's import takes a tenth
# of a second; its constants come from its own files).

def _unicorn_constants():
    names = {}
    here = "/usr/lib/python3/dist-packages/unicorn/"
    for f in ("unicorn_const.py", "arm64_const.py", "x86_const.py"):
        with open(here + f) as src:
            exec(compile(src.read(), f, "exec"), {}, names)
    return names


UC = _unicorn_constants()
uc_lib = ctypes.CDLL("libunicorn.so.2")
_ucp = ctypes.c_void_p
for _name, _args in [
        ("uc_open", [ctypes.c_int, ctypes.c_int, ctypes.POINTER(_ucp)]),
        ("uc_reg_read", [_ucp, ctypes.c_int, _vp]),
        ("uc_reg_write", [_ucp, ctypes.c_int, _vp]),
        ("uc_mem_map_ptr", [_ucp, ctypes.c_uint64, _sz, ctypes.c_uint32, _vp]),
        ("uc_mem_unmap", [_ucp, ctypes.c_uint64, _sz]),
        ("uc_mem_protect", [_ucp, ctypes.c_uint64, _sz, ctypes.c_uint32]),
        ("uc_emu_start", [_ucp, ctypes.c_uint64, ctypes.c_uint64, ctypes.c_uint64, _sz]),
        ("uc_emu_stop", [_ucp]),
        ("uc_hook_add", [_ucp, ctypes.POINTER(_sz), ctypes.c_int, _vp, _vp,
                         ctypes.c_uint64, ctypes.c_uint64])]:
    _f = getattr(uc_lib, _name)
    _f.restype, _f.argtypes = ctypes.c_int, _args
uc_lib.uc_strerror.restype, uc_lib.uc_strerror.argtypes = ctypes.c_char_p, [ctypes.c_int]
CODE_CB = ctypes.CFUNCTYPE(None, _ucp, ctypes.c_uint64, ctypes.c_uint32, _vp)
INTR_CB = ctypes.CFUNCTYPE(None, _ucp, ctypes.c_uint32, _vp)

PAGE = 0x4000  # macOS arm64's page; a multiple of unicorn's and the host's


def round_up(n, to=PAGE):
    return (n + to - 1) & ~(to - 1)


class Fault(Exception):
    """A libSystem function touched memory the program may not: the Mac
    would fault in it."""

    def __init__(self, sig):
        super().__init__(sig)
        self.sig = sig


class Machine:
    """The emulated process: memory, registers, and libSystem."""

    def __init__(self, image):
        self.image = image
        self.arch = image.arch
        eng = ctypes.c_void_p()
        if self.arch == "arm64":
            err = uc_lib.uc_open(UC["UC_ARCH_ARM64"], UC["UC_MODE_ARM"], ctypes.byref(eng))
            self.args = [UC[f"UC_ARM64_REG_X{k}"] for k in range(8)]
            self.ret_reg = UC["UC_ARM64_REG_X0"]
            self.sp_reg = UC["UC_ARM64_REG_SP"]
            self.pc_reg = UC["UC_ARM64_REG_PC"]
            self.ret_insn = struct.pack("<I", 0xD65F03C0)  # ret
        else:
            err = uc_lib.uc_open(UC["UC_ARCH_X86"], UC["UC_MODE_64"], ctypes.byref(eng))
            self.args = [UC[f"UC_X86_REG_{r}"] for r in ("RDI", "RSI", "RDX", "RCX", "R8", "R9")]
            self.ret_reg = UC["UC_X86_REG_RAX"]
            self.sp_reg = UC["UC_X86_REG_RSP"]
            self.pc_reg = UC["UC_X86_REG_RIP"]
            self.ret_insn = b"\xc3\xcc\xcc\xcc"  # ret
        if err:
            say(f"unicorn cannot start: {uc_lib.uc_strerror(err).decode()}")
            os._exit(126)
        self.uc = eng
        self.regbuf = ctypes.c_uint64()
        self.regions = []  # [start, end, prot] of guest memory, host-backed
        self.mmaps = {}    # guest mmap start -> size
        self.status = None

    # -- registers and memory ----------------------------------------------
    def reg(self, r):
        uc_lib.uc_reg_read(self.uc, r, ctypes.byref(self.regbuf))
        return self.regbuf.value

    def set_reg(self, r, v):
        self.regbuf.value = v & 0xFFFFFFFFFFFFFFFF
        uc_lib.uc_reg_write(self.uc, r, ctypes.byref(self.regbuf))

    def map(self, start, size, prot):
        err = uc_lib.uc_mem_map_ptr(self.uc, start, size, prot, start)
        if err:
            raise MemoryError(f"unicorn cannot map {size:#x} bytes at {start:#x}: {uc_lib.uc_strerror(err).decode()}")
        self.regions.append([start, start + size, prot])

    def region(self, addr):
        for r in self.regions:
            if r[0] <= addr < r[1]:
                return r
        return None

    def check(self, addr, n, write=False):
        """Whether the program may touch [addr, addr + n) (for writing)."""
        if n == 0:
            return True
        end = addr + n
        want = 2 if write else 1
        while addr < end:
            r = self.region(addr)
            if r is None or not r[2] & want:
                return False
            addr = r[1]
        return True

    def need(self, addr, n, write=False):
        """As check, but a libSystem function that was handed bad memory
        faults the way the Mac's would."""
        if not self.check(addr, n, write):
            r = self.region(addr)
            raise Fault(signal.SIGBUS if r is not None else signal.SIGSEGV)

    def read(self, addr, n):
        return ctypes.string_at(addr, n)

    def write(self, addr, data):
        ctypes.memmove(addr, data, len(data))

    def cstring_len(self, addr):
        r = self.region(addr)
        at = addr
        while True:
            if r is None or not r[2] & 1:
                raise Fault(signal.SIGSEGV if r is None else signal.SIGBUS)
            p = libc.memchr(at, 0, r[1] - at)
            if p is not None:
                return p - addr
            at = r[1]
            r = self.region(at)

    # -- loading -------------------------------------------------------------
    def load(self):
        img = self.image
        segs = [s for s in img.segments if s[2] and not (s[1] == 0 and s[5] == 0 and s[4] == 0)]
        lo = min(s[1] for s in segs) & ~(PAGE - 1)
        hi = round_up(max(s[1] + s[2] for s in segs))
        span = hi - lo
        # The slide: the kernel puts a PIE anywhere; here a random multiple
        # of 16 KiB that leaves the image where the host has nothing (the
        # guest's addresses are the host's)
        rnd = int.from_bytes(os.urandom(4), "little")
        base = None
        for attempt in range(64):
            slide = ((rnd + attempt * 7919) % 0x8000) * PAGE if img.pie else 0
            base = host_map(span, lo + slide, fixed=True)
            if base is not None or not img.pie:
                break
        if base is None:
            say("no room for the program's segments")
            os._exit(126)
        self.slide = slide
        data = img.data
        self.seg_addrs = []
        for (name, vmaddr, vmsize, fileoff, filesize, prot) in img.segments:
            self.seg_addrs.append(vmaddr + slide)
        for (name, vmaddr, vmsize, fileoff, filesize, prot) in segs:
            if filesize:
                ctypes.memmove(vmaddr + slide, data[fileoff:fileoff + filesize], filesize)
        # the segments with their own protections (VM_PROT_READ 1, WRITE 2,
        # EXECUTE 4 in osfmk/mach/vm_prot.h are unicorn's UC_PROT bits);
        # writable until the fixups are done
        self.image_segs = []
        for (name, vmaddr, vmsize, fileoff, filesize, prot) in segs:
            start = (vmaddr + slide) & ~4095
            end = round_up(vmaddr + slide + vmsize, 4096)
            self.map(start, end - start, 7)
            self.image_segs.append((start, end, prot & 7))
        self.header = lo + slide

    def protect(self):
        for (start, end, prot) in self.image_segs:
            uc_lib.uc_mem_protect(self.uc, start, end - start, prot)
            for r in self.regions:
                if r[0] == start:
                    r[2] = prot

    def fixups(self, exports):
        img = self.image
        name = os.fsdecode(img.path)
        if img.chained:
            refuse_dyld(f"{name} uses LC_DYLD_CHAINED_FIXUPS, which this runner does not apply (link without -fixup_chains)")
        if img.dyld_info is None:
            if img.pie:
                refuse_dyld(f"{name} has neither LC_DYLD_INFO_ONLY nor chained fixups")
            return
        (rebase_off, rebase_size, bind_off, bind_size, _weak_off, _weak_size,
         lazy_off, lazy_size, _export_off, _export_size) = img.dyld_info
        data = img.data
        segs = img.segments
        slide = self.slide

        def seg_addr(k, off):
            if k >= len(segs) or off > segs[k][2]:
                refuse_dyld(f"{name}: a fixup names segment {k} offset {off:#x}, outside the image")
            return segs[k][1] + slide + off

        def ptr(addr):
            if not self.check(addr, 8):
                refuse_dyld(f"{name}: a fixup at {addr:#x} is outside the image")
            return ctypes.c_uint64.from_address(addr)

        # rebases: every pointer the linker wrote gets the slide added
        if slide:
            i, end = rebase_off, rebase_off + rebase_size
            addr = 0
            while i < end:
                op, imm = data[i] & 0xF0, data[i] & 0x0F
                i += 1
                if op == REBASE_OPCODE_DONE:
                    break
                if op == REBASE_OPCODE_SET_TYPE_IMM:
                    if imm != REBASE_TYPE_POINTER:
                        refuse_dyld(f"{name}: rebase type {imm} is not a pointer")
                elif op == REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
                    off, i = uleb(data, i)
                    addr = seg_addr(imm, off)
                elif op == REBASE_OPCODE_ADD_ADDR_ULEB:
                    off, i = uleb(data, i)
                    addr += off
                elif op == REBASE_OPCODE_ADD_ADDR_IMM_SCALED:
                    addr += imm * 8
                elif op in (REBASE_OPCODE_DO_REBASE_IMM_TIMES, REBASE_OPCODE_DO_REBASE_ULEB_TIMES,
                            REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB,
                            REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB):
                    times, skip = 1, 0
                    if op == REBASE_OPCODE_DO_REBASE_IMM_TIMES:
                        times = imm
                    elif op == REBASE_OPCODE_DO_REBASE_ULEB_TIMES:
                        times, i = uleb(data, i)
                    elif op == REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB:
                        skip, i = uleb(data, i)
                    else:
                        times, i = uleb(data, i)
                        skip, i = uleb(data, i)
                    for _ in range(times):
                        p = ptr(addr)
                        p.value = (p.value + slide) & 0xFFFFFFFFFFFFFFFF
                        addr += 8 + skip
                else:
                    refuse_dyld(f"{name}: unknown rebase opcode {op:#x}")

        # binds, the lazy ones too (each of those ends with DONE)
        for start, size, lazy in ((bind_off, bind_size, False), (lazy_off, lazy_size, True)):
            i, end = start, start + size
            addr = ordinal = addend = flags = 0
            sym = b""
            while i < end:
                op, imm = data[i] & 0xF0, data[i] & 0x0F
                i += 1
                if op == BIND_OPCODE_DONE:
                    if lazy:
                        continue
                    break
                if op == BIND_OPCODE_SET_DYLIB_ORDINAL_IMM:
                    ordinal = imm
                elif op == BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB:
                    ordinal, i = uleb(data, i)
                elif op == BIND_OPCODE_SET_DYLIB_SPECIAL_IMM:
                    ordinal = -(16 - imm) if imm else 0
                elif op == BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM:
                    stop = data.index(b"\0", i)
                    sym, i, flags = data[i:stop], stop + 1, imm
                elif op == BIND_OPCODE_SET_TYPE_IMM:
                    if imm != BIND_TYPE_POINTER:
                        refuse_dyld(f"{name}: bind type {imm} is not a pointer")
                elif op == BIND_OPCODE_SET_ADDEND_SLEB:
                    addend, i = sleb(data, i)
                elif op == BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
                    off, i = uleb(data, i)
                    addr = seg_addr(imm, off)
                elif op == BIND_OPCODE_ADD_ADDR_ULEB:
                    off, i = uleb(data, i)
                    addr = (addr + off) & 0xFFFFFFFFFFFFFFFF
                elif op in (BIND_OPCODE_DO_BIND, BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB,
                            BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED,
                            BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB):
                    times, skip = 1, 0
                    if op == BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB:
                        skip, i = uleb(data, i)
                    elif op == BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED:
                        skip = imm * 8
                    elif op == BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB:
                        times, i = uleb(data, i)
                        skip, i = uleb(data, i)
                    target = self.resolve(sym, ordinal, flags, exports)
                    for _ in range(times):
                        ptr(addr).value = (target + addend) & 0xFFFFFFFFFFFFFFFF if target else 0
                        addr += 8 + skip
                elif op == BIND_OPCODE_THREADED:
                    refuse_dyld(f"{name}: threaded binds (arm64e) are not applied")
                else:
                    refuse_dyld(f"{name}: unknown bind opcode {op:#x}")

    def resolve(self, sym, ordinal, flags, exports):
        img = self.image
        # ordinal 1.. names a library in load order; 0 (self), -1 (main
        # executable), -2 (flat lookup), -3 (weak lookup) are loader.h's
        # BIND_SPECIAL_DYLIB_*. libSystem is the only library there is.
        if ordinal > len(img.dylibs):
            refuse_dyld(f"bad library ordinal {ordinal} for symbol {os.fsdecode(sym)} in {os.fsdecode(img.path)}")
        if ordinal in (0, -1):
            refuse_dyld(f"Symbol not found: {os.fsdecode(sym)} (bound to the program itself, which this runner does not look up)")
        target = exports.get(sym)
        if target is None:
            if flags & BIND_SYMBOL_FLAGS_WEAK_IMPORT:
                return 0
            refuse_dyld(f"Symbol not found: {os.fsdecode(sym)} (referenced from {os.fsdecode(img.path)}, expected in /usr/lib/libSystem.B.dylib)")
        return target


class LibSystem:
    """The functions and data of libSystem that the programs import, carried
    out on the host with macOS's numbers."""

    def __init__(self, m):
        self.m = m
        arch = m.arch
        funcs = {
            b"_read": self.f_read, b"_write": self.f_write, b"_close": self.f_close,
            b"_lseek": self.f_lseek, b"_pread": self.f_pread, b"_fcntl": self.f_fcntl,
            b"_poll": self.f_poll, b"_recv": self.f_recv, b"_recvmsg": self.f_recvmsg,
            b"_getsockopt": self.f_getsockopt, b"_mmap": self.f_mmap,
            b"_munmap": self.f_munmap, b"___error": self.f_error,
            b"_strerror": self.f_strerror, b"_memcpy": self.f_memmove,
            b"_memmove": self.f_memmove, b"_memset": self.f_memset,
            b"_strlen": self.f_strlen, b"_bzero": self.f_bzero,
            b"___stack_chk_fail": self.f_stack_chk_fail,
            b"dyld_stub_binder": self.f_stub_binder,
        }
        if arch == "x86_64":
            # x86-64 has both: _fstat with the legacy 32-bit-inode struct
            # stat, _fstat$INODE64 with the 64-bit-inode one; ___bzero is
            # what the compiler may call for a zeroing
            funcs[b"_fstat"] = self.f_fstat_legacy
            funcs[b"_fstat$INODE64"] = self.f_fstat64
            funcs[b"___bzero"] = self.f_bzero
        else:
            # arm64 has only 64-bit inodes, under the plain name
            funcs[b"_fstat"] = self.f_fstat64
        self.funcs = list(funcs.values())
        n = len(self.funcs) + 1  # and the address main returns to
        stub_size = round_up(n * 4)
        data_size = round_up(8 + 8 + 64 + sum(len(t) + 1 for t in MAC_ERRLIST))
        base = host_map(stub_size + data_size)
        if base is None:
            say("no memory for libSystem")
            os._exit(126)
        m.write(base, m.ret_insn * n)
        m.map(base, stub_size, 5)             # read + execute
        self.stub_base = base
        self.exit_addr = base + 4 * (n - 1)
        data = base + stub_size
        m.map(data, data_size, 3)            # read + write
        self.errno_addr = data               # the program's errno cell
        self.guard_addr = data + 8           # ___stack_chk_guard
        m.write(self.guard_addr, os.urandom(8))
        self.unknown_addr = data + 16        # strerror's buffer for others
        at = data + 80
        self.errtexts = []
        for t in MAC_ERRLIST:
            b = t.encode() + b"\0"
            m.write(at, b)
            self.errtexts.append(at)
            at += len(b)
        self.exports = {sym: base + 4 * k for k, sym in enumerate(funcs)}
        self.exports[b"___stack_chk_guard"] = self.guard_addr
        self.names = list(funcs)

    # -- calling convention --------------------------------------------------
    def arg(self, k):
        return self.m.reg(self.m.args[k])

    def vararg(self, k):
        """The k-th variadic argument of a call with `k` fixed ones: arm64
        macOS puts variadic arguments on the stack, 8 bytes each; x86-64 in
        the next register."""
        m = self.m
        if m.arch == "arm64":
            sp = m.reg(m.sp_reg)
            m.need(sp, 8)
            return ctypes.c_uint64.from_address(sp).value
        return m.reg(m.args[k])

    def fail(self, mac):
        ctypes.c_int32.from_address(self.errno_addr).value = mac
        return -1

    def host_fail(self, table=L2M_ERRNO):
        return self.fail(table.get(ctypes.get_errno(), M_EIO))

    def result(self, r, table=L2M_ERRNO):
        return self.host_fail(table) if r < 0 else r

    # -- descriptors -----------------------------------------------------------
    def f_read(self):
        fd, buf, n = s32(self.arg(0)), self.arg(1), self.arg(2)
        if not self.m.check(buf, n, write=True):
            return self.fail(M_EFAULT)
        r = libc.read(fd, buf, n)
        if r < 0 and ctypes.get_errno() == EINVAL_HOST:
            r = self._direct_read(fd, buf, n, None)
        return self.result(r)

    @staticmethod
    def _direct_read(fd, buf, n, at):
        """A read of a file opened (by a Linux parent) with O_DIRECT, which
        macOS does not have: Linux refuses a buffer, offset or length off its
        block size with EINVAL, where a Mac reading a file uncached
        (F_NOCACHE) takes any. Reads the blocks around the range into an
        aligned buffer instead, and moves the offset as read would."""
        fl = libc.fcntl(fd, L_F_GETFL, 0)
        if fl < 0 or not fl & os.O_DIRECT:
            ctypes.set_errno(EINVAL_HOST)
            return -1
        cur = at if at is not None else libc.lseek(fd, 0, 1)
        if cur < 0:
            ctypes.set_errno(EINVAL_HOST)
            return -1
        start = cur & ~4095
        length = round_up(cur + n, 4096) - start
        bounce = host_map(length)
        if bounce is None:
            ctypes.set_errno(12)  # Linux ENOMEM
            return -1
        try:
            got = libc.pread(fd, bounce, length, start)
            if got < 0:
                return -1
            take = max(0, min(n, start + got - cur))
            ctypes.memmove(buf, bounce + (cur - start), take)
            if at is None:
                libc.lseek(fd, cur + take, 0)
            return take
        finally:
            libc.munmap(bounce, length)

    def f_write(self):
        fd, buf, n = s32(self.arg(0)), self.arg(1), self.arg(2)
        if not self.m.check(buf, n):
            return self.fail(M_EFAULT)
        return self.result(libc.write(fd, buf, n))

    def f_pread(self):
        fd, buf, n, off = s32(self.arg(0)), self.arg(1), self.arg(2), s64(self.arg(3))
        if not self.m.check(buf, n, write=True):
            return self.fail(M_EFAULT)
        r = libc.pread(fd, buf, n, off)
        if r < 0 and ctypes.get_errno() == EINVAL_HOST and off >= 0:
            r = self._direct_read(fd, buf, n, off)
        return self.result(r)

    def f_close(self):
        return self.result(libc.close(s32(self.arg(0))))

    def f_lseek(self):
        fd, off, whence = s32(self.arg(0)), s64(self.arg(1)), s32(self.arg(2))
        if whence not in WHENCE:
            return self.fail(M_EINVAL)
        return self.result(libc.lseek(fd, off, WHENCE[whence]))

    def f_fcntl(self):
        fd, cmd = s32(self.arg(0)), s32(self.arg(1))
        arg = self.vararg(2)
        if cmd == M_F_GETFL:
            r = libc.fcntl(fd, L_F_GETFL, 0)
            if r < 0:
                return self.host_fail()
            mac = r & M_O_ACCMODE
            for mflag, lflag in FL_PAIRS:
                if r & lflag == lflag:
                    mac |= mflag
            return mac
        if cmd == M_F_SETFL:
            # macOS changes only its FCNTLFLAGS and ignores the other bits;
            # the Linux flags it has no name for (O_DIRECT, O_NOATIME) stay
            cur = libc.fcntl(fd, L_F_GETFL, 0)
            if cur < 0:
                return self.host_fail()
            new = cur & ~L_SETFL_MASK
            for mflag, lflag in FL_PAIRS:
                if arg & M_SETFL_MASK & mflag and lflag & L_SETFL_MASK:
                    new |= lflag
            return self.result(libc.fcntl(fd, L_F_SETFL, new))
        if cmd == M_F_GETFD:
            return self.result(libc.fcntl(fd, L_F_GETFD, 0))
        if cmd == M_F_SETFD:
            return self.result(libc.fcntl(fd, L_F_SETFD, s32(arg) & 1))
        if cmd in (M_F_DUPFD, M_F_DUPFD_CLOEXEC):
            lcmd = L_F_DUPFD if cmd == M_F_DUPFD else L_F_DUPFD_CLOEXEC
            return self.result(libc.fcntl(fd, lcmd, s32(arg)))
        if cmd == M_F_GETOWN:
            return self.result(libc.fcntl(fd, L_F_GETOWN, 0))
        if cmd == M_F_SETOWN:
            return self.result(libc.fcntl(fd, L_F_SETOWN, s32(arg)))
        if cmd == M_F_NOCACHE:
            # turns the file's caching off: the data read and written is the
            # same either way, so on the host it only checks the descriptor
            r = libc.fcntl(fd, L_F_GETFD, 0)
            return self.host_fail() if r < 0 else 0
        if cmd == M_F_FULLFSYNC:
            return self.result(libc.fsync(fd))
        return self.fail(M_EINVAL)

    def _fstat(self, layout):
        fd, buf = s32(self.arg(0)), self.arg(1)
        if not self.m.check(buf, layout.size, write=True):
            return self.fail(M_EFAULT)
        try:
            st = os.fstat(fd)
        except OSError as e:
            return self.fail(mac_errno(e.errno))
        # macOS's dev_t is major << 24 | minor (bsd/sys/types.h makedev)
        dev = s32(os.major(st.st_dev) << 24 | os.minor(st.st_dev) & 0xFFFFFF)
        rdev = s32(os.major(st.st_rdev) << 24 | os.minor(st.st_rdev) & 0xFFFFFF)
        nlink = min(st.st_nlink, 0xFFFF)
        times = []
        for ns in (st.st_atime_ns, st.st_mtime_ns, st.st_ctime_ns):
            times += divmod(ns, 1000000000)
        if layout is STAT64:
            # Linux keeps no birth time in struct stat: the earlier of the
            # change and modification times stands in for it
            birth = list(divmod(min(st.st_ctime_ns, st.st_mtime_ns), 1000000000))
            packed = layout.pack(dev, st.st_mode, nlink, st.st_ino, st.st_uid, st.st_gid, rdev,
                                 *times, *birth, st.st_size, st.st_blocks, st.st_blksize,
                                 0, 0, 0, 0, 0)
        else:
            packed = layout.pack(dev, st.st_ino & 0xFFFFFFFF, st.st_mode, nlink, st.st_uid,
                                 st.st_gid, rdev, *times, st.st_size, st.st_blocks,
                                 st.st_blksize, 0, 0, 0, 0, 0)
        self.m.write(buf, packed)
        return 0

    def f_fstat64(self):
        return self._fstat(STAT64)

    def f_fstat_legacy(self):
        return self._fstat(STAT_LEGACY)

    def f_poll(self):
        fds, n, timeout = self.arg(0), self.arg(1) & 0xFFFFFFFF, s32(self.arg(2))
        if n > 0 and not self.m.check(fds, n * 8, write=True):
            return self.fail(M_EFAULT)
        arr = (ctypes.c_int16 * (n * 4)).from_address(fds) if n else None
        if n > 1 << 20:
            return self.fail(M_EINVAL)
        host = (ctypes.c_int16 * (n * 4))()
        for k in range(n):
            ctypes.memmove(ctypes.byref(host, 8 * k), fds + 8 * k, 4)
            ev = arr[4 * k + 2] & 0xFFFF
            if ev & ~M_POLL_KNOWN:
                return self.fail(M_EINVAL)
            lev = 0
            for mbit, lbit in POLL_PAIRS:
                if ev & mbit:
                    lev |= lbit
            host[4 * k + 2] = lev
        r = libc.poll(host, n, timeout)
        if r < 0:
            return self.host_fail()
        for k in range(n):
            lrev = host[4 * k + 3] & 0xFFFF
            if lrev & L_POLLWRNORM:
                lrev |= 0x0004
            mrev = 0
            for mbit, lbit in POLL_PAIRS:
                if lrev & lbit:
                    mrev |= mbit
            arr[4 * k + 3] = mrev
        return r

    def _msg_flags_in(self, flags):
        flags &= 0xFFFFFFFF
        out = 0
        for mbit, lbit in MSG_PAIRS:
            if flags & mbit:
                out |= lbit
                flags &= ~mbit
        return None if flags else out

    @staticmethod
    def _msg_flags_out(lflags):
        out = 0
        for mbit, lbit in MSG_PAIRS:
            if lflags & lbit:
                out |= mbit
        return out

    def f_recv(self):
        fd, buf, n, flags = s32(self.arg(0)), self.arg(1), self.arg(2), self.arg(3)
        lflags = self._msg_flags_in(flags)
        if lflags is None:
            return self.fail(M_EINVAL)
        if not self.m.check(buf, n, write=True):
            return self.fail(M_EFAULT)
        r = libc.recv(fd, buf, n, lflags)
        if r < 0 and self._shut_for_reading(fd):
            return 0
        return self.result(r, SOCKET_ERRNO)

    @staticmethod
    def _shut_for_reading(fd):
        """Whether a call that failed with EAGAIN was on a socket shut for
        reading: Linux gives a datagram socket's non-blocking receive EAGAIN
        there, macOS its end, 0 (XNU bsd/kern/uipc_socket.c soreceive:
        SS_CANTRCVMORE). Linux's poll says so with POLLRDHUP (0x2000)."""
        if ctypes.get_errno() != 11:  # Linux EAGAIN
            return False
        p = (ctypes.c_int16 * 4)()
        ctypes.c_int32.from_buffer(p).value = fd
        p[2] = 0x2000
        ok = libc.poll(p, 1, 0) == 1 and p[3] & 0x2000
        ctypes.set_errno(11)
        return bool(ok)

    def f_recvmsg(self):
        m = self.m
        fd, msg, flags = s32(self.arg(0)), self.arg(1), self.arg(2)
        lflags = self._msg_flags_in(flags)
        if lflags is None:
            return self.fail(M_EINVAL)
        if not m.check(msg, MSGHDR.size, write=True):
            return self.fail(M_EFAULT)
        name, namelen, iov, iovlen, control, controllen, _ = MSGHDR.unpack(m.read(msg, MSGHDR.size))
        if iovlen < 0 or iovlen > IOV_MAX:
            return self.fail(40)  # EMSGSIZE, as XNU's recvmsg gives
        if iovlen and not m.check(iov, 16 * iovlen):
            return self.fail(M_EFAULT)
        for k in range(iovlen):
            base, ln = struct.unpack_from("<QQ", m.read(iov + 16 * k, 16))
            if not m.check(base, ln, write=True):
                return self.fail(M_EFAULT)
        if name and not m.check(name, namelen, write=True):
            return self.fail(M_EFAULT)
        if control and not m.check(control, controllen, write=True):
            return self.fail(M_EFAULT)
        hname = ctypes.create_string_buffer(128)
        hctl = ctypes.create_string_buffer(controllen * 2 + 64 if control else 0)
        hdr = struct.pack("<QI4xQQQQi4x", ctypes.addressof(hname) if name else 0, 128 if name else 0,
                          iov, iovlen, ctypes.addressof(hctl) if control and controllen else 0,
                          len(hctl) if control and controllen else 0, 0)
        hbuf = ctypes.create_string_buffer(hdr, len(hdr))
        r = libc.recvmsg(fd, hbuf, lflags)
        if r < 0 and self._shut_for_reading(fd):
            m.write(msg + 8, struct.pack("<I", 0))
            m.write(msg + 40, struct.pack("<Ii", 0, 0))
            return 0
        if r < 0:
            return self.host_fail(SOCKET_ERRNO)
        (_, hnamelen, _, _, _, hctllen, hflags) = struct.unpack("<QI4xQQQQi4x", hbuf.raw)
        mflags = self._msg_flags_out(hflags)
        out_namelen = 0
        if name and hnamelen:
            sa = self._sockaddr_out(hname.raw[:hnamelen])
            m.write(name, sa[:namelen])
            out_namelen = len(sa)
        out_ctl, truncated = self._control_out(hctl.raw[:hctllen], controllen if control else 0)
        if out_ctl:
            m.write(control, out_ctl)
        if truncated:
            mflags |= M_MSG_CTRUNC
        m.write(msg + 8, struct.pack("<I", out_namelen))
        m.write(msg + 40, struct.pack("<Ii", len(out_ctl), mflags))
        return r

    @staticmethod
    def _sockaddr_out(sa):
        """A Linux sockaddr as macOS's: sa_len and sa_family bytes first."""
        if len(sa) < 2:
            return b""
        (family,) = struct.unpack_from("<H", sa)
        if family == L_AF_INET6:
            family = M_AF_INET6
        rest = sa[2:]
        if family == 1:  # AF_UNIX: sun_path is 104 bytes on macOS
            rest = rest[:104]
        total = 2 + len(rest)
        return bytes([min(total, 255), family & 0xFF]) + rest

    @staticmethod
    def _control_out(ctl, room):
        """Linux control messages as macOS's; SCM_RIGHTS is carried, others
        (no such message comes unless asked for) are dropped."""
        out = b""
        truncated = False
        i = 0
        while i + 16 <= len(ctl):
            ln, level, typ = struct.unpack_from("<Qii", ctl, i)
            if ln < 16:
                break
            payload = ctl[i + 16:i + ln]
            i += (ln + 7) & ~7
            if level == L_SOL_SOCKET and typ == SCM_RIGHTS:
                msg = struct.pack("<Iii", 12 + len(payload), M_SOL_SOCKET, SCM_RIGHTS) + payload
                padded = msg + b"\0" * (-len(msg) % 4)
                if len(out) + len(msg) > room:
                    truncated = True
                    for k in range(0, len(payload) - 3, 4):
                        os.close(struct.unpack_from("<i", payload, k)[0])
                    continue
                out += padded if len(out) + len(padded) <= room else msg
        return out, truncated

    def f_getsockopt(self):
        m = self.m
        fd, level, opt, val, lenp = s32(self.arg(0)), s32(self.arg(1)), s32(self.arg(2)), self.arg(3), self.arg(4)
        if not m.check(lenp, 4, write=True):
            return self.fail(M_EFAULT)
        (room,) = struct.unpack("<I", m.read(lenp, 4))
        if val and not m.check(val, room, write=True):
            return self.fail(M_EFAULT)
        if level == M_SOL_SOCKET and opt in SO_PAIRS:
            llevel, lopt = L_SOL_SOCKET, SO_PAIRS[opt]
        elif level == IPPROTO_TCP and opt == TCP_NODELAY:
            llevel, lopt = level, opt
        else:
            return self.fail(M_ENOPROTOOPT)
        hval = ctypes.create_string_buffer(max(room, 16))
        hlen = ctypes.c_uint32(len(hval))
        r = libc.getsockopt(fd, llevel, lopt, hval, ctypes.byref(hlen))
        if r < 0:
            return self.host_fail(SOCKET_ERRNO)
        out = hval.raw[:hlen.value]
        if level == M_SOL_SOCKET and opt == M_SO_ERROR and len(out) >= 4:
            (e,) = struct.unpack_from("<i", out)
            out = struct.pack("<i", mac_errno(e) if e else 0) + out[4:]
        out = out[:room]
        if val:
            m.write(val, out)
        m.write(lenp, struct.pack("<I", len(out)))
        return 0

    # -- memory ----------------------------------------------------------------
    def f_mmap(self):
        m = self.m
        # the address is only a hint, which the host's mmap does without
        _hint, size, prot, flags, fd, off = (self.arg(0), self.arg(1), s32(self.arg(2)),
                                           s32(self.arg(3)), s32(self.arg(4)), s64(self.arg(5)))
        fail = ctypes.c_void_p(-1).value  # MAP_FAILED
        if prot & ~M_PROT_ALL or flags & ~M_MAP_KNOWN or size == 0:
            self.fail(M_EINVAL)
            return fail
        if flags & M_MAP_FIXED:
            # a fixed mapping could land on the host's own memory (the guest's
            # addresses are the host's): refused, as for no room
            self.fail(M_ENOMEM)
            return fail
        lflags = 0
        for mbit, lbit in ((M_MAP_SHARED, L_MAP_SHARED), (M_MAP_PRIVATE, L_MAP_PRIVATE),
                           (M_MAP_NORESERVE, L_MAP_NORESERVE), (M_MAP_ANON, L_MAP_ANONYMOUS)):
            if flags & mbit:
                lflags |= lbit
        if flags & M_MAP_ANON:
            fd = -1  # macOS reads fd as a VM tag here; Linux wants -1
        length = round_up(size, 4096)
        hprot = prot | (1 if prot & 4 else 0)  # unicorn reads what it runs
        p = libc.mmap(None, length, hprot, lflags, fd, off)
        if p is None or p == MAP_FAILED:
            self.host_fail()
            return fail
        try:
            m.map(p, length, prot)
        except MemoryError:
            libc.munmap(p, length)
            self.fail(M_ENOMEM)
            return fail
        m.mmaps[p] = length
        return p

    def f_munmap(self):
        m = self.m
        addr, size = self.arg(0), self.arg(1)
        if addr & 4095 or size == 0:
            return self.fail(M_EINVAL)
        length = round_up(size, 4096)
        # only what the program mapped itself, whole
        if m.mmaps.get(addr) != length:
            return self.fail(M_EINVAL)
        uc_lib.uc_mem_unmap(m.uc, addr, length)
        m.regions = [r for r in m.regions if r[0] != addr]
        del m.mmaps[addr]
        return self.result(libc.munmap(addr, length))

    def f_memmove(self):
        to, frm, n = self.arg(0), self.arg(1), self.arg(2)
        self.m.need(frm, n)
        self.m.need(to, n, write=True)
        if n:
            libc.memmove(to, frm, n)
        return to

    def f_memset(self):
        to, c, n = self.arg(0), self.arg(1) & 0xFF, self.arg(2)
        self.m.need(to, n, write=True)
        if n:
            libc.memset(to, c, n)
        return to

    def f_bzero(self):
        to, n = self.arg(0), self.arg(1)
        self.m.need(to, n, write=True)
        if n:
            libc.memset(to, 0, n)
        return 0

    def f_strlen(self):
        return self.m.cstring_len(self.arg(0))

    def f_error(self):
        return self.errno_addr

    def f_strerror(self):
        n = s32(self.arg(0))
        if 0 <= n < len(self.errtexts):
            return self.errtexts[n]
        self.m.write(self.unknown_addr, (UNKNOWN_ERROR + str(n)).encode() + b"\0")
        return self.unknown_addr

    def f_stack_chk_fail(self):
        say("stack smashing detected (___stack_chk_fail): abort")
        die_by(signal.SIGABRT)

    def f_stub_binder(self):
        say("dyld_stub_binder called, though every lazy symbol was bound at start: abort")
        die_by(signal.SIGABRT)


def build_stack(m, lib, path, argv, envp, stacksize):
    """The stack as XNU lays it for an LC_MAIN program: argc, argv, NULL,
    envp, NULL, apple, NULL, then the strings; 16-byte aligned."""
    apple = [b"executable_path=" + path]
    strings = [s + b"\0" for s in argv + envp + apple]
    strings_size = sum(map(len, strings))
    ptrs_size = 8 * (1 + len(argv) + 1 + len(envp) + 1 + len(apple) + 1)
    main_stack = max(stacksize, 8 << 20)
    size = round_up(main_stack + strings_size + ptrs_size + 4096)
    base = host_map(size)
    if base is None:
        say("no memory for the stack")
        os._exit(126)
    m.map(base, size, 3)
    top = base + size
    at = top - strings_size
    blob = b"".join(strings)
    m.write(at, blob)
    addrs = []
    for s in strings:
        addrs.append(at)
        at += len(s)
    na, ne = len(argv), len(envp)
    vec = ([na] + addrs[:na] + [0] + addrs[na:na + ne] + [0] + addrs[na + ne:] + [0])
    sp = (top - strings_size - 8 * len(vec)) & ~15
    m.write(sp, struct.pack(f"<{len(vec)}Q", *vec))
    argv_addr = sp + 8
    envp_addr = argv_addr + 8 * (na + 1)
    apple_addr = envp_addr + 8 * (ne + 1)
    return sp, na, argv_addr, envp_addr, apple_addr


def program_environment(pwd):
    """The environment as this process was given it: /proc/self/environ,
    since Python's start-up adds LC_CTYPE to os.environ where the locale is
    C. The wrapper's shell exports PWD as it starts; `pwd` is the PWD entry
    it was given (b"" for none), as the wrapper read it, or None to keep."""
    try:
        with open("/proc/self/environ", "rb") as f:
            envp = f.read().split(b"\0")[:-1]
    except OSError:
        envp = [k + b"=" + v for k, v in os.environb.items()]
    if pwd is not None:
        envp = [e for e in envp if not e.startswith(b"PWD=")]
        if pwd:
            envp.append(pwd)
    return envp


def main():
    args = [os.fsencode(a) for a in sys.argv[1:]]
    ignored = 0
    pwd = None  # the PWD the program was given: leave, b"" for none, or b"PWD=..."
    stdin_from = None  # where the wrapper keeps a standard input Python refuses
    while args and args[0].startswith(b"--"):
        opt = args.pop(0)
        if opt.startswith(b"--sig-ignored="):
            ignored = int(opt[len(b"--sig-ignored="):] or b"0", 16)
        elif opt.startswith(b"--stdin-from="):
            stdin_from = int(opt[len(b"--stdin-from="):])
        elif opt == b"--no-pwd":
            pwd = b""
        elif opt.startswith(b"--pwd="):
            pwd = b"PWD=" + opt[len(b"--pwd="):]
        else:
            break
    if len(args) < 2:
        say("usage: macho_runner.py [--sig-ignored=HEX] [--pwd=DIR|--no-pwd] PROGRAM ARGV0 [ARG...]")
        os._exit(2)

    def was_ignored(sig):
        return bool(ignored >> (sig - 1) & 1)

    # Python set SIGINT to its own handler (unless it was ignored): the
    # program's Ctrl-C ends it as it would end the Mac program
    signal.signal(signal.SIGINT, signal.SIG_IGN if was_ignored(signal.SIGINT) else signal.SIG_DFL)
    path, argv = args[0], args[1:]
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        refuse_exec(f"{os.fsdecode(path)}: {e.strerror}")
    image = Image(path, data)
    for kind, lib_name in image.dylibs:
        if lib_name != LIBSYSTEM:
            refuse_dyld(f"Library not loaded: {os.fsdecode(lib_name)} ({kind} in {os.fsdecode(path)}; "
                        f"this runner provides only /usr/lib/libSystem.B.dylib)")
    m = Machine(image)
    m.load()
    lib = LibSystem(m)
    m.fixups(lib.exports)
    m.protect()
    envp = program_environment(pwd)
    trace = any(e.startswith(b"MACHO_RUN_TRACE=") for e in envp)
    envp = [e for e in envp if not e.startswith(b"MACHO_RUN_TRACE=")]
    sp, argc, argv_addr, envp_addr, apple_addr = build_stack(m, lib, path, argv, envp, image.stacksize)
    entry = image.segments[[s[0] for s in image.segments].index("__TEXT")][1] + m.slide + image.entryoff

    funcs, stub_base, exit_addr = lib.funcs, lib.stub_base, lib.exit_addr
    ret_reg = m.ret_reg
    state = {"fault": None}

    def on_stub(uc, address, size, user):
        if address == exit_addr:
            os._exit(m.reg(ret_reg) & 0xFF)  # exit(main's value): the low 8 bits
        try:
            r = funcs[(address - stub_base) >> 2]()
        except Fault as f:
            state["fault"] = f.sig
            uc_lib.uc_emu_stop(uc)
            return
        m.set_reg(ret_reg, r)

    def on_intr(uc, intno, user):
        # arm64: EXCP_UDEF 1 / EXCP_BKPT 7 (unicorn's qemu target/arm);
        # x86: #BP 3, #UD 6
        if m.arch == "arm64":
            state["fault"] = signal.SIGTRAP if intno == 7 else signal.SIGILL
        else:
            state["fault"] = signal.SIGTRAP if intno == 3 else signal.SIGILL
        uc_lib.uc_emu_stop(uc)

    code_cb = CODE_CB(on_stub)
    intr_cb = INTR_CB(on_intr)
    hh = ctypes.c_size_t()
    uc_lib.uc_hook_add(m.uc, ctypes.byref(hh), UC["UC_HOOK_CODE"], ctypes.cast(code_cb, ctypes.c_void_p),
                       None, stub_base, exit_addr + 3)
    uc_lib.uc_hook_add(m.uc, ctypes.byref(hh), UC["UC_HOOK_INTR"], ctypes.cast(intr_cb, ctypes.c_void_p),
                       None, 1, 0)

    m.set_reg(m.args[0], argc)
    m.set_reg(m.args[1], argv_addr)
    m.set_reg(m.args[2], envp_addr)
    m.set_reg(m.args[3], apple_addr)
    if m.arch == "arm64":
        m.set_reg(UC["UC_ARM64_REG_X30"], exit_addr)
        m.set_reg(m.sp_reg, sp)
        # FP and SIMD on at EL0 (CPACR_EL1.FPEN = 0b11)
        m.set_reg(UC["UC_ARM64_REG_CPACR_EL1"], m.reg(UC["UC_ARM64_REG_CPACR_EL1"]) | 3 << 20)
    else:
        sp -= 8  # the return address main's call pushed
        m.write(sp, struct.pack("<Q", exit_addr))
        m.set_reg(m.sp_reg, sp)

    # the signals Python ignores (SIGPIPE, SIGXFSZ) back as the program got
    # them: a write to a pipe with no reader kills it unless SIGPIPE was
    # ignored when it started, in which case the write fails with EPIPE
    for sig in (signal.SIGPIPE, signal.SIGXFSZ):
        signal.signal(sig, signal.SIG_IGN if was_ignored(sig) else signal.SIG_DFL)

    if stdin_from is not None:
        # Python will not start on a directory as standard input: the
        # wrapper kept the program's one on another descriptor
        os.dup2(stdin_from, 0, inheritable=True)
        os.close(stdin_from)
    err = uc_lib.uc_emu_start(m.uc, entry, 0, 0, 0)
    sig = state["fault"]
    if sig is None:
        sig = {UC["UC_ERR_READ_UNMAPPED"]: signal.SIGSEGV, UC["UC_ERR_WRITE_UNMAPPED"]: signal.SIGSEGV,
               UC["UC_ERR_FETCH_UNMAPPED"]: signal.SIGSEGV, UC["UC_ERR_READ_PROT"]: signal.SIGBUS,
               UC["UC_ERR_WRITE_PROT"]: signal.SIGBUS, UC["UC_ERR_FETCH_PROT"]: signal.SIGBUS,
               UC["UC_ERR_INSN_INVALID"]: signal.SIGILL, UC["UC_ERR_EXCEPTION"]: signal.SIGILL,
               UC["UC_ERR_READ_UNALIGNED"]: signal.SIGBUS, UC["UC_ERR_WRITE_UNALIGNED"]: signal.SIGBUS,
               UC["UC_ERR_FETCH_UNALIGNED"]: signal.SIGBUS}.get(err)
    if trace:
        say(f"stopped at {m.reg(m.pc_reg):#x}: {uc_lib.uc_strerror(err).decode()} (signal {sig})")
    die_by(sig if sig is not None else signal.SIGILL)


if __name__ == "__main__":
    main()
