// SPDX-License-Identifier: MIT
#include "winharness.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace winharness {

namespace {

// How long the harness waits for its own threads once the program is gone.
constexpr DWORD thread_bound_ms = 5000;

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
// pipe) or a failure.
std::string read_all(HANDLE h) {
  std::string all;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
    all.append(buffer, got);
  return all;
}

} // namespace

// A thread that reads one of the program's output pipes.
struct Child::Reader {
  HANDLE pipe = nullptr;
  size_t quit_after = static_cast<size_t>(-1);
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  std::string data;
  bool ended = false;
  HANDLE thread = nullptr;
};

DWORD WINAPI Child::read_thread(void *p) {
  auto &r = *static_cast<Reader *>(p);
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(r.pipe, buffer, sizeof buffer, &got, nullptr))
      break;
    AcquireSRWLockExclusive(&r.lock);
    r.data.append(buffer, got);
    const bool quit = r.data.size() >= r.quit_after;
    WakeAllConditionVariable(&r.changed);
    ReleaseSRWLockExclusive(&r.lock);
    if (quit)
      break;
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
  write_all(c.in_write_, c.options_.input);
  close(c.in_write_);
  return 0;
}

Child::Child(const std::wstring &application, const std::wstring &command_line,
             const Options &options)
    : options_(options) {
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
  switch (options.in) {
  case In::pipe:
  case In::fed:
    // The test keeps the program's end too, to read the rest afterwards.
    if (!CreatePipe(&in_read_, &in_write_, nullptr, 0) ||
        !DuplicateHandle(GetCurrentProcess(), in_read_, GetCurrentProcess(),
                         &child_in, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      give_up();
      return;
    }
    break;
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

  const DWORD out_size = options.out == Out::pipe ? options.out_pipe_size : 0;
  if (!CreatePipe(&out_read, &child_out, nullptr, out_size) ||
      !make_inheritable(child_out, true) ||
      !CreatePipe(&err_read, &child_err, nullptr, 0) ||
      !make_inheritable(child_err, true)) {
    give_up();
    return;
  }
  if (options.out == Out::closed)
    close(out_read);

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
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');
  PROCESS_INFORMATION pi{};
  const BOOL created = CreateProcessW(
      application.c_str(), line.data(), nullptr, nullptr, TRUE,
      CREATE_SUSPENDED | DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT |
          CREATE_UNICODE_ENVIRONMENT,
      nullptr, nullptr, &si.StartupInfo, &pi);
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
  if (options.out == Out::pipe) {
    out_->pipe = out_read;
    out_->quit_after = options.reader_quits_after;
    out_->thread = CreateThread(nullptr, 0, read_thread, out_, 0, nullptr);
  } else {
    out_held_ = out_read; // nullptr for Out::closed
    out_->ended = true;
  }
  err_->pipe = err_read;
  err_->thread = CreateThread(nullptr, 0, read_thread, err_, 0, nullptr);
  if (options.in == In::pipe)
    writer_ = CreateThread(nullptr, 0, write_thread, this, 0, nullptr);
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

TempFile::TempFile(std::string_view content) {
  wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, dir) == 0 ||
      GetTempFileNameW(dir, L"wt", 0, name) == 0)
    return;
  path_ = name;
  handle_ =
      CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (handle_ != INVALID_HANDLE_VALUE &&
      !(write_all(handle_, content) && seek(0))) {
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
}

TempFile::~TempFile() {
  if (handle_ != INVALID_HANDLE_VALUE)
    CloseHandle(handle_);
  if (!path_.empty())
    DeleteFileW(path_.c_str());
}

long long TempFile::offset() const {
  LARGE_INTEGER zero{}, at{};
  if (!SetFilePointerEx(handle_, zero, &at, FILE_CURRENT))
    return -1;
  return at.QuadPart;
}

bool TempFile::seek(long long offset) const {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  return SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN) != 0;
}

std::string TempFile::read_rest() const {
  return read_all(handle_);
}

} // namespace winharness
