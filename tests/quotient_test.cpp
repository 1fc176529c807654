// SPDX-License-Identifier: MIT
// Behaviour of quotient, run as a real process.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <set>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "direct_io.h"
#include "failing_close.h"
#include "german_locale.h"
#include "harness.h"
#include "libc_error_text.h"
#include "loop_device.h"
#include "pair_reference.h"
#include "quotient_cases.h"
#include "strace_inject.h"
#include "system_calls.h"
#include "tested.h"

using harness::Error;
using harness::Input;
using harness::Output;
using harness::run;

namespace {

const char *const quotient = tested::quotient_path;

TEST(Quotient, WritesTruncatedQuotient) {
  for (const Case &c : written_cases()) {
    SCOPED_TRACE(c.in.size() > 40 ? c.in.substr(0, 40) + "..." : c.in);
    const auto r = run(quotient, {"quotient"}, {.input = c.in});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Quotient, RejectsWhatIsNotAPairOfIntegers) {
  for (const Case &c : rejected_cases()) {
    SCOPED_TRACE(c.in.size() > 40 ? c.in.substr(0, 40) + "..." : c.in);
    const auto r = run(quotient, {"quotient"}, {.input = c.in});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.out);
    EXPECT_EQ(r.status, 1);
  }
}

TEST(Quotient, ArgumentsChangeNothing) {
  const std::vector<std::vector<std::string>> argvs = {
      {}, {"quotient", "--help"}, {"q", "9,9", "%s%n"}};
  for (const auto &argv : argvs) {
    const auto r = run(quotient, argv, {.input = "7,2\n"});
    EXPECT_EQ(r.out, "v =3.000000\n");
    EXPECT_EQ(r.status, 0);
  }
}

// The locale is never consulted: under a locale whose decimal point is ','
// and whose messages are German, output and messages stay the same.
TEST(Quotient, LocaleChangesNothing) {
  const std::string &dir = german_locale_path();
  if (dir.empty())
    GTEST_SKIP() << "localedef or the de_DE sources are missing (Debian: "
                    "locales): no real locale to test under";
  const std::vector<std::string> env = german_environment(dir);
  // The locale built is real: its decimal point is ','. (Asked of another
  // program, since the C library's locale loading keeps memory that a leak
  // checker would report here.)
  const auto radix =
      run("/usr/bin/locale", {"locale", "-k", "decimal_point"}, {.env = env});
  ASSERT_EQ(radix.out, "decimal_point=\",\"\n") << radix.err;

  auto r = run(quotient, {"quotient"}, {.input = "-7000001,2\n", .env = env});
  EXPECT_EQ(r.out, "v =-3500000.000000\n");
  EXPECT_EQ(r.status, 0);
  r = run(quotient, {"quotient"}, {.in = Input::closed, .env = env});
  EXPECT_EQ(r.err, "quotient: read error: Bad file descriptor\n");
  r = run(quotient, {"quotient"}, {.input = "7,0", .env = env});
  EXPECT_EQ(r.err, "quotient: division by zero\n");
}

TEST(Quotient, ReportsUnreadableInputAndUnwritableOutput) {
  auto r = run(quotient, {"quotient"}, {.in = Input::closed});
  EXPECT_EQ(r.err, "quotient: read error: Bad file descriptor\n");
  EXPECT_EQ(r.status, 1);

  const harness::Fd dir(open("/", O_RDONLY | O_CLOEXEC));
  ASSERT_GE(dir.get(), 0);
  r = run(quotient, {"quotient"}, {.in = Input::fd, .input_fd = dir.get()});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quotient: read error: Is a directory\n");
  EXPECT_EQ(r.status, 1);

  // An eventfd accepts lseek, which does nothing there, and is read eight
  // bytes at a time or not at all. Read a byte at a time, as what is no
  // file is, it refuses and keeps its bytes; read in blocks, as a file is,
  // the bytes after the pair would be gone for good.
  const harness::Fd counter(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  ASSERT_GE(counter.get(), 0);
  uint64_t held = 0;
  memcpy(&held, "7,2\nxyz\n", sizeof held);
  ASSERT_EQ(write(counter.get(), &held, sizeof held), 8);
  r = run(quotient, {"quotient"}, {.in = Input::fd, .input_fd = counter.get()});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quotient: read error: Invalid argument\n");
  EXPECT_EQ(r.status, 1);
  uint64_t left = 0;
  EXPECT_EQ(read(counter.get(), &left, sizeof left), 8);
  EXPECT_EQ(left, held);

  const struct {
    Output out;
    std::string err;
    Error err_to = Error::capture;
  } failures[] = {
      {Output::closed, "quotient: write error: Bad file descriptor\n"},
      {Output::full, "quotient: write error: No space left on device\n"},
      // Neither a pipe of its own nor anything else takes the place of the
      // closed descriptors 1 and 2: the write fails, and no SIGPIPE ends it.
      {Output::closed, "", Error::closed},
  };
  for (const auto &f : failures) {
    // With a pipe on standard input, as in a shell pipeline.
    r = run(quotient, {"quotient"},
            {.input = "7,2\nrest", .out = f.out, .err = f.err_to});
    EXPECT_EQ(r.err, f.err);
    EXPECT_EQ(r.status, 1);
  }
}

// A reader that goes away ends quotient through SIGPIPE, quietly, as it ends
// the other programs; where SIGPIPE is ignored the failed write is reported
// like any other.
TEST(Quotient, BrokenPipe) {
  auto r = run(quotient, {"quotient"},
               {.input = "7,2\n", .out = Output::broken_pipe});
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.err, "");

  r = run(
      quotient, {"quotient"},
      {.input = "7,2\n", .out = Output::broken_pipe, .ignore_sigpipe = true});
  EXPECT_EQ(r.err, "quotient: write error: Broken pipe\n");
  EXPECT_EQ(r.status, 1);
}

// Some files report a lost write only when they are closed: that is a write
// error too, reported with the error the close gave.
TEST(Quotient, ReportsAFailedClose) {
  for (const int error : close_errors) {
    SCOPED_TRACE(strerror(error));
    const auto r =
        run_into_failing_close(quotient, {"quotient"}, "7,2\n", error);
    if (!r)
      GTEST_SKIP() << "no FUSE file system can be mounted here (Debian: "
                      "fuse3, libfuse3-dev)";
    EXPECT_EQ(r->err, "quotient: write error: " + error_text(error) + "\n");
    EXPECT_EQ(r->status, 1);
  }
}

// The error line is written at once: on standard error as a packet-mode
// pipe, whose reader gets each write as a packet of its own, it arrives as
// one packet, whatever the error.
TEST(Quotient, WritesTheErrorLineInOnePiece) {
  const struct {
    harness::Options o;
    std::string line;
  } cases[] = {
      {{.input = "7,x"}, "quotient: expected a number after ','\n"},
      {{.input = "7,0"}, "quotient: division by zero\n"},
      {{.in = Input::closed},
       "quotient: read error: " + error_text(EBADF) + "\n"},
      {{.input = "7,2\n", .out = Output::full},
       "quotient: write error: " + error_text(ENOSPC) + "\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    harness::Pipe err(O_DIRECT);
    harness::Options o = c.o;
    o.err = Error::fd;
    o.error_fd = err.w.get();
    const auto r = run(quotient, {"quotient"}, o);
    EXPECT_EQ(r.status, 1);
    err.w.reset();
    EXPECT_EQ(harness::read_packets(err.r.get()),
              std::vector<std::string>{c.line});
  }
}

// A write() that returns 0 wrote nothing: a failure, never a loop.
TEST(Quotient, AWriteThatWritesNothingIsAFailure) {
  if (!strace_works())
    GTEST_SKIP() << "strace is missing or may not trace here (Debian: strace)";
  const struct {
    const char *when;
    std::string err;
  } cases[] = {
      {"1", "quotient: write error: No space left on device\n"},
      {"1+", ""}, // the error line cannot be written either
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.when);
    const auto r = run_with_writes_returning_0(
        quotient, {}, c.when, {.input = "7,2\n", .timeout_ms = 5000});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
}

// A regular file is left positioned right after the divisor's last digit,
// so that `{ quotient; cat; } < file` gives cat the rest.
TEST(Quotient, LeavesTheRestOfAFile) {
  const std::string prefix[] = {"7,2", std::string(10000, ' ') + "7,  2",
                                std::string(4093, ' ') + "7,2",
                                std::string(65535, ' ') + "7,2"};
  for (const std::string &p : prefix) {
    const auto file =
        harness::temp_file(p + "xyz\n9,9\n" + std::string(9000, 'r'));
    const auto r =
        run(quotient, {"quotient"}, {.in = Input::fd, .input_fd = file.get()});
    EXPECT_EQ(r.out, "v =3.000000\n");
    EXPECT_EQ(lseek(file.get(), 0, SEEK_CUR), static_cast<off_t>(p.size()));
  }
}

// A file opened with O_DIRECT takes reads only at offsets and into buffers
// aligned to its blocks. Readers in turn each get their pair, though each
// leaves the offset in the middle of a block for the next: on the scratch
// folders' device, and on a device whose logical blocks are 4096 bytes (a
// loop device with an ext4 file system), where reads aligned to 512 bytes
// only fail.
TEST(Quotient, ReadsAFileOpenedForDirectIo) {
  const std::string blanks(5000, ' '), far(70000, ' ');
  const std::string content = blanks + "-9,2\n7,2" + far + " 9,3\nrest";
  const struct {
    std::string out;
    size_t end; // the offset left for the next reader
  } readers[] = {
      {"v =-4.000000\n", blanks.size() + 4},
      {"v =3.000000\n", blanks.size() + 8},
      {"v =3.000000\n", content.size() - 5},
  };
  loop_device device("", 16 << 20, 4096);
  const std::string mounted = device.mount_ext4();
  std::vector<std::pair<std::string, harness::Fd>> files;
  files.emplace_back("a scratch folder", direct_file(content));
  if (!mounted.empty())
    files.emplace_back("ext4 with 4096-byte blocks",
                       direct_file(content, {mounted}));
  std::string skipped;
  for (const auto &[where, in] : files) {
    SCOPED_TRACE(where);
    if (in.get() < 0) {
      skipped += where + " takes no O_DIRECT; ";
      continue;
    }
    for (const auto &reader : readers) {
      const auto r =
          run(quotient, {"quotient"}, {.in = Input::fd, .input_fd = in.get()});
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, reader.out);
      EXPECT_EQ(lseek(in.get(), 0, SEEK_CUR), static_cast<off_t>(reader.end));
    }
  }
  if (mounted.empty())
    skipped += "no 4096-byte blocks: " + device.why_not;
  if (!skipped.empty())
    GTEST_SKIP() << skipped << " (the others passed)";
}

// A block device is read in blocks and put back as a file is: each reader
// in turn gets its pair, and the next the byte right after the divisor.
TEST(Quotient, LeavesTheRestOfABlockDevice) {
  const std::string content = "7,2x-9,3\n   8,4rest";
  loop_device device(content, 1 << 20, 512);
  if (device.path.empty())
    GTEST_SKIP() << device.why_not;
  const harness::Fd in(open(device.path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(in.get(), 0);
  const struct {
    std::string out, err;
    off_t end;
  } readers[] = {
      {"v =3.000000\n", "", 3},
      {"", "quotient: expected a number\n", 3}, // "x" is no number
  };
  for (const auto &reader : readers) {
    const auto r =
        run(quotient, {"quotient"}, {.in = Input::fd, .input_fd = in.get()});
    EXPECT_EQ(r.out, reader.out);
    EXPECT_EQ(r.err, reader.err);
    EXPECT_EQ(lseek(in.get(), 0, SEEK_CUR), reader.end);
  }
  char x = 0;
  ASSERT_EQ(read(in.get(), &x, 1), 1);
  const std::string rest[] = {"v =-3.000000\n", "v =2.000000\n"};
  for (const std::string &out : rest) {
    const auto r =
        run(quotient, {"quotient"}, {.in = Input::fd, .input_fd = in.get()});
    EXPECT_EQ(r.out, out);
  }
  char after[4] = {};
  EXPECT_EQ(read(in.get(), after, sizeof after), 4);
  EXPECT_EQ(std::string(after, sizeof after), "rest");
}

// The kinds of standard input that the two ways of reading it (tested::io)
// tell apart. The Linux way takes nothing beyond the last byte the reading
// needs from any of them. macOS gives no way to look at a pipe without
// taking from it, so its way reads a pipe a byte at a time; it has no
// packet-mode pipe, and no socket peek offset to keep.
enum class Kind {
  pipe,          // a pipe, which may be non-blocking
  packet_pipe,   // a pipe in packet mode (O_DIRECT)
  socket,        // a stream, sequenced-packet or datagram socket
  peeked_socket, // a socket that its caller peeks at from an offset
};

bool macos_way() {
  return std::string(tested::io) == "macos";
}

// Why a case on `kind` cannot hold the tested way to anything, or nullptr
// where it can.
const char *not_applicable(Kind kind) {
  if (!macos_way())
    return nullptr;
  switch (kind) {
  case Kind::packet_pipe:
    return "macOS has no packet-mode pipe (read a byte at a time, as the "
           "macOS way reads a pipe, one would lose a packet for each byte)";
  case Kind::peeked_socket:
    return "macOS keeps no socket peek offset";
  case Kind::pipe:
  case Kind::socket:
    break;
  }
  return nullptr;
}

// What the next reader of `kind` gets, where `rest` follows the last byte
// that quotient takes. The first byte of `rest`, which ends the reading (the
// byte after the divisor's last digit, or the one that is no part of a
// pair), is only looked at; the macOS way reads a pipe a byte at a time, so
// there it is taken too (none where the input ends).
std::string left_for_next_reader(Kind kind, const std::string &rest) {
  if (macos_way() && kind == Kind::pipe && !rest.empty())
    return rest.substr(1);
  return rest;
}

// The Linux way looks at a pipe through a private pipe, which needs spare
// descriptors; the macOS way reads it a byte at a time, which needs none.
bool looks_through_a_private_pipe(Kind kind) {
  return !macos_way() && (kind == Kind::pipe || kind == Kind::packet_pipe);
}

// The cases of a test that are left out as not applicable to the tested
// way. The test runs the others, then reports itself skipped, with why.
class LeftOut {
public:
  // True, noting why, where a case on `kind` is left out.
  bool skips(Kind kind) {
    const char *reason = not_applicable(kind);
    if (reason != nullptr)
      reasons_.insert(reason);
    return reason != nullptr;
  }
  bool any() const { return !reasons_.empty(); }
  std::string why() const {
    std::string all;
    for (const std::string &reason : reasons_)
      all += (all.empty() ? "" : "; ") + reason;
    return "cases left out: " + all + "; the others passed";
  }

private:
  std::set<std::string> reasons_;
};

// Kinds of standard input that are not files: each is handed to quotient
// with the writing end kept by the test, which writes the pieces one by one,
// a moment apart.
struct Stream {
  const char *what;
  harness::Fd child, feed; // quotient's end, and the test's
  bool stopped = false;    // stopped and continued before each piece
  Kind kind = Kind::socket;
};

void set_flags(int fd, int add) {
  ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | add), 0);
}

Stream socket_pair(const char *what, int type) {
  int fds[2];
  if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds) != 0)
    throw std::runtime_error("socketpair failed");
  return {what, harness::Fd(fds[0]), harness::Fd(fds[1])};
}

// The socket's peek offset (SO_PEEK_OFF), or -1 where none is in use or the
// descriptor is no socket.
int peek_offset(int fd) {
  int offset = -1;
  socklen_t size = sizeof offset;
  return getsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &offset, &size) == 0 ? offset
                                                                      : -1;
}

// A socket that keeps a peek offset, of each kind that has one: a pair of
// Unix sockets of `type`, or a TCP connection on the loopback.
struct SocketKind {
  const char *what;
  int type; // SOCK_STREAM, SOCK_SEQPACKET or SOCK_DGRAM
  bool tcp = false;
  bool non_blocking = false;
};

const SocketKind socket_kinds[] = {
    {"stream socket", SOCK_STREAM},
    {"TCP connection", SOCK_STREAM, true},
    {"sequenced-packet socket", SOCK_SEQPACKET},
    {"datagram socket", SOCK_DGRAM},
    {"non-blocking datagram socket", SOCK_DGRAM, false, true},
};

// A TCP connection on the loopback: the accepted end, and the one that
// connected.
Stream tcp_pair(const char *what) {
  const harness::Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const auto a = reinterpret_cast<sockaddr *>(&address);
  if (listener.get() < 0 || bind(listener.get(), a, size) != 0 ||
      listen(listener.get(), 1) != 0 ||
      getsockname(listener.get(), a, &size) != 0)
    throw std::runtime_error("no TCP listener on the loopback");
  harness::Fd feed(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (feed.get() < 0 || connect(feed.get(), a, size) != 0)
    throw std::runtime_error("no TCP connection on the loopback");
  harness::Fd child(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (child.get() < 0)
    throw std::runtime_error("accept failed");
  return {what, std::move(child), std::move(feed)};
}

// A new socket of kind `k` whose end for quotient is peeked at from
// `offset` (-1: no offset). False where the socket refuses the offset.
bool make_socket(const SocketKind &k, int offset, Stream &s) {
  s = k.tcp ? tcp_pair(k.what) : socket_pair(k.what, k.type);
  if (k.non_blocking)
    set_flags(s.child.get(), O_NONBLOCK);
  return offset < 0 || setsockopt(s.child.get(), SOL_SOCKET, SO_PEEK_OFF,
                                  &offset, sizeof offset) == 0;
}

// The peek offset that the kernel leaves on a socket of kind `k`, peeked at
// from `offset` and sent `pieces`, once its reader has read `taken` of them
// itself: bytes of a stream, whole messages of a message socket.
int kernel_offset(const SocketKind &k, int offset,
                  const std::vector<std::string> &pieces, size_t taken) {
  Stream s;
  if (!make_socket({k.what, k.type, k.tcp}, offset, s))
    throw std::runtime_error("SO_PEEK_OFF failed");
  for (const std::string &piece : pieces)
    if (write(s.feed.get(), piece.data(), piece.size()) !=
        static_cast<ssize_t>(piece.size()))
      throw std::runtime_error("short write of a piece");
  std::string bytes(taken, '\0');
  if (k.type == SOCK_STREAM
          ? taken > 0 && recv(s.child.get(), bytes.data(), taken,
                              MSG_WAITALL) != static_cast<ssize_t>(taken)
          : false)
    throw std::runtime_error("short read");
  char first = 0; // a message read whole into one byte: the rest is dropped
  for (size_t i = 0; k.type != SOCK_STREAM && i < taken; i++)
    if (recv(s.child.get(), &first, 1, MSG_TRUNC) < 0)
      throw std::runtime_error("recv failed");
  return peek_offset(s.child.get());
}

// An emulator that cannot set a socket's peek offset: quotient cannot look
// from the front, so it refuses at once and takes nothing.
bool refused_by_emulator(int offset, const harness::Result &r) {
  return !tested::native && offset >= 0 &&
         r.err == "quotient: read error: Protocol not available\n";
}

Stream pipe_stream(const char *what, int flags) {
  harness::Pipe p(flags);
  return {what, std::move(p.r), std::move(p.w), false,
          (flags & O_DIRECT) != 0 ? Kind::packet_pipe : Kind::pipe};
}

void receive_time_out(int fd, timeval t) {
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t) != 0)
    throw std::runtime_error("SO_RCVTIMEO failed");
}

// The byte-stream kinds: a pipe is looked at with tee, a socket with
// MSG_PEEK; both may be non-blocking or time out on reads, and the caller of
// a socket may be peeking at it too, from an offset of its own.
std::vector<Stream> byte_streams() {
  std::vector<Stream> s;
  s.push_back(pipe_stream("pipe", 0));
  s.push_back(pipe_stream("non-blocking pipe", O_NONBLOCK));
  s.push_back(socket_pair("stream socket", SOCK_STREAM));
  s.push_back(socket_pair("non-blocking stream socket", SOCK_STREAM));
  set_flags(s.back().child.get(), O_NONBLOCK);
  s.push_back(
      socket_pair("stream socket with a receive time-out", SOCK_STREAM));
  receive_time_out(s.back().child.get(), {0, 20000});
  // A read with a time-out that a stop interrupts returns EINTR, with or
  // without a signal handler.
  s.push_back(socket_pair("stream socket with a receive time-out, stopped "
                          "and continued while it waits",
                          SOCK_STREAM));
  receive_time_out(s.back().child.get(), {10, 0});
  s.back().stopped = true;
  for (const int offset : {0, 3}) {
    s.push_back(socket_pair(offset == 0 ? "stream socket peeked at from 0"
                                        : "stream socket peeked at from 3",
                            SOCK_STREAM));
    if (setsockopt(s.back().child.get(), SOL_SOCKET, SO_PEEK_OFF, &offset,
                   sizeof offset) != 0)
      throw std::runtime_error("SO_PEEK_OFF failed");
    s.back().kind = Kind::peeked_socket;
  }
  return s;
}

// Runs quotient on `s` and writes the pieces, each once quotient has taken
// in all before it and waits for more, so that it meets them one by one.
// The pieces left once it has ended are written all the same, for the next
// reader.
harness::Result
run_fed(const Stream &s, const std::vector<std::string> &pieces,
        const std::vector<std::pair<int, rlim_t>> &limits = {}) {
  const auto feed = [&](const harness::Running &program) {
    long sleeps = -1;
    bool ended = false;
    for (const std::string &piece : pieces) {
      const long call = ended ? -1 : program.wait_until_waiting(sleeps);
      ended = call < 0;
      if (s.stopped && !ended) {
        // A socket is waited for in poll, which waits without the time-out.
        const system_calls sys = system_calls_of(program.pid);
        EXPECT_TRUE(call == sys.read || call == sys.recvfrom ||
                    call == sys.recvmsg || sys.is_poll(call))
            << "quotient waited in system call " << call
            << ", which a stop does not interrupt";
        program.stop_and_continue();
      }
      sleeps = program.sleeps();
      // One write each: on a packet pipe or socket, one message each.
      if (write(s.feed.get(), piece.data(), piece.size()) !=
          static_cast<ssize_t>(piece.size()))
        ADD_FAILURE() << "short write of a piece";
    }
  };
  return run(quotient, {"quotient"},
             {.in = Input::fd,
              .input_fd = s.child.get(),
              .timeout_ms = 10000,
              .while_running = feed,
              .limits = limits});
}

// Everything after the divisor's last digit is left for the next reader,
// also when the pair comes in pieces and the input starts out empty, and the
// caller's non-blocking flag stays as it was; its peek offset moves back by
// the bytes taken, as the kernel moves it for a caller who reads them.
TEST(Quotient, LeavesTheRestOfAByteStream) {
  const struct {
    std::vector<std::string> pieces;
    std::string out, rest;
  } cases[] = {
      {{"  7,2\nrest"}, "v =3.000000\n", "\nrest"},
      {{"7,", "2", "x9"}, "v =3.000000\n", "x9"},
      {{" -1", "2", ",\n", " +", "5", "0", "1 tail"}, "v =0.000000\n", " tail"},
      {{"7", ";2"}, "", ";2"},
  };
  LeftOut left_out;
  for (const auto &c : cases)
    for (const Stream &s : byte_streams()) {
      if (left_out.skips(s.kind))
        continue;
      SCOPED_TRACE(std::string(s.what) + ": " + c.pieces.front());
      const int flags = fcntl(s.child.get(), F_GETFL);
      const int offset = peek_offset(s.child.get());
      const auto r = run_fed(s, c.pieces);
      EXPECT_FALSE(r.timed_out);
      std::string all;
      for (const std::string &piece : c.pieces)
        all += piece;
      if (refused_by_emulator(offset, r)) {
        EXPECT_EQ(peek_offset(s.child.get()), offset);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(harness::read_waiting(s.child.get()), all);
        continue;
      }
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.status, c.out.empty() ? 1 : 0);
      // Moved back as the kernel moves it for the bytes taken.
      if (offset >= 0)
        EXPECT_EQ(peek_offset(s.child.get()),
                  kernel_offset({"stream socket", SOCK_STREAM}, offset,
                                c.pieces, all.size() - c.rest.size()));
      else
        EXPECT_EQ(peek_offset(s.child.get()), -1);
      EXPECT_EQ(harness::read_waiting(s.child.get()),
                left_for_next_reader(s.kind, c.rest));
      EXPECT_EQ(fcntl(s.child.get(), F_GETFL), flags);
    }
  if (left_out.any())
    GTEST_SKIP() << left_out.why();
}

// Inputs that keep message boundaries are never cut: a message that holds
// part of the pair is taken whole, with whatever follows the divisor in it,
// and the messages after it stay, also one that starts with the byte that
// ends the divisor. A message is looked at whole whatever its size, also
// past the 64 KiB of the fixed buffer (cut there, 30,10 would read as 30,1).
TEST(Quotient, ReadsWholeMessages) {
  std::vector<Stream> kinds;
  kinds.push_back(pipe_stream("packet-mode pipe", O_DIRECT));
  kinds.push_back(socket_pair("sequenced-packet socket", SOCK_SEQPACKET));
  kinds.push_back(socket_pair("datagram socket", SOCK_DGRAM));
  const struct {
    std::vector<std::string> pieces;
    std::string rest;
  } cases[] = {
      {{"9,3\n", "next\n"}, "next\n"},
      {{"9,3\nrest of the message", "next"}, "next"},
      {{"9,", "3", "\nrest of the message", "next"},
       "\nrest of the messagenext"},
      {{std::string(65532, ' ') + "30,10\n", "next"}, "next"},
      {{std::string(149994, ' ') + "99,33\n", "next"}, "next"},
  };
  LeftOut left_out;
  for (const auto &c : cases)
    for (const Stream &s : kinds) {
      if (left_out.skips(s.kind))
        continue;
      SCOPED_TRACE(std::string(s.what) + ": " + c.pieces.front().substr(0, 20) +
                   " (" + std::to_string(c.pieces.front().size()) + " bytes)");
      const auto r = run_fed(s, c.pieces);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, "v =3.000000\n");
      EXPECT_EQ(harness::read_waiting(s.child.get()),
                left_for_next_reader(s.kind, c.rest));
    }
  if (left_out.any())
    GTEST_SKIP() << left_out.why();
}

// A packet-mode pipe splits a write larger than a page into packets of a
// page each. Where a small packet comes first, a look that copies no more
// than a page would end inside the next one: the read that takes the bytes
// looked at would then drop the rest of that packet, here the divisor's
// last digits (3810,1270 read as 3810,12). Every packet waits in the pipe
// before quotient starts. The packet that holds the divisor's end is taken
// whole, and the write's later pages stay.
TEST(Quotient, ReadsPacketsLargerThanAPage) {
  if (const char *why = not_applicable(Kind::packet_pipe))
    GTEST_SKIP() << why;
  for (const size_t size :
       {size_t{4097}, size_t{6000}, size_t{12289}, size_t{40000}}) {
    SCOPED_TRACE(std::to_string(size) + "-byte packet");
    // The divisor's digits stand on both sides of the 4096th byte of the
    // pipe.
    const std::string big =
        std::string(4089, ' ') + "1270" + std::string(size - 4094, ' ') + "\n";
    ASSERT_EQ(big.size(), size);
    harness::Pipe in(O_DIRECT);
    for (const std::string &packet :
         {std::string("3810,"), big, std::string("next")})
      ASSERT_EQ(write(in.w.get(), packet.data(), packet.size()),
                static_cast<ssize_t>(packet.size()));
    const auto r =
        run(quotient, {"quotient"}, {.in = Input::fd, .input_fd = in.r.get()});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "v =3.000000\n");
    EXPECT_EQ(harness::read_waiting(in.r.get()), big.substr(4096) + "next");
  }
}

// A message larger than the fixed buffer is looked at through a mapping of
// its own, of whole pages: sizes on and around page boundaries, where a
// mapping a byte short fails with EFAULT, and around the fixed buffer's
// 64 KiB.
TEST(Quotient, ReadsMessagesOfEverySizeAroundAPage) {
  const size_t page = 4096;
  std::vector<size_t> sizes = {4095, 4096, 4097, 65535, 65536, 65537};
  for (const size_t pages :
       {size_t{17}, size_t{18}, size_t{32}, size_t{33}, size_t{40}})
    sizes.insert(sizes.end(),
                 {pages * page - 1, pages * page, pages * page + 1});
  for (const int type : {SOCK_SEQPACKET, SOCK_DGRAM})
    for (const size_t size : sizes) {
      const Stream s = socket_pair(
          type == SOCK_DGRAM ? "datagram socket" : "sequenced-packet socket",
          type);
      SCOPED_TRACE(std::string(s.what) + ", " + std::to_string(size) +
                   "-byte message");
      const std::string message = std::string(size - 6, ' ') + "30,10\n";
      const auto r = run_fed(s, {message, "next"});
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, "v =3.000000\n");
      EXPECT_EQ(harness::read_waiting(s.child.get()), "next");
    }
}

// Stops `pid`, which this thread ptraces (seized, and interrupted), at the
// entry of its first system call that takes from a socket without peeking:
// quotient's drop. False if it ends, or the tracing fails, first.
bool stop_at_drop(pid_t pid) {
  const system_calls sys = system_calls_of(pid);
  for (;;) {
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(pid), &info,
               WEXITED | WSTOPPED | WNOWAIT | __WALL) != 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (info.si_code != CLD_TRAPPED && info.si_code != CLD_STOPPED)
      return false; // it ended: left for the harness to reap
    int status = 0;
    if (waitpid(pid, &status, __WALL) != pid)
      return false;
    int deliver = 0;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info call = {};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call) <= 0)
        return false;
      const auto &e = call.entry;
      const bool takes = (static_cast<long>(e.nr) == sys.recvfrom &&
                          (e.args[3] & MSG_PEEK) == 0) ||
                         (static_cast<long>(e.nr) == sys.recvmsg &&
                          (e.args[2] & MSG_PEEK) == 0);
      if (call.op == PTRACE_SYSCALL_INFO_ENTRY && takes)
        return true;
    } else if (status >> 16 == 0 && WSTOPSIG(status) != SIGTRAP) {
      deliver = WSTOPSIG(status); // a signal for the program: passed on
    }
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0)
      return false;
  }
}

// Another reader may take the message quotient looked at before quotient
// takes it. quotient then takes the next message instead, whose length
// differs: it must say so (an input/output error) rather than answer from a
// message it no longer holds. The other reader is made to come in between
// for certain: quotient is traced and held at the entry of its first drop
// while the test takes the message. That drop is the last, once the pair
// is read; or one between two looks, where the first message holds a blank
// alone.
TEST(Quotient, NoticesAMessageTakenBetweenTheLookAndTheDrop) {
  const std::vector<std::string> sent[] = {
      {"7,2\n", "a longer message\n", "next"},
      {" ", "7,2\n", "next"},
  };
  for (const std::vector<std::string> &messages : sent)
    for (const int type : {SOCK_SEQPACKET, SOCK_DGRAM}) {
      const Stream s = socket_pair(
          type == SOCK_DGRAM ? "datagram socket" : "sequenced-packet socket",
          type);
      SCOPED_TRACE(std::string(s.what) + " with " +
                   std::to_string(messages.size()) + " messages, the first '" +
                   messages[0] + "'");
      std::string traced, taken;
      const auto r = run(
          quotient, {"quotient"},
          {.in = Input::fd,
           .input_fd = s.child.get(),
           .timeout_ms = 10000,
           .while_running = [&](const harness::Running &program) {
             if (ptrace(PTRACE_SEIZE, program.pid, nullptr,
                        PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
               traced = strerror(errno);
               return;
             }
             traced = "seized";
             if (ptrace(PTRACE_INTERRUPT, program.pid, nullptr, nullptr) != 0)
               return;
             for (const std::string &m : messages)
               if (send(s.feed.get(), m.data(), m.size(), 0) !=
                   static_cast<ssize_t>(m.size()))
                 ADD_FAILURE() << "short send";
             if (!stop_at_drop(program.pid))
               return;
             traced = "held at the drop";
             char buf[64];
             const ssize_t n =
                 recv(s.child.get(), buf, sizeof buf, MSG_DONTWAIT);
             if (n > 0)
               taken.assign(buf, static_cast<size_t>(n));
             (void)ptrace(PTRACE_DETACH, program.pid, nullptr, nullptr);
           }});
      if (traced != "seized" && traced != "held at the drop")
        GTEST_SKIP() << "ptrace is refused here: " << traced;
      ASSERT_EQ(traced, "held at the drop");
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(taken, messages[0]);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "quotient: read error: " + error_text(EIO) + "\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(harness::read_waiting(s.child.get()), "next");
    }
}

// The caller's peek offset, on every kind of socket that has one, is moved
// back as the kernel moves it when the caller reads the bytes taken itself:
// by each byte taken from a stream, by each message taken whole. Offsets
// before the end of the pair, inside it and past it; -1 stays off.
TEST(Quotient, MovesTheCallersPeekOffsetBackByWhatItTakes) {
  const struct {
    bool messages;
    std::vector<std::string> pieces;
    std::string rest;
    size_t taken; // bytes of a stream, or messages
  } cases[] = {
      {false, {"  7,2\nrest"}, "\nrest", 5},
      {false, {"7,", "2", "x9"}, "x9", 3},
      {true, {"21,7\n", "next\n"}, "next\n", 1},
      {true,
       {"21,", "7", "\nrest of the message", "next"},
       "\nrest of the messagenext",
       2},
  };
  bool tcp_refused = false;
  LeftOut left_out;
  for (const auto &c : cases)
    for (const SocketKind &k : socket_kinds)
      for (const int offset : {-1, 0, 3, 8}) {
        if ((k.type != SOCK_STREAM) != c.messages ||
            left_out.skips(offset >= 0 ? Kind::peeked_socket : Kind::socket))
          continue;
        SCOPED_TRACE(std::string(k.what) + " peeked at from " +
                     std::to_string(offset) + ": " + c.pieces.front());
        Stream s;
        if (!make_socket(k, offset, s)) {
          tcp_refused = tcp_refused || k.tcp;
          ASSERT_TRUE(k.tcp) << "SO_PEEK_OFF failed";
          continue;
        }
        const auto r = run_fed(s, c.pieces);
        EXPECT_FALSE(r.timed_out);
        if (refused_by_emulator(offset, r)) {
          EXPECT_EQ(peek_offset(s.child.get()), offset);
          continue;
        }
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "v =3.000000\n");
        EXPECT_EQ(peek_offset(s.child.get()),
                  kernel_offset(k, offset, c.pieces, c.taken));
        EXPECT_EQ(harness::read_waiting(s.child.get()), c.rest);
      }
  if (tcp_refused)
    GTEST_SKIP() << "this kernel keeps no peek offset on TCP sockets (Linux "
                    "6.9 or later does); the other kinds were tested";
  if (left_out.any())
    GTEST_SKIP() << left_out.why();
}

// When reading ends early, the offset is where the kernel keeps it for the
// bytes taken so far: after a failure (the peer resets the connection, or
// the socket is shut for reading, in the middle of the pair), and after a
// SIGTERM while quotient waits for more, where the offset must never be
// left switched off.
TEST(Quotient, KeepsTheCallersPeekOffsetWhenReadingEndsEarly) {
  enum class End { reset, shut, sigterm };
  const struct {
    End end;
    std::vector<std::string> pieces; // sent before the end
    size_t taken;                    // bytes of a stream, or messages
  } cases[] = {
      {End::reset, {"7,"}, 2},       {End::shut, {"7,"}, 2},
      {End::sigterm, {}, 0},         {End::sigterm, {"7,"}, 2},
      {End::sigterm, {"7", ","}, 2},
  };
  bool tcp_refused = false;
  LeftOut left_out;
  for (const auto &c : cases)
    for (const SocketKind &k : socket_kinds)
      for (const int offset : {-1, 0, 1, 3}) {
        if (c.end == End::reset && !k.tcp)
          continue; // a connection that can be reset
        if (left_out.skips(offset >= 0 ? Kind::peeked_socket : Kind::socket))
          continue;
        SCOPED_TRACE(std::string(k.what) + " peeked at from " +
                     std::to_string(offset) + ", end " +
                     std::to_string(static_cast<int>(c.end)) + " after " +
                     std::to_string(c.pieces.size()) + " pieces");
        Stream s;
        if (!make_socket(k, offset, s)) {
          tcp_refused = tcp_refused || k.tcp;
          ASSERT_TRUE(k.tcp) << "SO_PEEK_OFF failed";
          continue;
        }
        bool ended_early = false; // before its input did
        const auto end = [&](const harness::Running &program) {
          long sleeps = -1;
          for (const std::string &piece : c.pieces) {
            ended_early = program.wait_until_waiting(sleeps) < 0;
            if (ended_early)
              return;
            sleeps = program.sleeps();
            if (write(s.feed.get(), piece.data(), piece.size()) !=
                static_cast<ssize_t>(piece.size()))
              ADD_FAILURE() << "short write of a piece";
          }
          // Quotient has taken in every piece and waits for more.
          ended_early = program.wait_until_waiting(sleeps) < 0;
          if (ended_early)
            return;
          switch (c.end) {
          case End::reset: {
            const linger hard_close = {1, 0};
            ASSERT_EQ(setsockopt(s.feed.get(), SOL_SOCKET, SO_LINGER,
                                 &hard_close, sizeof hard_close),
                      0);
            s.feed.reset();
            break;
          }
          case End::shut:
            ASSERT_EQ(shutdown(s.child.get(), SHUT_RD), 0);
            break;
          case End::sigterm:
            program.signal(SIGTERM);
            break;
          }
        };
        const auto r = run(quotient, {"quotient"},
                           {.in = Input::fd,
                            .input_fd = s.child.get(),
                            .timeout_ms = 10000,
                            .while_running = end});
        EXPECT_FALSE(r.timed_out);
        if (refused_by_emulator(offset, r)) {
          EXPECT_EQ(peek_offset(s.child.get()), offset);
          continue;
        }
        EXPECT_FALSE(ended_early) << r.err;
        EXPECT_EQ(r.out, "");
        if (c.end == End::sigterm)
          EXPECT_EQ(r.signal, SIGTERM);
        else
          EXPECT_EQ(r.status, 1) << r.err;
        const size_t taken = k.type == SOCK_STREAM ? c.taken : c.pieces.size();
        EXPECT_EQ(peek_offset(s.child.get()),
                  kernel_offset(k, offset, c.pieces, taken));
      }
  if (tcp_refused)
    GTEST_SKIP() << "this kernel keeps no peek offset on TCP sockets (Linux "
                    "6.9 or later does); the other kinds were tested";
  if (left_out.any())
    GTEST_SKIP() << left_out.why();
}

// The Linux way looks at a pipe through a private pipe. Where no descriptor
// is left for it (RLIMIT_NOFILE 4: descriptors 0 to 3 only), quotient takes
// nothing and says so: read a byte at a time instead, a pipe would lose the
// byte after the divisor, and a packet-mode pipe a whole packet for each
// byte (96,12 read as 9,1). A socket needs no private pipe and is read as
// ever; so is a pipe the macOS way, which reads it a byte at a time anyway.
TEST(Quotient, TakesNothingFromAPipeWithoutASpareDescriptor) {
  if (tested::through_macho_runner())
    GTEST_SKIP() << "a descriptor limit bounds the Mach-O runner's "
                    "interpreter, not the program (the macOS way needs no "
                    "spare descriptor: macos-io shows it)";
  const std::vector<std::string> pieces = {"96", ",", "12", "\n"};
  const Stream streams[] = {
      pipe_stream("pipe", 0),
      pipe_stream("packet-mode pipe", O_DIRECT),
      socket_pair("stream socket", SOCK_STREAM),
      socket_pair("sequenced-packet socket", SOCK_SEQPACKET),
  };
  // No descriptor is left: the C library's text for EMFILE.
  const std::string refused =
      "quotient: read error: " + error_text(EMFILE) + "\n";
  LeftOut left_out;
  for (const Stream &s : streams) {
    if (left_out.skips(s.kind))
      continue;
    SCOPED_TRACE(s.what);
    const auto r = run_fed(s, pieces, {{RLIMIT_NOFILE, 4}});
    EXPECT_FALSE(r.timed_out);
    if (looks_through_a_private_pipe(s.kind)) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, refused);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(harness::read_waiting(s.child.get()), "96,12\n");
    } else {
      EXPECT_EQ(r.out, "v =8.000000\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(harness::read_waiting(s.child.get()),
                left_for_next_reader(s.kind, "\n"));
    }
  }
  if (left_out.any())
    GTEST_SKIP() << left_out.why();
}

TEST(Quotient, AnswersWithoutWaitingForTheEndOfInput) {
  auto r = run(quotient, {"quotient"},
               {.in = Input::open, .input = "7,2\n", .timeout_ms = 5000});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "v =3.000000\n");

  // Without a byte after the divisor, more digits may still come: having
  // read all there is, it waits, and has written nothing.
  harness::Pipe in;
  ASSERT_EQ(write(in.w.get(), "7,2", 3), 3);
  r = run(quotient, {"quotient"},
          {.in = Input::fd,
           .input_fd = in.r.get(),
           .while_running = [](const harness::Running &program) {
             if (program.wait_until_waiting() >= 0)
               program.signal(SIGTERM);
           }});
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(r.out, "");
}

// Runs quotient on a new pseudo-terminal on which `typed` has been typed,
// in its first settings (canonical, Ctrl-D the end-of-file character).
// Returns what quotient did and what it left unread.
std::pair<harness::Result, std::string>
run_at_terminal(const std::string &typed) {
  const harness::Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master.get() < 0 || grantpt(master.get()) != 0 ||
      unlockpt(master.get()) != 0)
    throw std::runtime_error("cannot open a pseudo-terminal");
  const harness::Fd slave(
      open(ptsname(master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios settings = {};
  if (slave.get() < 0 || tcgetattr(slave.get(), &settings) != 0 ||
      settings.c_cc[VEOF] != '\x04' || (settings.c_lflag & ICANON) == 0)
    throw std::runtime_error("no canonical terminal with Ctrl-D as its end");
  if (write(master.get(), typed.data(), typed.size()) !=
      static_cast<ssize_t>(typed.size()))
    throw std::runtime_error("cannot type on the terminal");
  auto r = run(quotient, {"quotient"},
               {.in = Input::fd, .input_fd = slave.get(), .timeout_ms = 5000});
  return {r, harness::read_waiting(slave.get())};
}

// At a terminal, "7,2" and Enter is answered at once, and the rest is left
// for the next reader. A terminal is read a byte at a time, and the byte
// that ends the divisor is read with it.
TEST(Quotient, AnswersALineAtATerminal) {
  const struct {
    std::string typed, rest;
  } cases[] = {
      {"7,2\nnext line\n", "next line\n"},
      {"7,2 rest\nnext line\n", "rest\nnext line\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    const auto [r, rest] = run_at_terminal(c.typed);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "v =3.000000\n");
    EXPECT_EQ(rest, c.rest);
  }
}

// At a terminal, the end-of-file character (VEOF, Ctrl-D) typed after "7,2"
// or "7," hands over the bytes typed so far; typed again, on its own, it
// ends the input there, and quotient answers at once. A terminal gives that
// end once: a reader that read again after it would wait for more typing
// for ever (and fail by the deadline), or, where more was typed, take its
// first byte.
TEST(Quotient, AnswersAtTheEndOfInputAtATerminal) {
  const struct {
    std::string typed, out, err, rest;
  } cases[] = {
      {"7,2\x04\x04", "v =3.000000\n", "", ""},
      {"7,\x04\x04", "", "quotient: expected a number after ','\n", ""},
      {"7,2\x04\x04next line\n", "v =3.000000\n", "", "next line\n"},
      {"7,\x04\x04next line\n", "", "quotient: expected a number after ','\n",
       "next line\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    const auto [r, rest] = run_at_terminal(c.typed);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(rest, c.rest);
  }
}

// A line on standard output as each step of a long test starts, with the
// seconds since the test began: under qemu-user the tests below run for
// minutes, and `ctest -V` shows how far they have come.
class Progress {
public:
  void step(const std::string &what) const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - start_)
                             .count();
    printf("[ progress ] %s (%lld s)\n", what.c_str(),
           static_cast<long long>(seconds));
    (void)fflush(stdout);
  }

private:
  std::chrono::steady_clock::time_point start_ =
      std::chrono::steady_clock::now();
};

void expect_as_reference(const std::string &in) {
  const auto want = reference::outcome(reference::read(in));
  const auto r = run(quotient, {"quotient"}, {.input = in});
  EXPECT_EQ(r.out, want.out);
  EXPECT_EQ(r.err, want.err);
  EXPECT_EQ(r.status, want.out.empty() ? 1 : 0);
}

// The reading rules at every byte value, in each place a byte can stand:
// only the bytes the rules name (white space, signs, digits, the comma) may
// be read as anything but the end of what came before.
TEST(Quotient, AgreesWithTheReferenceAtEveryByteValue) {
  const struct {
    const char *where;
    std::string before, after;
  } places[] = {
      {"before the first number", "", "7,2"},
      {"between the sign and the digits", "-", "7,2"},
      {"between the digits and the comma", "7", ",2"},
      {"after the comma", "7,", "2"},
      {"between the divisor's sign and digits", "7,+", "2"},
      {"after the divisor's digits", "7,2", "1"},
  };
  const Progress progress;
  for (const auto &place : places) {
    progress.step(std::string("every byte value ") + place.where);
    std::string differ;
    for (int b = 0; b < 256; b++) {
      const std::string in = place.before + static_cast<char>(b) + place.after;
      const auto want = reference::outcome(reference::read(in));
      const auto r = run(quotient, {"quotient"}, {.input = in});
      if (r.out != want.out || r.err != want.err ||
          r.status != (want.out.empty() ? 1 : 0)) {
        char hex[8];
        (void)snprintf(hex, sizeof hex, " 0x%02x", b);
        differ += hex;
      }
    }
    EXPECT_EQ(differ, "") << "bytes read otherwise than the reference reads "
                             "them, "
                          << place.where;
  }
}

TEST(Quotient, AgreesWithTheReferenceOnRandomInputs) {
  // A fixed seed: the same inputs on every run, so a failure repeats.
  std::mt19937 rng(20261216); // NOLINT(cert-msc32-c,cert-msc51-cpp)
  auto pick = [&](std::vector<std::string> v) {
    return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
  };
  auto chance = [&](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
  };
  auto number = [&] {
    if (chance(8))
      return pick({"", "x", "-", "+", "--1", "+-1", "- 1"});
    const std::string sign = pick({"", "", "", "-", "+"});
    const std::string zeros = chance(15) ? pick({"0", "000000000000"}) : "";
    std::string digits;
    if (chance(60))
      digits = std::to_string(
          std::uniform_int_distribution<long long>(0, 3000000000LL)(rng) >>
          std::uniform_int_distribution<int>(0, 31)(rng));
    else
      digits = pick({"0", "1", "2", "16777217", "2147483647", "2147483648",
                     "2147483649", "4294967295", "4294967296", "4294967303",
                     "12345678901234567890"});
    return sign + zeros + digits;
  };
  auto space = [&] {
    return pick({"", "", " ", "\t", "\n", " \r\n\v\f", "  "});
  };
  auto junk = [&] {
    return pick({"", "", "\n", ",9", "abc", " 5", "0", "\x80"});
  };
  // Any byte value at all, anywhere.
  auto any_byte = [&] {
    return static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
  };
  int checked_against_scanf = 0;
  const Progress progress;
  constexpr int inputs_a_step = 500;
  for (int i = 0; i < RANDOM_INPUTS; i++) {
    if (i % inputs_a_step == 0)
      progress.step("random inputs from " + std::to_string(i + 1) + " of " +
                    std::to_string(RANDOM_INPUTS));
    std::string in = space() + number() +
                     (chance(90) ? "," : pick({" ,", ";", ""})) + space() +
                     number() + junk();
    if (chance(30))
      in.insert(std::uniform_int_distribution<size_t>(0, in.size())(rng), 1,
                any_byte());
    SCOPED_TRACE(in);
    expect_as_reference(in);
    if (HasFailure())
      return;

    // Where both numbers are in range, scanf reads the same pair as the
    // reference: the reference itself is checked.
    const auto want = reference::read(in);
    int a = 0, b = 0;
    // NOLINTNEXTLINE(cert-err34-c): scanf's reading is what is compared
    if (want.ok && sscanf(in.c_str(), "%d,%d", &a, &b) == 2) {
      EXPECT_EQ(a, want.first);
      EXPECT_EQ(b, want.second);
      checked_against_scanf++;
    }
  }
  EXPECT_GT(checked_against_scanf, RANDOM_INPUTS / 3);
}

// The fuzz target's seed inputs, run through the program itself.
TEST(Quotient, AgreesWithTheReferenceOnTheFuzzCorpus) {
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(FUZZ_CORPUS)) {
    std::ifstream f(entry.path(), std::ios::binary);
    const std::string in((std::istreambuf_iterator<char>(f)),
                         std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    expect_as_reference(in);
    files++;
  }
  EXPECT_GE(files, 10);
}

} // namespace
