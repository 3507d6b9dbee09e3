// SPDX-License-Identifier: MIT
#include "printer_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

namespace tagdex {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tagdex_prn_XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string AllBytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  return s;
}

TEST(PrinterChannel, Settings) {
  struct Case {
    const char* setting;
    std::string target;
    bool command;
  };
  const Case cases[] = {
      {nullptr, "tagdex.prn", false},  {"", "tagdex.prn", false},
      {"/dev/lp0", "/dev/lp0", false}, {"|lp -d raw -o raw", "lp -d raw -o raw", true},
      {"out|put", "out|put", false},
  };
  for (const Case& c : cases) {
    PrinterChannel p = PrinterFromSetting(c.setting);
    EXPECT_EQ(p.target, c.target);
    EXPECT_EQ(p.isCommand, c.command);
    EXPECT_FALSE(PrinterIsOpen(p));
  }
}

TEST(PrinterChannel, FileIsAppendedUnchanged) {
  TempDir dir;
  fs::path file = dir.path / "labels.prn";
  { std::ofstream(file, std::ios::binary) << "old"; }
  PrinterChannel p = PrinterFromSetting(file.c_str());
  ASSERT_TRUE(OpenPrinter(p));
  ASSERT_TRUE(SendToPrinter(p, AllBytes()));
  // Written through at once, before the channel is closed.
  EXPECT_EQ(ReadAll(file), "old" + AllBytes());
  ASSERT_TRUE(SendToPrinter(p, "\r\n"));
  ClosePrinter(p);
  EXPECT_FALSE(PrinterIsOpen(p));
  EXPECT_EQ(ReadAll(file), "old" + AllBytes() + "\r\n");
}

TEST(PrinterChannel, OpenFailureIsReportedAndRetried) {
  TempDir dir;
  fs::path file = dir.path / "missing" / "labels.prn";
  PrinterChannel p = PrinterFromSetting(file.c_str());
  EXPECT_FALSE(OpenPrinter(p));
  EXPECT_FALSE(SendToPrinter(p, "abc"));
  std::string text = PrinterFailureText(p);
  EXPECT_EQ(text.rfind("Printer not ready (No such file or directory) '", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with("/missing/labels.prn'")) << text;
  fs::create_directory(dir.path / "missing");
  EXPECT_TRUE(SendToPrinter(p, "abc"));
  EXPECT_TRUE(p.error.empty());
  ClosePrinter(p);
  EXPECT_EQ(ReadAll(file), "abc");
}

TEST(PrinterChannel, WriteFailureClosesTheChannel) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  PrinterChannel p = PrinterFromSetting("/dev/full");
  ASSERT_TRUE(OpenPrinter(p));
  EXPECT_FALSE(SendToPrinter(p, "label"));
  EXPECT_FALSE(PrinterIsOpen(p));
  EXPECT_EQ(PrinterFailureText(p), "Printer not ready (No space left on device) '/dev/full'");
}

TEST(PrinterChannel, LongTargetIsShortenedInTheMessage) {
  PrinterChannel p = PrinterFromSetting(("/" + std::string(100, 'x') + "/lp0").c_str());
  p.error = "Permission denied";
  std::string text = PrinterFailureText(p);
  EXPECT_EQ(text.size(), 80u);
  EXPECT_EQ(text.substr(0, 40), "Printer not ready (Permission denied) '.");
  EXPECT_EQ(text.substr(text.size() - 6), "x/lp0'");
}

// Each label is a job of its own: the command runs once per label and has
// the label's bytes on its input, so a spooler prints it at once.
TEST(PrinterChannel, CommandRunsOncePerLabel) {
  TempDir dir;
  fs::path out = dir.path / "out";
  fs::path runs = dir.path / "runs";
  std::string setting =
      "|cat >> '" + out.string() + "'; echo run >> '" + runs.string() + "'; echo oops >&2";
  PrinterChannel p = PrinterFromSetting(setting.c_str());
  ASSERT_TRUE(OpenPrinter(p));
  ASSERT_TRUE(SendToPrinter(p, AllBytes()));
  EXPECT_EQ(ReadAll(out), AllBytes());  // before the channel is closed
  ASSERT_TRUE(SendToPrinter(p, "second"));
  EXPECT_EQ(ReadAll(runs), "run\nrun\n");
  ClosePrinter(p);
  EXPECT_EQ(ReadAll(out), AllBytes() + "second");
}

// A command that cannot start or ends with a non-zero status fails the
// print with its status and the first line of what it wrote on stderr.
TEST(PrinterChannel, FailingCommandIsReported) {
  struct Case {
    const char* setting;
    std::string error;
  };
  const Case cases[] = {
      {"|false", "exit status 1"},
      {"|echo 'lp: no such queue' >&2; echo more >&2; exit 3", "exit status 3: lp: no such queue"},
      {"|cat > /dev/null; kill -9 $$", "ended by signal 9"},
  };
  for (const Case& c : cases) {
    PrinterChannel p = PrinterFromSetting(c.setting);
    EXPECT_FALSE(SendToPrinter(p, "label")) << c.setting;
    EXPECT_EQ(p.error, c.error) << c.setting;
    EXPECT_FALSE(SendToPrinter(p, "label")) << c.setting;  // tried again, fails again
  }
  PrinterChannel missing = PrinterFromSetting("|no-such-command-tagdex");
  EXPECT_FALSE(SendToPrinter(missing, "label"));
  EXPECT_EQ(missing.error.rfind("exit status 127: ", 0), 0u) << missing.error;
  EXPECT_NE(missing.error.find("no-such-command-tagdex"), std::string::npos) << missing.error;
  EXPECT_EQ(PrinterFailureText(missing).rfind("Printer not ready (exit status 127: ", 0), 0u);
}

// A command that does not end is stopped after the wait, with a message.
TEST(PrinterChannel, HungCommandIsStopped) {
  TempDir dir;
  fs::path pidFile = dir.path / "pid";
  std::string setting = "|echo $$ > '" + pidFile.string() + "'; sleep 30";
  PrinterChannel p = PrinterFromSetting(setting.c_str());
  p.jobWaitMs = 200;
  EXPECT_FALSE(SendToPrinter(p, "label"));
  EXPECT_EQ(p.error, "command still running after 0.2 s, stopped");
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_NE(kill(pid, 0), 0);  // gone, with its children
}

// A FIFO without a reader does not block opening; printing reports it and
// works once a reader is there.
TEST(PrinterChannel, FifoWithoutReaderIsNotReady) {
  TempDir dir;
  fs::path fifo = dir.path / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = -1;
  // The reader comes once OpenPrinter has returned. An open that blocked
  // for a reader would never return: the reader then comes after a long
  // wait, so the test fails on `opened` instead of hanging.
  std::mutex m;
  std::condition_variable returnedChanged;
  bool returned = false;
  std::thread late([&] {
    std::unique_lock<std::mutex> lock(m);
    returnedChanged.wait_for(lock, std::chrono::seconds(10), [&] { return returned; });
    reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  });
  PrinterChannel p = PrinterFromSetting(fifo.c_str());
  const bool opened = OpenPrinter(p);
  {
    const std::lock_guard<std::mutex> lock(m);
    returned = true;
  }
  returnedChanged.notify_one();
  late.join();
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(opened);
  EXPECT_EQ(PrinterFailureText(p), "Printer not ready (no reader) '" + fifo.string() + "'");
  EXPECT_TRUE(SendToPrinter(p, "label"));
  char buf[16] = {};
  EXPECT_EQ(read(reader, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "label");
  close(reader);
  ClosePrinter(p);
}

}  // namespace
}  // namespace tagdex
