#include "printer_channel.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "status_text.h"

extern char** environ;

namespace tagdex {

namespace {

constexpr int kWaitStepMs = 10;

void Fail(PrinterChannel& p, int err) {
  p.error = std::strerror(err);
  ClosePrinter(p);
}

// A command that has ended cannot take more bytes; reap it so that the next
// send starts it again.
bool CommandEnded(PrinterChannel& p) {
  if (p.pid < 0) return false;
  int status = 0;
  pid_t r = waitpid(p.pid, &status, WNOHANG);
  if (r != p.pid) return false;
  p.pid = -1;
  return true;
}

bool StartCommand(PrinterChannel& p) {
  // A command that stops reading must give a write error, not end TAGDEX.
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    p.error = std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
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
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::string command = p.target;
  char sh[] = "sh";
  char dash_c[] = "-c";
  char* argv[] = {sh, dash_c, command.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[0]);
  if (rc != 0) {
    close(fds[1]);
    p.error = std::strerror(rc);
    return false;
  }
  p.fd = fds[1];
  p.pid = pid;
  return true;
}

}  // namespace

PrinterChannel PrinterFromSetting(const char* setting) {
  PrinterChannel p;
  std::string_view s = setting == nullptr ? std::string_view() : std::string_view(setting);
  if (!s.empty() && s.front() == '|') {
    p.is_command = true;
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
  if (PrinterIsOpen(p)) return true;
  p.error.clear();
  if (p.is_command) return StartCommand(p);
  int fd = open(p.target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    p.error = std::strerror(errno);
    return false;
  }
  p.fd = fd;
  return true;
}

bool SendToPrinter(PrinterChannel& p, std::string_view bytes) {
  if (PrinterIsOpen(p) && CommandEnded(p)) ClosePrinter(p);
  if (!OpenPrinter(p)) return false;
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
  if (p.pid >= 0) {
    // The command has its input closed and normally ends soon; one that
    // does not is left to finish on its own rather than hold TAGDEX up.
    int status = 0;
    for (int waited = 0; waited < p.close_wait_ms; waited += kWaitStepMs) {
      pid_t r = waitpid(p.pid, &status, WNOHANG);
      if (r == p.pid || (r < 0 && errno != EINTR)) break;
      usleep(kWaitStepMs * 1000);
    }
    p.pid = -1;
  }
}

std::string PrinterFailureText(const PrinterChannel& p) {
  std::string before = "Printer not ready (" + (p.error.empty() ? "?" : p.error) + ") '";
  std::string name = (p.is_command ? "|" : "") + p.target;
  return FitStatusText(before, name, "'");
}

}  // namespace tagdex
