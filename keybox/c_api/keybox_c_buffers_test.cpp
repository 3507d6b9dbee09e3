// SPDX-License-Identifier: MIT
// The buffer rules of keybox_c.h: a buffer below the file's length and a
// NULL pointer are refused before anything is read or written; results never
// pass the capacity.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <keybox/keybox_c.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace {

// A scratch directory, removed with its files at the end.
struct ScratchDir {
  // mkdtemp writes the chosen name over the six X's, so the pattern must be a writable array and
  // not a pointer to a literal. If it fails, path stays empty and the destructor leaves the disk
  // alone.
  ScratchDir() {
    char pattern[] = "/tmp/keybox-c-test-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~ScratchDir() {
    // The error_code form of remove_all reports failure through its argument. The plain form
    // throws, and an exception leaving a destructor would end the test program.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// The rows of NullPointersAreRefused repeat these two lengths as the plain numbers 8 and 20, and
// some expected strings are padded to them by hand. A change here has to be carried there too.
constexpr std::int16_t kKeyLength = 8;
constexpr std::int16_t kRecordLength = 20;

// Both files are opened on handle 0 and start empty; a test that needs a record calls AddOne.
// GoogleTest runs TearDown before it destroys the fixture, so the handles are closed before the
// directory goes.
class CBuffers : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string keys = dir.path + "/t.ind", data = dir.path + "/t.dat";
    ASSERT_EQ(keybox_create_key_file(keys.c_str(), kKeyLength), KEYBOX_OK);
    ASSERT_EQ(keybox_create_data_file(data.c_str(), kRecordLength), KEYBOX_OK);
    ASSERT_EQ(keybox_open_key_file(keys.c_str(), 0), KEYBOX_OK);
    ASSERT_EQ(keybox_open_data_file(data.c_str(), 0), KEYBOX_OK);
  }
  // The statuses are ignored because some tests have already closed handle 0 themselves.
  void TearDown() override {
    keybox_close_key_file(0);
    keybox_close_data_file(0);
  }
  // Adds key "K" with record "R" through the C++ API.
  void AddOne() {
    // Both texts are shorter than the files' lengths, so what is stored is padded with blanks. A
    // failing ASSERT in a helper returns from the helper alone; the calling test goes on.
    std::string k = "K", r = "R";
    ASSERT_EQ(keybox::AddRecord(0, 0, k, r), keybox::kOk);
  }
  ScratchDir dir;
};

// A heap buffer of exactly `size` bytes, so that ASan sees any write past it.
struct Exact {
  // The text is copied without its terminating NUL and without a size check, so it must not be
  // longer than size, and readers have to go by len. Exact(8, "AB") has capacity 8 and len 2, with
  // six bytes left uninitialised. Size 0 still allocates one byte.
  explicit Exact(std::size_t size, const char* text = "")
      : data(new char[size == 0 ? 1 : size]), capacity(size), len(std::strlen(text)) {
    std::memcpy(data.get(), text, len);
  }
  std::unique_ptr<char[]> data;
  std::size_t capacity;
  // Passed by address to the calls: the length of the input before the call, the length of the
  // result after it.
  std::size_t len;
};

TEST_F(CBuffers, ExactBuffersReceiveTheNormalisedKeyAndRecord) {
  // Both texts are shorter than their buffers. The call pads them in place and raises the lengths:
  // "AB" goes from 2 to 8 bytes, "xyz" from 3 to 20, which is 17 blanks more.
  Exact key(kKeyLength, "AB"), record(kRecordLength, "xyz");
  ASSERT_EQ(keybox_add_record(0, 0, key.data.get(), &key.len, key.capacity, record.data.get(),
                              &record.len, record.capacity),
            KEYBOX_OK);
  EXPECT_EQ(std::string(key.data.get(), key.len), "AB      ");
  EXPECT_EQ(std::string(record.data.get(), record.len), "xyz" + std::string(17, ' '));

  // Fresh buffers with length 0, so what is compared below can only have come from the file and
  // not from the add.
  Exact k2(kKeyLength), r2(kRecordLength);
  ASSERT_EQ(keybox_get_first(0, 0, k2.data.get(), &k2.len, k2.capacity, r2.data.get(), &r2.len,
                             r2.capacity),
            KEYBOX_OK);
  EXPECT_EQ(std::string(k2.data.get(), k2.len), "AB      ");
  // The file holds one record, so the step after the first one meets the end.
  EXPECT_EQ(keybox_get_next(0, 0, k2.data.get(), &k2.len, k2.capacity, r2.data.get(), &r2.len,
                            r2.capacity),
            KEYBOX_END_OF_FILE);
  EXPECT_EQ(std::string(k2.data.get(), k2.len), "AB      ");  // left as it was
}

// Results of every size class the copy-out treats apart land exactly in
// buffers of exactly the files' lengths (ASan sees a byte written past one).
TEST(CCopies, EveryLengthFitsExactBuffers) {
  ScratchDir dir;
  // The lengths lie on and beside 8, 16, 32 and 64, where a copy done in blocks would change its
  // path.
  for (const int16_t length : {1, 3, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64}) {
    const std::string keys = dir.path + "/" + std::to_string(length) + ".ind";
    const std::string data = dir.path + "/" + std::to_string(length) + ".dat";
    // Length 1 is the one round where the two differ: keys of 1 byte go with records of 3.
    const int16_t recordLength = length < 3 ? 3 : length;
    ASSERT_EQ(keybox_create_key_file(keys.c_str(), length), KEYBOX_OK);
    ASSERT_EQ(keybox_create_data_file(data.c_str(), recordLength), KEYBOX_OK);
    ASSERT_EQ(keybox_open_key_file(keys.c_str(), 1), KEYBOX_OK);
    ASSERT_EQ(keybox_open_data_file(data.c_str(), 1), KEYBOX_OK);
    // Key and record fill their full lengths, so no padding is added and the results must equal
    // these strings exactly.
    const std::string key(static_cast<std::size_t>(length), 'k');
    const std::string record(static_cast<std::size_t>(recordLength), 'r');
    Exact k(key.size(), key.c_str()), r(record.size(), record.c_str());
    ASSERT_EQ(
        keybox_add_record(1, 1, k.data.get(), &k.len, k.capacity, r.data.get(), &r.len, r.capacity),
        KEYBOX_OK);
    Exact k2(key.size()), r2(record.size());
    ASSERT_EQ(keybox_get_first(1, 1, k2.data.get(), &k2.len, k2.capacity, r2.data.get(), &r2.len,
                               r2.capacity),
              KEYBOX_OK)
        << length;
    EXPECT_EQ(std::string(k2.data.get(), k2.len), key) << length;
    EXPECT_EQ(std::string(r2.data.get(), r2.len), record) << length;
    EXPECT_EQ(keybox_close_key_file(1), KEYBOX_OK);
    EXPECT_EQ(keybox_close_data_file(1), KEYBOX_OK);
  }
}

// One row per call: a buffer one byte short of the file's length.
TEST_F(CBuffers, ShortBuffersAreRefusedUntouched) {
  // With one record stored, a call that got past its check would have something to find, delete or
  // add to, and the count at the end would show it.
  AddOne();
  std::string k = "K";
  std::string r;
  ASSERT_EQ(keybox::GetEqual(0, 0, k, r), keybox::kOk);  // a current record
  struct Row {
    const char* call;
    // Each row shortens one buffer and leaves the other exact. Calls that take a single buffer
    // appear only with the flag that shortens that one.
    bool shortKey;  // else the record buffer is short
    int16_t expected;
  };
  const Row rows[] = {
      {"add_record", true, KEYBOX_BUFFER_TOO_SMALL},
      {"add_record", false, KEYBOX_BUFFER_TOO_SMALL},
      {"get_equal", true, KEYBOX_BUFFER_TOO_SMALL},
      {"get_equal", false, KEYBOX_BUFFER_TOO_SMALL},
      {"get_first", false, KEYBOX_BUFFER_TOO_SMALL},
      {"get_last", true, KEYBOX_BUFFER_TOO_SMALL},
      {"get_next", false, KEYBOX_BUFFER_TOO_SMALL},
      {"get_prev", true, KEYBOX_BUFFER_TOO_SMALL},
      {"put_key", true, KEYBOX_BUFFER_TOO_SMALL},
      {"delete_record", true, KEYBOX_BUFFER_TOO_SMALL},
      {"delete_key", true, KEYBOX_BUFFER_TOO_SMALL},
      {"update_record", false, KEYBOX_BUFFER_TOO_SMALL},
      {"get_record", false, KEYBOX_BUFFER_TOO_SMALL},
  };
  for (const Row& row : rows) {
    // A short key buffer has 7 bytes and a short record buffer 19. The one-letter texts fit even
    // these, so it is the capacity that is refused and not the length of the input.
    Exact key(row.shortKey ? kKeyLength - 1 : kKeyLength, "K");
    Exact record(row.shortKey ? kRecordLength : kRecordLength - 1, "R");
    // As a std::string, the name is compared by its text below; comparing two const char pointers
    // would compare addresses.
    const std::string call = row.call;
    char* kd = key.data.get();
    char* rd = record.data.get();
    // A row whose name matches none of the branches keeps -1 and fails the status check, so a
    // misspelt name cannot pass unnoticed.
    int16_t s = -1;
    if (call == "add_record")
      s = keybox_add_record(0, 0, kd, &key.len, key.capacity, rd, &record.len, record.capacity);
    if (call == "get_equal")
      s = keybox_get_equal(0, 0, kd, &key.len, key.capacity, rd, &record.len, record.capacity);
    if (call == "get_first")
      s = keybox_get_first(0, 0, kd, &key.len, key.capacity, rd, &record.len, record.capacity);
    if (call == "get_last")
      s = keybox_get_last(0, 0, kd, &key.len, key.capacity, rd, &record.len, record.capacity);
    if (call == "get_next")
      s = keybox_get_next(0, 0, kd, &key.len, key.capacity, rd, &record.len, record.capacity);
    if (call == "get_prev")
      s = keybox_get_prev(0, 0, kd, &key.len, key.capacity, rd, &record.len, record.capacity);
    if (call == "put_key") s = keybox_put_key(0, 0, kd, &key.len, key.capacity);
    if (call == "delete_record") s = keybox_delete_record(0, 0, kd, &key.len, key.capacity);
    if (call == "delete_key") s = keybox_delete_key(0, kd, &key.len, key.capacity);
    if (call == "update_record") s = keybox_update_record(0, rd, &record.len, record.capacity);
    if (call == "get_record") s = keybox_get_record(0, 1, rd, &record.len, record.capacity);
    EXPECT_EQ(s, row.expected) << row.call;
    // Each length must still be 1 and the letter still in place. Both buffers are checked,
    // including one the call did not take.
    EXPECT_EQ(std::string(kd, key.len), "K") << row.call;
    EXPECT_EQ(std::string(rd, record.len), "R") << row.call;
  }
  // Nothing was added, deleted or rewritten.
  std::int16_t length = 0, number = 0;
  std::int32_t count = 0;
  ASSERT_EQ(keybox::KeyFileInfo(0, length, count, number), keybox::kOk);
  // An add that went through would give 2, a delete 0.
  EXPECT_EQ(count, 1);
  k = "K";
  ASSERT_EQ(keybox::GetEqual(0, 0, k, r), keybox::kOk);
  // The record as AddOne stored it: the letter and 19 blanks.
  EXPECT_EQ(r, "R" + std::string(kRecordLength - 1, ' '));
}

TEST_F(CBuffers, LengthAboveCapacityIsRefused) {
  Exact key(kKeyLength, "K"), record(kRecordLength, "R");
  // A length of 9 against a capacity of 8. The capacity itself is enough for the file, so the
  // length alone is at fault.
  key.len = kKeyLength + 1;
  EXPECT_EQ(keybox_add_record(0, 0, key.data.get(), &key.len, key.capacity, record.data.get(),
                              &record.len, record.capacity),
            KEYBOX_INVALID_ARGUMENT);
  // With no file open the C++ call answers, and nothing is copied past the
  // buffer.
  keybox_close_key_file(0);
  key.len = 1;
  // One byte would be too small for the 8-byte keys, but with the key file closed there is no file
  // length to hold it against, so the closed file is what gets reported.
  Exact tiny(1, "K");
  EXPECT_EQ(keybox_get_first(0, 0, tiny.data.get(), &tiny.len, tiny.capacity, record.data.get(),
                             &record.len, record.capacity),
            KEYBOX_FILE_NOT_OPEN);
}

// The read-only opens: reads work, changes answer 213, and the files are
// left byte for byte as they were.
TEST_F(CBuffers, ReadOnlyOpensWriteNothing) {
  AddOne();
  // The writable handles are closed before the bytes are taken, so nothing they might still write
  // can fall between the two readings.
  keybox_close_key_file(0);
  keybox_close_data_file(0);
  const std::string keys = dir.path + "/t.ind", data = dir.path + "/t.dat";
  const auto bytes = [](const std::string& path) {
    std::string all;
    if (std::FILE* f = std::fopen(path.c_str(), "rb"); f != nullptr) {
      // c is an int because fgetc returns EOF outside the range of a byte; in a char, the byte
      // 0xFF could be taken for the end of the file.
      for (int c; (c = std::fgetc(f)) != EOF;) all += static_cast<char>(c);
      std::fclose(f);
    }
    return all;
  };
  const std::string keyBytes = bytes(keys), dataBytes = bytes(data);
  ASSERT_EQ(keybox_open_key_file_read_only(keys.c_str(), 0), KEYBOX_OK);
  ASSERT_EQ(keybox_open_data_file_read_only(data.c_str(), 0), KEYBOX_OK);
  Exact key(kKeyLength), record(kRecordLength);
  EXPECT_EQ(keybox_get_first(0, 0, key.data.get(), &key.len, key.capacity, record.data.get(),
                             &record.len, record.capacity),
            KEYBOX_OK);
  // A key the file does not hold yet, so a duplicate cannot be the reason for the refusal. The
  // record buffer still holds the valid 20 bytes just read.
  Exact fresh(kKeyLength, "NEW");
  EXPECT_EQ(keybox_add_record(0, 0, fresh.data.get(), &fresh.len, fresh.capacity, record.data.get(),
                              &record.len, record.capacity),
            KEYBOX_READ_ONLY);
  // The files are closed before they are compared, so a write made at close would show up too.
  EXPECT_EQ(keybox_close_key_file(0), KEYBOX_OK);
  EXPECT_EQ(keybox_close_data_file(0), KEYBOX_OK);
  EXPECT_EQ(bytes(keys), keyBytes);
  EXPECT_EQ(bytes(data), dataBytes);
}

// One row per pointer a call takes: NULL there (everything else valid)
// answers KEYBOX_INVALID_ARGUMENT, touches nothing and does not crash.
TEST_F(CBuffers, NullPointersAreRefused) {
  AddOne();
  const std::string keys = dir.path + "/n.ind", data = dir.path + "/n.dat";
  char k[kKeyLength] = {'K'}, r[kRecordLength] = {'R'};
  // The rows' lambdas capture by reference, so they share these lengths and buffers.
  std::size_t kl = 1, rl = 1;
  int16_t s16 = 0;
  int32_t s32 = 0;
  int16_t path[KEYBOX_PATH_ENTRIES][3];
  struct Row {
    const char* what;
    std::function<int16_t()> call;
  };
  // In the rows that pass buffers, 8 and 20 are the full lengths of the open files, which leaves
  // the NULL as the one thing wrong with the call. Handles 5 and 7 are not opened in this test.
  const Row rows[] = {
      {"create_key_file name", [&] { return keybox_create_key_file(nullptr, 8); }},
      {"create_data_file name", [&] { return keybox_create_data_file(nullptr, 8); }},
      {"open_key_file name", [&] { return keybox_open_key_file(nullptr, 5); }},
      {"open_data_file name", [&] { return keybox_open_data_file(nullptr, 5); }},
      {"open_key_file_read_only name", [&] { return keybox_open_key_file_read_only(nullptr, 5); }},
      {"open_data_file_read_only name",
       [&] { return keybox_open_data_file_read_only(nullptr, 5); }},
      {"get_version", [&] { return keybox_get_version(nullptr); }},
      {"key_file_info length", [&] { return keybox_key_file_info(0, nullptr, &s32, &s16); }},
      {"key_file_info count", [&] { return keybox_key_file_info(0, &s16, nullptr, &s16); }},
      {"key_file_info number", [&] { return keybox_key_file_info(0, &s16, &s32, nullptr); }},
      {"data_file_info length", [&] { return keybox_data_file_info(0, nullptr, &s32, &s16); }},
      {"data_file_info count", [&] { return keybox_data_file_info(0, &s16, nullptr, &s16); }},
      {"data_file_info number", [&] { return keybox_data_file_info(0, &s16, &s32, nullptr); }},
      {"add_record key", [&] { return keybox_add_record(0, 0, nullptr, &kl, 8, r, &rl, 20); }},
      {"add_record key_len", [&] { return keybox_add_record(0, 0, k, nullptr, 8, r, &rl, 20); }},
      {"add_record record", [&] { return keybox_add_record(0, 0, k, &kl, 8, nullptr, &rl, 20); }},
      {"add_record record_len", [&] { return keybox_add_record(0, 0, k, &kl, 8, r, nullptr, 20); }},
      {"get_equal key", [&] { return keybox_get_equal(0, 0, nullptr, &kl, 8, r, &rl, 20); }},
      {"get_equal record_len", [&] { return keybox_get_equal(0, 0, k, &kl, 8, r, nullptr, 20); }},
      {"get_first record", [&] { return keybox_get_first(0, 0, k, &kl, 8, nullptr, &rl, 20); }},
      {"get_last key_len", [&] { return keybox_get_last(0, 0, k, nullptr, 8, r, &rl, 20); }},
      {"get_next key", [&] { return keybox_get_next(0, 0, nullptr, &kl, 8, r, &rl, 20); }},
      {"get_prev record", [&] { return keybox_get_prev(0, 0, k, &kl, 8, nullptr, &rl, 20); }},
      {"put_key key", [&] { return keybox_put_key(0, 0, nullptr, &kl, 8); }},
      {"put_key key_len", [&] { return keybox_put_key(0, 0, k, nullptr, 8); }},
      {"update_record record", [&] { return keybox_update_record(0, nullptr, &rl, 20); }},
      {"update_record record_len", [&] { return keybox_update_record(0, r, nullptr, 20); }},
      {"delete_record key", [&] { return keybox_delete_record(0, 0, nullptr, &kl, 8); }},
      {"delete_key key_len", [&] { return keybox_delete_key(0, k, nullptr, 8); }},
      {"get_record record", [&] { return keybox_get_record(0, 1, nullptr, &rl, 20); }},
      {"get_record record_len", [&] { return keybox_get_record(0, 1, r, nullptr, 20); }},
      {"get_record_number", [&] { return keybox_get_record_number(0, nullptr); }},
      {"get_key_path block",
       [&] { return keybox_get_key_path(0, nullptr, &s16, &s16, &s16, path); }},
      {"get_key_path path",
       [&] { return keybox_get_key_path(0, &s16, &s16, &s16, &s16, nullptr); }},
      // Also with no file open on the handles: the pointer is checked first.
      {"get_next key, closed handles",
       [&] { return keybox_get_next(7, 7, nullptr, &kl, 8, r, &rl, 20); }},
  };
  for (const Row& row : rows) {
    // Set again before each row, so that a length changed by one call cannot spoil the checks of
    // the next.
    kl = rl = 1;
    EXPECT_EQ(row.call(), KEYBOX_INVALID_ARGUMENT) << row.what;
    EXPECT_EQ(kl, 1u) << row.what;
    EXPECT_EQ(rl, 1u) << row.what;
  }
  // Nothing was added or deleted, and the handles are as they were.
  std::int16_t length = 0, number = 0;
  std::int32_t count = 0;
  // The same three variables serve both files; the second call overwrites what the first one
  // filled in.
  ASSERT_EQ(keybox::KeyFileInfo(0, length, count, number), keybox::kOk);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(keybox::DataFileInfo(0, length, count, number), keybox::kOk);
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(std::filesystem::exists(keys));
  EXPECT_FALSE(std::filesystem::exists(data));
}

// A call whose status came from a failed system call carries its errno; the
// next call clears it.
TEST_F(CBuffers, LastOsErrorNamesTheSystemsError) {
  const std::string inDirectory = dir.path + "/sub.ind";
  ASSERT_TRUE(std::filesystem::create_directory(inDirectory));
  // Opening a directory as a key file fails in the OS with EISDIR.
  EXPECT_EQ(keybox_open_key_file(inDirectory.c_str(), 1), KEYBOX_IO_ERROR);
  // This has to be read before any other keybox call, since the next one clears it.
  EXPECT_EQ(keybox_last_os_error(), EISDIR);
  char k[kKeyLength], r[kRecordLength];
  std::size_t kl = 0, rl = 0;
  // No record was added, so this call fails too, but with a status of the library's own and no
  // failed system call behind it. The error must therefore read 0 although the call did not
  // succeed.
  EXPECT_EQ(keybox_get_first(0, 0, k, &kl, sizeof k, r, &rl, sizeof r), KEYBOX_EMPTY_FILE);
  EXPECT_EQ(keybox_last_os_error(), 0);
  EXPECT_EQ(keybox::LastOsError(), 0);
}

// The lengths a call checks are the lengths its C++ call uses: another
// thread reopening the handle on a file of longer keys in between cannot
// slip a cut key past the check.
TEST(CThreads, CheckAndCallAreOneCall) {
  ScratchDir dir;
  const std::string shortKeys = dir.path + "/s.ind", longKeys = dir.path + "/l.ind";
  const std::string data = dir.path + "/d.dat";
  // Keys of 8 bytes fit the reader's buffer below exactly; keys of 16 do not fit.
  ASSERT_EQ(keybox_create_key_file(shortKeys.c_str(), 8), KEYBOX_OK);
  ASSERT_EQ(keybox_create_key_file(longKeys.c_str(), 16), KEYBOX_OK);
  ASSERT_EQ(keybox_create_data_file(data.c_str(), 8), KEYBOX_OK);
  ASSERT_EQ(keybox_open_data_file(data.c_str(), 2), KEYBOX_OK);
  // Each key file gets one key made of a single letter, so the first byte of a result tells which
  // file it came from. Opening the second file on handle 2 takes the place of the first, while the
  // data file stays open for both.
  for (const auto& [file, key] : {std::pair<std::string, std::string>{shortKeys, "SSSSSSSS"},
                                  {longKeys, "LLLLLLLLLLLLLLLL"}}) {
    ASSERT_EQ(keybox_open_key_file(file.c_str(), 2), KEYBOX_OK);
    std::string k = key, r = "record";
    ASSERT_EQ(keybox::AddRecord(2, 2, k, r), keybox::kOk);
  }
  std::atomic<bool> done{false};
  std::thread reopen([&] {
    // Even rounds open the short-key file and odd rounds the long-key one, on the very handle the
    // main thread is reading. The last round is 3999, so the long-key file is left open.
    for (int i = 0; i < 4000; ++i) keybox_open_key_file((i % 2 ? longKeys : shortKeys).c_str(), 2);
    done = true;
  });
  int cut = 0, found = 0;
  while (!done) {
    char key[8], record[8];
    std::size_t kl = 0, rl = 0;
    const int16_t s = keybox_get_first(2, 2, key, &kl, sizeof key, record, &rl, sizeof record);
    // Refusals are expected here, for instance whenever the long-key file is open and 8 bytes are
    // too few. Only successful reads can show a cut key.
    if (s != KEYBOX_OK) continue;
    ++found;
    // Such a success would mean that the capacity was checked against the 8-byte file and the key
    // then read from the 16-byte one.
    if (key[0] == 'L') ++cut;  // a 16-byte key cut to the 8-byte buffer
  }
  // No ASSERT may stand between the thread's start and this join: it would return from the test,
  // and destroying a thread that is still joinable ends the program.
  reopen.join();
  EXPECT_EQ(cut, 0) << "of " << found;
  keybox_close_key_file(2);
  keybox_close_data_file(2);
}

// Another process holding the key file's lock word, written as the lock
// file's layout gives it (offset 64: the holder's thread id; its tag at 72
// left 0, so only its life is asked), until it is told to give it back.
TEST_F(CBuffers, LockTimeoutBoundsTheWaitForAHeldFile) {
  const std::string lock = dir.path + "/t.ind-lock";
  // The child writes one byte to toParent once it holds the lock. The parent sends nothing through
  // toChild; closing its end is the signal to let go.
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves only through _exit, which skips destructors and exit handlers. A normal
  // return would run the fixture's cleanup in the child and delete the directory the parent still
  // uses.
  if (child == 0) {
    close(toChild[1]);  // so the parent's close ends the read below
    const int fd = open(lock.c_str(), O_RDWR);
    // A forked child has a single thread, and on Linux the id of a process's first thread equals
    // its process id, so getpid gives the thread id the lock word needs.
    const std::uint32_t self = static_cast<std::uint32_t>(getpid()), none = 0;
    char c = 'h';
    // The order matters: the lock word is written before the byte is sent, so once the parent has
    // read the byte the lock is held.
    if (fd < 0 || pwrite(fd, &self, 4, 64) != 4 || write(toParent[1], &c, 1) != 1) _exit(2);
    // Blocks until the parent closes its write end, then returns 0 at end of file; the result
    // carries no information.
    static_cast<void>(read(toChild[0], &c, 1));
    // Writing 0 over the same word releases the lock. The exit code tells the parent whether that
    // worked.
    _exit(pwrite(fd, &none, 4, 64) == 4 ? 0 : 3);
  }
  char c = 0;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);

  EXPECT_EQ(keybox_set_lock_timeout(-1), KEYBOX_INVALID_ARGUMENT);
  char key[kKeyLength], record[kRecordLength];
  std::size_t keyLen = 0, recordLen = 0;
  // With 0 the call must give up in under 200 ms. With 200 it must wait at least 200 ms and end
  // before 1200 ms; the wide upper margin allows for a busy machine.
  for (const int32_t timeout : {0, 200}) {
    SCOPED_TRACE(timeout);
    EXPECT_EQ(keybox_set_lock_timeout(timeout), KEYBOX_OK);
    // The steady clock is not moved by changes to the system time, which could otherwise falsify
    // the measured wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(keybox_get_first(0, 0, key, &keyLen, sizeof key, record, &recordLen, sizeof record),
              KEYBOX_LOCK_IN_FORCE);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(timeout));
    EXPECT_LT(took, std::chrono::milliseconds(timeout == 0 ? 200 : timeout + 1000));
  }
  // Takes the place of the loop's last value, 200, for the read at the end.
  EXPECT_EQ(keybox_set_lock_timeout(1000), KEYBOX_OK);

  // The child closed its own copy of this end, so this close is the last one and ends its read.
  close(toChild[1]);
  int status = 0;
  // Once the child has exited with 0 the lock word is cleared, so the read below cannot race with
  // the release.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(toChild[0]);
  close(toParent[0]);
  close(toParent[1]);
  // The file has no records, so this status shows that the lock was obtained and the file read.
  EXPECT_EQ(keybox_get_first(0, 0, key, &keyLen, sizeof key, record, &recordLen, sizeof record),
            KEYBOX_EMPTY_FILE);
}

TEST(CApi, StatusTextsAndVersion) {
  EXPECT_STREQ(keybox_status_text(KEYBOX_KEY_NOT_FOUND), "Key not found");
  EXPECT_STREQ(keybox_status_text(KEYBOX_DRIVE_NOT_FOUND), "File not found");
  // A number without a text gives an empty string and not NULL; EXPECT_STREQ tells the two apart.
  EXPECT_STREQ(keybox_status_text(209), "");
  EXPECT_STREQ(keybox_status_text(KEYBOX_READ_ONLY), "File is read-only");
  // The C constant and the C++ one must stay equal, or the two interfaces would report the same
  // refusal differently.
  EXPECT_EQ(KEYBOX_READ_ONLY, keybox::kReadOnly);
  int16_t v = 0;
  EXPECT_EQ(keybox_get_version(&v), KEYBOX_OK);
  // The number leaves out the patch level: a version 2.5.1 would give 205.
  EXPECT_EQ(v, KEYBOX_VERSION_MAJOR * 100 + KEYBOX_VERSION_MINOR);
  EXPECT_STREQ(keybox_version(), KEYBOX_VERSION_STRING);
  // The left side is a std::string, so this compares text. It fails if one of the three numbers is
  // changed without the version string.
  EXPECT_EQ(std::to_string(KEYBOX_VERSION_MAJOR) + "." + std::to_string(KEYBOX_VERSION_MINOR) +
                "." + std::to_string(KEYBOX_VERSION_PATCH),
            KEYBOX_VERSION_STRING);
  EXPECT_STREQ(keybox_status_text(KEYBOX_BUFFER_TOO_SMALL), "Buffer too small");
  EXPECT_STREQ(keybox_status_text(KEYBOX_INVALID_ARGUMENT), "Invalid argument");
}

}  // namespace
