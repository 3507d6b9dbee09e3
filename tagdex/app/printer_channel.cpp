// SPDX-License-Identifier: MIT
#include "printer_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "status_text.h"

extern char** environ;

namespace tagdex {

namespace {

using Clock = std::chrono::steady_clock;

// How often a running print command is checked for its end.
constexpr int kPollStepMs = 10;
// Enough of the command's standard error for its first line.
constexpr size_t kStderrKept = 512;

void Fail(PrinterChannel& p, int err) {
  p.error = std::strerror(err);
  ClosePrinter(p);
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reads what the command wrote on standard error so far; closes the pipe at
// its end.
void ReadStderr(int& fd, std::string& kept) {
  char buf[256];
  while (fd >= 0) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      size_t room = kStderrKept - std::min(kept.size(), kStderrKept);
      kept.append(buf, std::min(room, static_cast<size_t>(n)));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      CloseFd(fd);
    } else if (errno == EAGAIN) {
      return;
    }
  }
}

std::string FirstLine(const std::string& s) {
  std::string line = s.substr(0, s.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// The job's failure for the status line, or "" when it ended well.
std::string JobFailure(int status, const std::string& err, int writeErrno) {
  std::string text;
  if (WIFSIGNALED(status)) {
    text = "ended by signal " + std::to_string(WTERMSIG(status));
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    text = "exit status " + std::to_string(WEXITSTATUS(status));
  } else if (writeErrno != 0) {
    return std::strerror(writeErrno);  // the command did not take the whole label
  } else {
    return {};
  }
  std::string line = FirstLine(err);
  return line.empty() ? text : text + ": " + line;
}

std::string SecondsText(int ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", ms / 1000.0);
  return buf;
}

// Runs the command once with `bytes` on its standard input and waits for its
// end, at most p.jobWaitMs.
bool RunPrintJob(PrinterChannel& p, std::string_view bytes) {
  int in[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    p.error = std::strerror(errno);
    return false;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    p.error = std::strerror(errno);
    close(in[0]);
    close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  // A group of its own, so that a command that hangs is stopped with all
  // that it started.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::string command = p.target;
  char sh[] = "sh";
  char dashC[] = "-c";
  char* argv[] = {sh, dashC, command.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(in[0]);
  close(err[1]);
  int toJob = in[1], fromJob = err[0];
  if (rc != 0) {
    CloseFd(toJob);
    CloseFd(fromJob);
    p.error = std::strerror(rc);
    return false;
  }
  SetNonBlocking(toJob);
  SetNonBlocking(fromJob);

  const auto deadline = Clock::now() + std::chrono::milliseconds(p.jobWaitMs);
  size_t done = 0;
  int writeErrno = 0;
  std::string stderrText;
  int status = 0;
  bool ended = false;
  while (!ended) {
    while (toJob >= 0 && done < bytes.size()) {
      ssize_t n = write(toJob, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        break;
      } else if (n < 0 && errno != EINTR) {
        writeErrno = errno;  // EPIPE: the command stopped reading
        CloseFd(toJob);
      }
    }
    if (toJob >= 0 && done == bytes.size()) CloseFd(toJob);  // the end of the label
    ReadStderr(fromJob, stderrText);
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {
      ended = true;
      break;
    }
    if (Clock::now() >= deadline) break;
    struct pollfd fds[2];
    nfds_t n = 0;
    if (toJob >= 0) fds[n++] = {toJob, POLLOUT, 0};
    if (fromJob >= 0) fds[n++] = {fromJob, POLLIN, 0};
    poll(fds, n, kPollStepMs);
  }
  if (!ended) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    CloseFd(toJob);
    CloseFd(fromJob);
    p.error = "command still running after " + SecondsText(p.jobWaitMs) + " s, stopped";
    return false;
  }
  // What it wrote just before it ended; a child left running with the pipe
  // open is not waited for.
  if (fromJob >= 0) ReadStderr(fromJob, stderrText);
  CloseFd(toJob);
  CloseFd(fromJob);
  if (writeErrno == 0 && done < bytes.size()) writeErrno = EPIPE;
  p.error = JobFailure(status, stderrText, writeErrno);
  return p.error.empty();
}

}  // namespace

PrinterChannel PrinterFromSetting(const char* setting) {
  PrinterChannel p;
  std::string_view s = setting == nullptr ? std::string_view() : std::string_view(setting);
  if (!s.empty() && s.front() == '|') {
    p.isCommand = true;
    p.target = std::string(s.substr(1));
  } else {
    p.target = std::string(s.empty() ? kDefaultPrinterFile : s);
  }
  return p;
}

bool PrinterIsOpen(const PrinterChannel& p) {
  return p.fd >= 0;
}

bool OpenPrinter(PrinterChannel& p) {
  // A reader or command that goes away must give a write error, not end
  // TAGDEX.
  signal(SIGPIPE, SIG_IGN);
  if (PrinterIsOpen(p) || p.isCommand) return true;
  p.error.clear();
  // Without O_NONBLOCK, opening a FIFO waits for a reader, for ever.
  int fd = open(p.target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                0666);
  if (fd < 0) {
    p.error = errno == ENXIO ? "no reader" : std::strerror(errno);
    return false;
  }
  // Writes wait as before: a label is taken whole.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  p.fd = fd;
  return true;
}

bool SendToPrinter(PrinterChannel& p, std::string_view bytes) {
  if (!OpenPrinter(p)) return false;
  if (p.isCommand) return RunPrintJob(p, bytes);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(p.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(p, errno);
      return false;
    }
    if (n == 0) {
      Fail(p, EIO);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void ClosePrinter(PrinterChannel& p) {
  if (p.fd >= 0) {
    close(p.fd);
    p.fd = -1;
  }
}

std::string PrinterFailureText(const PrinterChannel& p) {
  std::string before = "Printer not ready (" + (p.error.empty() ? "?" : p.error) + ") '";
  std::string name = (p.isCommand ? "|" : "") + p.target;
  return FitStatusText(before, name, "'");
}

}  // namespace tagdex
