// SPDX-License-Identifier: MIT
// The transaction calls of keybox_c.h: their statuses, and what a commit
// keeps and an abort drops, seen through the C calls alone.
#include <gtest/gtest.h>
#include <keybox/keybox_c.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "host_testing.h"

namespace {

constexpr int16_t kKeyLength = 8;
constexpr int16_t kRecordLength = 12;

class CTransactions : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/keybox-c-txn-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    keys = dir + "/t.ind";
    data = dir + "/t.dat";
    ASSERT_EQ(keybox_create_key_file(keys.c_str(), kKeyLength), KEYBOX_OK);
    ASSERT_EQ(keybox_create_data_file(data.c_str(), kRecordLength), KEYBOX_OK);
    ASSERT_EQ(keybox_open_key_file(keys.c_str(), 0), KEYBOX_OK);
    ASSERT_EQ(keybox_open_data_file(data.c_str(), 0), KEYBOX_OK);
  }
  void TearDown() override {
    // A test that failed inside a transaction leaves none behind for the next.
    keybox_abort_transaction();
    keybox_close_key_file(0);
    keybox_close_data_file(0);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  int16_t Add(const char* key, const char* record) {
    char k[kKeyLength], r[kRecordLength];
    std::size_t kl = std::strlen(key), rl = std::strlen(record);
    std::memcpy(k, key, kl);
    std::memcpy(r, record, rl);
    return keybox_add_record(0, 0, k, &kl, sizeof k, r, &rl, sizeof r);
  }
  // The record of `key`, blanks stripped, or "" with the status in `status`.
  std::string Find(const char* key, int16_t* status = nullptr) {
    char k[kKeyLength], r[kRecordLength];
    std::size_t kl = std::strlen(key), rl = 0;
    std::memcpy(k, key, kl);
    const int16_t s = keybox_get_equal(0, 0, k, &kl, sizeof k, r, &rl, sizeof r);
    if (status != nullptr) *status = s;
    if (s != KEYBOX_OK) return "";
    std::string out(r, rl);
    return out.substr(0, out.find_last_not_of(' ') + 1);
  }
  int32_t Count() {
    int16_t length = 0, number = 0;
    int32_t count = -1;
    EXPECT_EQ(keybox_key_file_info(0, &length, &count, &number), KEYBOX_OK);
    return count;
  }

  std::string dir, keys, data;
};

// The refusals: each answers its status and leaves the thread's state as it
// was.
TEST_F(CTransactions, MisusesAnswerTheirStatus) {
  EXPECT_EQ(keybox_commit_transaction(0), KEYBOX_NO_TRANSACTION);
  EXPECT_EQ(keybox_commit_transaction(1), KEYBOX_NO_TRANSACTION);
  EXPECT_EQ(keybox_abort_transaction(), KEYBOX_NO_TRANSACTION);
  for (const int16_t mode : {int16_t{0}, int16_t{3}, int16_t{-1}, int16_t{-32768}}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(keybox_begin_transaction(mode), KEYBOX_INVALID_ARGUMENT);
    EXPECT_EQ(keybox_abort_transaction(), KEYBOX_NO_TRANSACTION);  // none was begun
  }
  for (const int16_t mode : {int16_t{KEYBOX_READ_TRANSACTION}, int16_t{KEYBOX_WRITE_TRANSACTION}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(keybox_begin_transaction(mode), KEYBOX_OK);
    EXPECT_EQ(keybox_begin_transaction(KEYBOX_READ_TRANSACTION), KEYBOX_TRANSACTION_OPEN);
    EXPECT_EQ(keybox_begin_transaction(KEYBOX_WRITE_TRANSACTION), KEYBOX_TRANSACTION_OPEN);
    EXPECT_EQ(keybox_begin_transaction(7), KEYBOX_TRANSACTION_OPEN);
    EXPECT_EQ(keybox_commit_transaction(0), KEYBOX_OK);  // the first one is still open
    EXPECT_EQ(keybox_commit_transaction(0), KEYBOX_NO_TRANSACTION);
  }
}

TEST(CTransactionStatuses, HaveTheirTexts) {
  const struct {
    int16_t status;
    const char* text;
  } rows[] = {
      {KEYBOX_TRANSACTION_OPEN, "Transaction already open"},
      {KEYBOX_NO_TRANSACTION, "No transaction open"},
      {KEYBOX_CHANGE_IN_READ_TRANSACTION, "Change in read transaction"},
      {KEYBOX_TRANSACTION_FAILED, "Transaction failed"},
  };
  int16_t expected = 235;
  for (const auto& row : rows) {
    EXPECT_EQ(row.status, expected++);
    EXPECT_STREQ(keybox_status_text(row.status), row.text);
  }
  EXPECT_STREQ(keybox_status_text(239), "");
  EXPECT_EQ(KEYBOX_READ_TRANSACTION, 1);
  EXPECT_EQ(KEYBOX_WRITE_TRANSACTION, 2);
}

// Another thread neither sees nor ends this thread's transaction.
TEST(CTransactionThreads, BelongToTheThreadThatBeganThem) {
  ASSERT_EQ(keybox_begin_transaction(KEYBOX_WRITE_TRANSACTION), KEYBOX_OK);
  int16_t commit = 0, abort = 0, begin = -1;
  std::thread other([&] {
    commit = keybox_commit_transaction(0);
    abort = keybox_abort_transaction();
    begin = keybox_begin_transaction(KEYBOX_READ_TRANSACTION);
    if (begin == KEYBOX_OK) keybox_abort_transaction();
  });
  other.join();
  EXPECT_EQ(commit, KEYBOX_NO_TRANSACTION);
  EXPECT_EQ(abort, KEYBOX_NO_TRANSACTION);
  EXPECT_EQ(begin, KEYBOX_OK);
  EXPECT_EQ(keybox_begin_transaction(KEYBOX_READ_TRANSACTION), KEYBOX_TRANSACTION_OPEN);
  EXPECT_EQ(keybox_abort_transaction(), KEYBOX_OK);
}

TEST_F(CTransactions, CommitKeepsAndAbortDropsEveryChange) {
  ASSERT_EQ(Add("KEPT", "before"), KEYBOX_OK);

  // Aborted: the additions, the deletion and the update are all undone.
  ASSERT_EQ(keybox_begin_transaction(KEYBOX_WRITE_TRANSACTION), KEYBOX_OK);
  ASSERT_EQ(Add("A", "one"), KEYBOX_OK);
  ASSERT_EQ(Add("B", "two"), KEYBOX_OK);
  EXPECT_EQ(Find("A"), "one");  // its own calls see its changes
  char k[kKeyLength] = {'K', 'E', 'P', 'T'};
  std::size_t kl = 4;
  ASSERT_EQ(keybox_delete_record(0, 0, k, &kl, sizeof k), KEYBOX_OK);
  EXPECT_EQ(Count(), 2);
  ASSERT_EQ(keybox_abort_transaction(), KEYBOX_OK);
  int16_t status = 0;
  EXPECT_EQ(Find("A", &status), "");
  EXPECT_EQ(status, KEYBOX_KEY_NOT_FOUND);
  EXPECT_EQ(Find("KEPT"), "before");
  EXPECT_EQ(Count(), 1);

  // Committed, durable or not: everything stays.
  for (const int16_t durable : {int16_t{0}, int16_t{1}}) {
    SCOPED_TRACE(durable);
    ASSERT_EQ(keybox_begin_transaction(KEYBOX_WRITE_TRANSACTION), KEYBOX_OK);
    ASSERT_EQ(Add(durable ? "D1" : "N1", "x"), KEYBOX_OK);
    ASSERT_EQ(Add(durable ? "D2" : "N2", "y"), KEYBOX_OK);
    ASSERT_EQ(keybox_commit_transaction(durable), KEYBOX_OK);
  }
  EXPECT_EQ(Count(), 5);
  EXPECT_EQ(Find("N2"), "y");
  EXPECT_EQ(Find("D1"), "x");

  // And they survive the files' close and reopening.
  ASSERT_EQ(keybox_close_key_file(0), KEYBOX_OK);
  ASSERT_EQ(keybox_close_data_file(0), KEYBOX_OK);
  ASSERT_EQ(keybox_open_key_file(keys.c_str(), 0), KEYBOX_OK);
  ASSERT_EQ(keybox_open_data_file(data.c_str(), 0), KEYBOX_OK);
  EXPECT_EQ(Count(), 5);
  EXPECT_EQ(Find("D2"), "y");
}

// Inside a read transaction the reads work and every change is refused,
// changing nothing.
TEST_F(CTransactions, ReadTransactionRefusesChanges) {
  ASSERT_EQ(Add("A", "one"), KEYBOX_OK);
  ASSERT_EQ(keybox_begin_transaction(KEYBOX_READ_TRANSACTION), KEYBOX_OK);
  EXPECT_EQ(Find("A"), "one");
  EXPECT_EQ(Add("B", "two"), KEYBOX_CHANGE_IN_READ_TRANSACTION);
  char k[kKeyLength] = {'A'}, r[kRecordLength] = {'z'};
  std::size_t kl = 1, rl = 1;
  EXPECT_EQ(keybox_put_key(0, 0, k, &kl, sizeof k), KEYBOX_CHANGE_IN_READ_TRANSACTION);
  rl = 1;
  EXPECT_EQ(keybox_update_record(0, r, &rl, sizeof r), KEYBOX_CHANGE_IN_READ_TRANSACTION);
  kl = 1;
  EXPECT_EQ(keybox_delete_record(0, 0, k, &kl, sizeof k), KEYBOX_CHANGE_IN_READ_TRANSACTION);
  kl = 1;
  EXPECT_EQ(keybox_delete_key(0, k, &kl, sizeof k), KEYBOX_CHANGE_IN_READ_TRANSACTION);
  EXPECT_EQ(keybox_commit_transaction(0), KEYBOX_OK);
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(Find("A"), "one");
  int16_t status = 0;
  Find("B", &status);
  EXPECT_EQ(status, KEYBOX_KEY_NOT_FOUND);
}

// An abort puts the handle's position back: the next step goes on from where
// it was at the begin.
TEST_F(CTransactions, AbortPutsThePositionBack) {
  for (const char* key : {"A", "B", "C", "D"}) ASSERT_EQ(Add(key, "r"), KEYBOX_OK);
  char k[kKeyLength], r[kRecordLength];
  std::size_t kl = 0, rl = 0;
  ASSERT_EQ(keybox_get_first(0, 0, k, &kl, sizeof k, r, &rl, sizeof r), KEYBOX_OK);
  ASSERT_EQ(k[0], 'A');
  ASSERT_EQ(keybox_begin_transaction(KEYBOX_WRITE_TRANSACTION), KEYBOX_OK);
  ASSERT_EQ(keybox_get_last(0, 0, k, &kl, sizeof k, r, &rl, sizeof r), KEYBOX_OK);
  ASSERT_EQ(Add("E", "r"), KEYBOX_OK);
  ASSERT_EQ(keybox_abort_transaction(), KEYBOX_OK);
  ASSERT_EQ(keybox_get_next(0, 0, k, &kl, sizeof k, r, &rl, sizeof r), KEYBOX_OK);
  EXPECT_EQ(std::string(k, kl), "B       ");
}

// A file the transaction holds cannot be closed under it.
TEST_F(CTransactions, CloseOfAHeldFileIsRefused) {
  ASSERT_EQ(keybox_begin_transaction(KEYBOX_WRITE_TRANSACTION), KEYBOX_OK);
  ASSERT_EQ(Add("A", "one"), KEYBOX_OK);
  EXPECT_EQ(keybox_close_key_file(0), KEYBOX_TRANSACTION_OPEN);
  EXPECT_EQ(keybox_close_data_file(0), KEYBOX_TRANSACTION_OPEN);
  ASSERT_EQ(keybox_commit_transaction(0), KEYBOX_OK);
  EXPECT_EQ(Find("A"), "one");
}

// A call that fails after it changed something fails the transaction: the
// later calls and the commit answer KEYBOX_TRANSACTION_FAILED, and the
// commit keeps nothing. A failure before any change leaves the transaction
// going. A key file whose reads fail from its nth read on, n = 1, 2, ...:
// every run keeps exactly its successful calls or none of them.
TEST(CTransactionFailures, AFailedCallFailsTheTransaction) {
  char pattern[] = "/tmp/keybox-c-txn-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  int failedRuns = 0;
  for (int nth = 1; nth <= 12; ++nth) {
    SCOPED_TRACE(nth);
    const std::string keys = dir + "/f" + std::to_string(nth) + ".ind";
    const std::string data = dir + "/f" + std::to_string(nth) + ".dat";
    ASSERT_EQ(keybox_create_key_file(keys.c_str(), 60), KEYBOX_OK);
    ASSERT_EQ(keybox_create_data_file(data.c_str(), 400), KEYBOX_OK);
    ASSERT_EQ(keybox_open_key_file(keys.c_str(), 1), KEYBOX_OK);
    ASSERT_EQ(keybox_open_data_file(data.c_str(), 1), KEYBOX_OK);
    ASSERT_EQ(keybox_begin_transaction(KEYBOX_WRITE_TRANSACTION), KEYBOX_OK);
    int32_t added = 0;
    bool failed = false;
    {
      keybox::internal::ScopedHostFaults seam;
      keybox::internal::HostFault fault;
      fault.op = keybox::internal::HostOp::kRead;
      fault.nth = nth;
      fault.error = EIO;
      fault.sticky = true;
      fault.name = keys;
      keybox::internal::InjectFault(fault);
      for (int i = 0; i < 40; ++i) {
        char k[60], r[400];
        const std::string key = "K" + std::to_string(1000 + i);
        std::size_t kl = key.size(), rl = 3;
        std::memcpy(k, key.data(), kl);
        std::memcpy(r, "rec", rl);
        const int16_t s = keybox_add_record(1, 1, k, &kl, sizeof k, r, &rl, sizeof r);
        if (s == KEYBOX_OK) {
          ASSERT_FALSE(failed) << "a call succeeded in a failed transaction";
          ++added;
        } else if (s == KEYBOX_TRANSACTION_FAILED) {
          failed = true;
        } else {
          ASSERT_EQ(s, KEYBOX_IO_ERROR) << i;
        }
      }
      keybox::internal::ClearFaults();
    }
    const int16_t commit = keybox_commit_transaction(0);
    int16_t length = 0, number = 0;
    int32_t count = -1;
    EXPECT_EQ(keybox_key_file_info(1, &length, &count, &number), KEYBOX_OK);
    if (failed) {
      ++failedRuns;
      EXPECT_EQ(commit, KEYBOX_TRANSACTION_FAILED);
      EXPECT_EQ(count, 0);
      EXPECT_EQ(keybox_commit_transaction(0), KEYBOX_NO_TRANSACTION);  // it was aborted
    } else {
      EXPECT_EQ(commit, KEYBOX_OK);
      EXPECT_EQ(count, added);
    }
    EXPECT_EQ(keybox_close_key_file(1), KEYBOX_OK);
    EXPECT_EQ(keybox_close_data_file(1), KEYBOX_OK);
  }
  EXPECT_GT(failedRuns, 0) << "no run failed its transaction";
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
