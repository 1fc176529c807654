// SPDX-License-Identifier: MIT
#include "winharness.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace winharness {

namespace {

// How long the harness waits for its own threads once the program is gone.
constexpr DWORD thread_bound_ms = 5000;

// Starts that wine fails are made this many times at most, this long apart.
constexpr int start_attempts = 5;
constexpr DWORD start_retry_pause_ms = 200;

// Milliseconds left until `deadline` (a GetTickCount() value), or 0.
DWORD left_until(DWORD deadline) {
  const DWORD now = GetTickCount();
  const auto left = static_cast<LONG>(deadline - now);
  return left > 0 ? static_cast<DWORD>(left) : 0;
}

void close(HANDLE &h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE)
    CloseHandle(h);
  h = nullptr;
}

bool make_inheritable(HANDLE h, bool on) {
  return SetHandleInformation(h, HANDLE_FLAG_INHERIT,
                              on ? HANDLE_FLAG_INHERIT : 0) != 0;
}

// A read or a write that works on a handle opened for overlapped I/O too.
template <class Call> bool overlapped_io(HANDLE h, DWORD &done, Call call) {
  OVERLAPPED o{};
  o.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  done = 0;
  bool ok = call(&o);
  if (ok || GetLastError() == ERROR_IO_PENDING ||
      GetLastError() == ERROR_MORE_DATA)
    ok = GetOverlappedResult(h, &o, &done, TRUE) != 0;
  const DWORD e = GetLastError();
  CloseHandle(o.hEvent);
  SetLastError(e);
  return ok;
}

// Reads at the file pointer of a file (not for a file opened for overlapped
// I/O), or what comes from a pipe.
bool read_some(HANDLE h, char *p, DWORD n, DWORD &got) {
  LARGE_INTEGER zero{}, at{};
  if (GetFileType(h) == FILE_TYPE_DISK &&
      !SetFilePointerEx(h, zero, &at, FILE_CURRENT))
    return false;
  return overlapped_io(h, got, [&](OVERLAPPED *o) {
    o->Offset = at.LowPart;
    o->OffsetHigh = static_cast<DWORD>(at.HighPart);
    return ReadFile(h, p, n, nullptr, o) != 0;
  });
}

bool write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD piece =
        bytes.size() > 65536 ? 65536 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), piece, &written, nullptr) || written == 0)
      return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// Reads until the end (of a file: a read of 0 bytes; of a pipe: a broken
// pipe) or a failure. The messages of a message pipe are joined, empty ones
// included.
std::string read_all(HANDLE h) {
  const bool pipe = GetFileType(h) == FILE_TYPE_PIPE;
  std::string all;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!read_some(h, buffer, sizeof buffer, got) &&
        GetLastError() != ERROR_MORE_DATA)
      break;
    all.append(buffer, got);
    if (got == 0 && !pipe)
      break;
  }
  return all;
}

// How a named pipe is made: PIPE_TYPE_BYTE or PIPE_TYPE_MESSAGE (read in
// the same mode), the flags each end is opened with, its buffer size (0:
// 64 KiB) and whether the client end is in non-blocking mode.
struct PipeKind {
  DWORD type = PIPE_TYPE_BYTE;
  DWORD client_flags = 0, server_flags = 0;
  DWORD size = 0;
  bool client_nowait = false;
};

// A named pipe of `kind`, with `server` and `client` its ends. The bytes go
// to the server where `inbound`.
bool named_pipe(HANDLE &server, HANDLE &client, bool inbound,
                const PipeKind &kind) {
  static LONG count = 0;
  const std::wstring name = L"\\\\.\\pipe\\tinytools-test-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(InterlockedIncrement(&count));
  const DWORD read_mode = kind.type == PIPE_TYPE_MESSAGE ? PIPE_READMODE_MESSAGE
                                                         : PIPE_READMODE_BYTE;
  const DWORD size = kind.size != 0 ? kind.size : 65536;
  server = CreateNamedPipeW(
      name.c_str(),
      (inbound ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) |
          kind.server_flags,
      kind.type | read_mode | PIPE_WAIT, 1, size, size, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) {
    server = nullptr;
    return false;
  }
  const DWORD access = inbound ? GENERIC_WRITE | FILE_READ_ATTRIBUTES
                               : GENERIC_READ | FILE_WRITE_ATTRIBUTES;
  client = CreateFileW(name.c_str(), access, 0, nullptr, OPEN_EXISTING,
                       kind.client_flags, nullptr);
  if (client == INVALID_HANDLE_VALUE) {
    client = nullptr;
    return false;
  }
  DWORD mode = read_mode | (kind.client_nowait ? PIPE_NOWAIT : PIPE_WAIT);
  return inbound ||
         SetNamedPipeHandleState(client, &mode, nullptr, nullptr) != 0;
}

// Fills a pipe whose end is in non-blocking mode; returns the bytes written.
size_t fill(HANDLE h) {
  static const char filler[4096] = {};
  size_t total = 0;
  for (DWORD piece = sizeof filler; piece > 0;) {
    DWORD written = 0;
    if (!WriteFile(h, filler, piece, &written, nullptr))
      break;
    total += written;
    if (written == 0)
      piece /= 2;
  }
  return total;
}

} // namespace

// A thread that reads one of the program's output pipes.
struct Child::Reader {
  HANDLE pipe = nullptr;
  size_t quit_after = static_cast<size_t>(-1);
  DWORD delay_ms = 0, pause_ms = 0, piece = 4096;
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  std::string data;
  bool ended = false;
  HANDLE thread = nullptr;
};

DWORD WINAPI Child::read_thread(void *p) {
  auto &r = *static_cast<Reader *>(p);
  char buffer[4096];
  Sleep(r.delay_ms);
  for (;;) {
    DWORD got = 0;
    if (!read_some(r.pipe, buffer, std::min<DWORD>(r.piece, sizeof buffer),
                   got))
      break;
    AcquireSRWLockExclusive(&r.lock);
    r.data.append(buffer, got);
    const bool quit = r.data.size() >= r.quit_after;
    WakeAllConditionVariable(&r.changed);
    ReleaseSRWLockExclusive(&r.lock);
    if (quit)
      break;
    Sleep(r.pause_ms);
  }
  close(r.pipe);
  AcquireSRWLockExclusive(&r.lock);
  r.ended = true;
  WakeAllConditionVariable(&r.changed);
  ReleaseSRWLockExclusive(&r.lock);
  return 0;
}

DWORD WINAPI Child::write_thread(void *p) {
  auto &c = *static_cast<Child *>(p);
  if (c.options_.in == In::messages) {
    bool first = true;
    for (const std::string &m : c.options_.messages) {
      if (!first)
        c.pace();
      first = false;
      DWORD written = 0;
      if (!overlapped_io(c.in_write_, written, [&](OVERLAPPED *o) {
            return WriteFile(c.in_write_, m.data(),
                             static_cast<DWORD>(m.size()), nullptr, o) != 0;
          }))
        break;
    }
    c.pace();
  } else {
    write_all(c.in_write_, c.options_.input);
  }
  close(c.in_write_);
  return 0;
}

void Child::pace() {
  if (options_.pace_ms == 0)
    return;
  // Until the program has taken every byte (the harness's copy of its end
  // shows none), or has ended.
  for (;;) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(in_read_, nullptr, 0, nullptr, &waiting, nullptr) ||
        waiting == 0 || left_until(deadline_) == 0 ||
        WaitForSingleObject(process_, 1) != WAIT_TIMEOUT)
      break;
  }
  WaitForSingleObject(process_,
                      std::min(options_.pace_ms, left_until(deadline_)));
}

Child::Child(const std::wstring &application, const std::wstring &command_line,
             const Options &options)
    : options_(options) {
  // A console: the launcher (the probe) is started instead, with the text
  // to type on a pipe, and gets a console of its own (CREATE_NO_WINDOW).
  const bool console = options.in == In::console;
  const std::wstring launched =
      console ? windows_path(PROBE_PATH) : application;
  const std::wstring launched_line =
      console ? L"probe --console " + application + L"\t" + command_line
              : command_line;
  if (console)
    options_.in = In::pipe;
  deadline_ = GetTickCount() + options.timeout_ms;
  HANDLE child_in = nullptr, child_out = nullptr, child_err = nullptr;
  HANDLE out_read = nullptr, err_read = nullptr;
  const auto give_up = [&] {
    start_error_ = GetLastError();
    for (HANDLE *h : {&child_in, &child_out, &child_err, &out_read, &err_read,
                      &in_write_, &in_read_, &job_})
      close(*h);
  };

  job_ = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
  limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job_ == nullptr ||
      !SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limit,
                               sizeof limit)) {
    give_up();
    return;
  }

  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  switch (options_.in) {
  case In::console: // made a pipe above
  case In::pipe:
  case In::fed:
  case In::messages:
  case In::overlapped: {
    // The test keeps the program's end too, to read the rest afterwards.
    const bool anonymous = options_.in == In::pipe || options_.in == In::fed;
    const bool made =
        anonymous
            ? CreatePipe(&in_read_, &in_write_, nullptr, 0) != 0
            : named_pipe(
                  in_write_, in_read_, false,
                  {.type = options.in == In::messages ? DWORD{PIPE_TYPE_MESSAGE}
                                                      : DWORD{PIPE_TYPE_BYTE},
                   .client_flags =
                       options.in == In::overlapped ? FILE_FLAG_OVERLAPPED : 0u,
                   .client_nowait = options.in_nowait});
    if (!made ||
        !DuplicateHandle(GetCurrentProcess(), in_read_, GetCurrentProcess(),
                         &child_in, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      give_up();
      return;
    }
    break;
  }
  case In::handle:
    if (!DuplicateHandle(GetCurrentProcess(), options.in_handle,
                         GetCurrentProcess(), &child_in, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
      give_up();
      return;
    }
    break;
  case In::nul:
    child_in =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherited, OPEN_EXISTING, 0, nullptr);
    if (child_in == INVALID_HANDLE_VALUE) {
      child_in = nullptr;
      {
        give_up();
        return;
      }
    }
    break;
  case In::invalid:
    child_in = INVALID_HANDLE_VALUE;
    break;
  case In::null:
    child_in = nullptr;
    break;
  }

  if (!make_output(child_out, out_read) ||
      !CreatePipe(&err_read, &child_err, nullptr, 0) ||
      !make_inheritable(child_err, true)) {
    give_up();
    return;
  }

  // Only the three standard handles are inherited.
  const HANDLE standard[] = {child_in, child_out, child_err};
  std::vector<HANDLE> inherit;
  std::copy_if(
      std::begin(standard), std::end(standard), std::back_inserter(inherit),
      [](const void *h) { return h != nullptr && h != INVALID_HANDLE_VALUE; });
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  auto *list =
      reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    give_up();
    return;
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = child_in;
  si.StartupInfo.hStdOutput = child_out;
  si.StartupInfo.hStdError = child_err;
  si.lpAttributeList = list;
  if (!UpdateProcThreadAttribute(
          list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
          inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
    DeleteProcThreadAttributeList(list);
    {
      give_up();
      return;
    }
  }

  // CreateProcessW may write into the command line: a copy of it.
  std::vector<wchar_t> line(launched_line.begin(), launched_line.end());
  line.push_back(L'\0');
  PROCESS_INFORMATION pi{};
  BOOL created = FALSE;
  // Wine's process creation fails with ERROR_INTERNAL_ERROR where the new
  // wine process ends before it reports that it has started, with no status
  // of its own, and the program never ran. Its known cause (the loader's
  // heap on the page wine maps in every process) is kept away by running
  // wine with address randomization off (tools/wine-run.sh); a start that
  // fails so all the same is made again, a few times.
  for (int attempt = 0;; attempt++) {
    created = CreateProcessW(
        launched.c_str(), line.data(), nullptr, nullptr, TRUE,
        CREATE_SUSPENDED | (console ? CREATE_NO_WINDOW : DETACHED_PROCESS) |
            EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
        nullptr, nullptr, &si.StartupInfo, &pi);
    if (created || GetLastError() != ERROR_INTERNAL_ERROR ||
        attempt == start_attempts - 1)
      break;
    start_retries_++;
    Sleep(start_retry_pause_ms);
  }
  DeleteProcThreadAttributeList(list);
  if (!created) {
    give_up();
    return;
  }
  if (!AssignProcessToJobObject(job_, pi.hProcess)) {
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    {
      give_up();
      return;
    }
  }
  process_ = pi.hProcess;
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  // The program's ends are its own now.
  close(child_out);
  close(child_err);
  if (child_in != INVALID_HANDLE_VALUE)
    close(child_in);

  out_ = new Reader;
  err_ = new Reader;
  if (options.out == Out::pipe || options.out == Out::overlapped) {
    out_->pipe = out_read;
    out_->quit_after = options.reader_quits_after;
    out_->delay_ms = options.reader_delay_ms;
    out_->pause_ms = options.reader_pause_ms;
    out_->piece = options.reader_piece;
    out_->thread = CreateThread(nullptr, 0, read_thread, out_, 0, nullptr);
  } else {
    out_held_ = out_read; // nullptr for Out::closed
    out_->ended = true;
  }
  err_->pipe = err_read;
  err_->thread = CreateThread(nullptr, 0, read_thread, err_, 0, nullptr);
  if (options_.in == In::pipe || options_.in == In::messages ||
      options_.in == In::overlapped)
    writer_ = CreateThread(nullptr, 0, write_thread, this, 0, nullptr);
}

bool Child::make_output(HANDLE &child_out, HANDLE &out_read) {
  const Options &o = options_;
  switch (o.out) {
  case Out::pipe:
  case Out::closed:
  case Out::held: {
    DWORD mode = PIPE_NOWAIT;
    if (!CreatePipe(&out_read, &child_out, nullptr,
                    o.out == Out::pipe ? o.out_pipe_size : 0) ||
        !make_inheritable(child_out, true) ||
        (o.out_nowait &&
         !SetNamedPipeHandleState(child_out, &mode, nullptr, nullptr)))
      return false;
    if (o.out_full)
      filler_ = fill(child_out);
    if (o.out == Out::closed)
      close(out_read);
    return true;
  }
  case Out::overlapped:
    if (o.out_server)
      return named_pipe(child_out, out_read, false,
                        {.server_flags = FILE_FLAG_OVERLAPPED,
                         .size = o.out_pipe_size}) &&
             make_inheritable(child_out, true);
    return named_pipe(out_read, child_out, true,
                      {.client_flags = FILE_FLAG_OVERLAPPED,
                       .size = o.out_pipe_size}) &&
           make_inheritable(child_out, true);
  case Out::nul: {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    child_out =
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherited, OPEN_EXISTING, 0, nullptr);
    if (child_out == INVALID_HANDLE_VALUE)
      child_out = nullptr;
    return child_out != nullptr;
  }
  case Out::handle:
    return DuplicateHandle(GetCurrentProcess(), o.out_handle,
                           GetCurrentProcess(), &child_out, 0, TRUE,
                           DUPLICATE_SAME_ACCESS) != 0;
  }
  return false;
}

Child::~Child() {
  if (process_ != nullptr)
    finish();
  close(job_);
}

bool Child::feed(std::string_view bytes) {
  return in_write_ != nullptr && options_.in == In::fed &&
         write_all(in_write_, bytes);
}

void Child::close_input() {
  if (options_.in == In::fed)
    close(in_write_);
}

void Child::close_output() {
  close(out_held_);
}

bool Child::wait_for_output(std::string_view text, DWORD timeout_ms) {
  if (out_ == nullptr)
    return false;
  const DWORD deadline = GetTickCount() + timeout_ms;
  AcquireSRWLockExclusive(&out_->lock);
  while (out_->data.find(text) == std::string::npos && !out_->ended) {
    const DWORD left = left_until(deadline);
    if (left == 0 ||
        !SleepConditionVariableSRW(&out_->changed, &out_->lock, left, 0))
      break;
  }
  const bool found = out_->data.find(text) != std::string::npos;
  ReleaseSRWLockExclusive(&out_->lock);
  return found;
}

std::string Child::output_so_far() {
  if (out_ == nullptr)
    return {};
  AcquireSRWLockShared(&out_->lock);
  std::string copy = out_->data;
  ReleaseSRWLockShared(&out_->lock);
  return copy;
}

Result Child::finish() {
  Result r;
  r.start_error = start_error_;
  r.start_retries = start_retries_;
  r.filler = filler_;
  if (process_ == nullptr)
    return r;
  r.started = true;
  if (WaitForSingleObject(process_, left_until(deadline_)) != WAIT_OBJECT_0) {
    r.timed_out = true;
    TerminateJobObject(job_, 1);
    WaitForSingleObject(process_, thread_bound_ms);
  }
  GetExitCodeProcess(process_, &r.status);
  close(process_);
  // Whatever the program started goes with the job.
  close(job_);
  close(out_held_);

  // The rest of the input: the test's end is closed so that the read ends.
  if (options_.in == In::fed)
    close(in_write_);
  if (in_read_ != nullptr) {
    // With In::pipe the writer may still be blocked on a full pipe; reading
    // here lets it finish and close its end.
    r.rest = read_all(in_read_);
    close(in_read_);
  }
  bool threads_ended = true;
  for (HANDLE *t : {&writer_, &out_->thread, &err_->thread}) {
    if (*t == nullptr)
      continue;
    if (WaitForSingleObject(*t, thread_bound_ms) != WAIT_OBJECT_0) {
      CancelSynchronousIo(*t);
      if (WaitForSingleObject(*t, thread_bound_ms) != WAIT_OBJECT_0)
        threads_ended = false;
    }
    close(*t);
  }
  if (!threads_ended) {
    // A thread still holds its reader: leave them rather than free them.
    r.timed_out = true;
    return r;
  }
  r.out = out_->data;
  r.err = err_->data;
  delete out_;
  delete err_;
  out_ = err_ = nullptr;
  return r;
}

Result run(const std::wstring &application, const std::wstring &command_line,
           const Options &options) {
  Child child(application, command_line, options);
  return child.finish();
}

std::string arglist_output(const Argv &argv) {
  std::string out = "argc is " + std::to_string(argv.size()) + "\n";
  for (size_t i = 0; i < argv.size(); i++)
    out += "argv[" + std::to_string(i) + "]is " + argv[i] + "\n";
  return out;
}

std::string argcount_output(size_t argc) {
  return "argc is " + std::to_string(argc) + "\n";
}

std::wstring windows_path(std::string_view path) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.data(),
                                    static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()),
                      wide.data(), n);
  if (!wide.empty() && wide[0] == L'/') {
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    wide.insert(0, L"Z:");
  }
  return wide;
}

std::string wtf8(std::wstring_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    unsigned long c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
        text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      i++;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

TempFile::TempFile(std::string_view content, bool overlapped) {
  wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, dir) == 0 ||
      GetTempFileNameW(dir, L"wt", 0, name) == 0)
    return;
  path_ = name;
  const auto create = [&](DWORD disposition, DWORD flags) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, FILE_ATTRIBUTE_TEMPORARY | flags,
                       nullptr);
  };
  plain_ = create(CREATE_ALWAYS, 0);
  if (plain_ == INVALID_HANDLE_VALUE)
    return;
  handle_ = overlapped ? create(OPEN_EXISTING, FILE_FLAG_OVERLAPPED) : plain_;
  if (handle_ != INVALID_HANDLE_VALUE &&
      !(write_all(plain_, content) && seek(0))) {
    if (handle_ != plain_)
      CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
}

TempFile::~TempFile() {
  if (handle_ != INVALID_HANDLE_VALUE && handle_ != plain_)
    CloseHandle(handle_);
  if (plain_ != INVALID_HANDLE_VALUE)
    CloseHandle(plain_);
  if (!path_.empty())
    DeleteFileW(path_.c_str());
}

long long file_offset(HANDLE h) {
  LARGE_INTEGER zero{}, at{};
  if (!SetFilePointerEx(h, zero, &at, FILE_CURRENT))
    return -1;
  return at.QuadPart;
}

long long TempFile::offset() const {
  return file_offset(handle_);
}

HANDLE TempFile::open(DWORD access, DWORD flags) const {
  return CreateFileW(path_.c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, flags, nullptr);
}

bool TempFile::write_at(long long offset, std::string_view bytes) const {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  return SetFilePointerEx(plain_, to, nullptr, FILE_BEGIN) &&
         write_all(plain_, bytes);
}

bool TempFile::seek(long long offset) const {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  return SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN) != 0;
}

// Read through the handle without overlapped I/O, from the offset of the
// one handed over.
std::string TempFile::read_rest() const {
  const long long at = offset();
  LARGE_INTEGER to{};
  to.QuadPart = at;
  if (at < 0 || !SetFilePointerEx(plain_, to, nullptr, FILE_BEGIN))
    return {};
  return read_all(plain_);
}

std::string TempFile::content() const {
  LARGE_INTEGER to{};
  if (!SetFilePointerEx(plain_, to, nullptr, FILE_BEGIN))
    return {};
  return read_all(plain_);
}

} // namespace winharness
