#include "printer_channel.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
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

void WaitFor(const fs::path& p) {
  for (int i = 0; i < 500 && !fs::exists(p); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(p)) << p;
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
    EXPECT_EQ(p.is_command, c.command);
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

TEST(PrinterChannel, CommandReceivesTheBytesOnItsInput) {
  TempDir dir;
  fs::path out = dir.path / "out";
  std::string setting = "|cat > '" + out.string() + "'; echo done; echo oops >&2";
  PrinterChannel p = PrinterFromSetting(setting.c_str());
  ASSERT_TRUE(OpenPrinter(p));
  ASSERT_TRUE(SendToPrinter(p, AllBytes()));
  ASSERT_TRUE(SendToPrinter(p, "second"));
  ClosePrinter(p);  // waits until the command has finished
  EXPECT_EQ(ReadAll(out), AllBytes() + "second");
}

TEST(PrinterChannel, ClosingDoesNotWaitForeverForTheCommand) {
  PrinterChannel p = PrinterFromSetting("|exec 0<&-; sleep 30");
  p.close_wait_ms = 100;
  ASSERT_TRUE(OpenPrinter(p));
  pid_t pid = p.pid;
  auto start = std::chrono::steady_clock::now();
  ClosePrinter(p);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(PrinterIsOpen(p));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST(PrinterChannel, CommandThatStopsReadingFailsThenIsRestarted) {
  TempDir dir;
  fs::path marker = dir.path / "closed";
  fs::path ok = dir.path / "ok";
  fs::path out = dir.path / "out";
  std::string setting = "|if [ -e '" + ok.string() + "' ]; then cat > '" + out.string() +
                        "'; else exec 0<&-; touch '" + marker.string() + "'; sleep 0.2; fi";
  PrinterChannel p = PrinterFromSetting(setting.c_str());
  ASSERT_TRUE(OpenPrinter(p));
  WaitFor(marker);
  EXPECT_FALSE(SendToPrinter(p, "label"));  // no SIGPIPE: the test goes on
  EXPECT_EQ(p.error, "Broken pipe");
  EXPECT_FALSE(PrinterIsOpen(p));
  { std::ofstream(ok) << ""; }
  EXPECT_TRUE(SendToPrinter(p, "label"));
  ClosePrinter(p);
  EXPECT_EQ(ReadAll(out), "label");
}

}  // namespace
}  // namespace tagdex
