// The buffer rules of keybox_c.h: a buffer below the file's length is
// refused before anything is read or written; results never pass the
// capacity.
#include <gtest/gtest.h>
#include <keybox/keybox.h>
#include <keybox/keybox_c.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// A scratch directory, removed with its files at the end.
struct ScratchDir {
  ScratchDir() {
    char pattern[] = "/tmp/keybox-c-test-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

constexpr std::int16_t kKeyLength = 8;
constexpr std::int16_t kRecordLength = 20;

class CBuffers : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string keys = dir.path + "/t.ind", data = dir.path + "/t.dat";
    ASSERT_EQ(keybox_create_key_file(keys.c_str(), kKeyLength), KEYBOX_OK);
    ASSERT_EQ(keybox_create_data_file(data.c_str(), kRecordLength), KEYBOX_OK);
    ASSERT_EQ(keybox_open_key_file(keys.c_str(), 0), KEYBOX_OK);
    ASSERT_EQ(keybox_open_data_file(data.c_str(), 0), KEYBOX_OK);
  }
  void TearDown() override {
    keybox_close_key_file(0);
    keybox_close_data_file(0);
  }
  // Adds key "K" with record "R" through the C++ API.
  void AddOne() {
    std::string k = "K", r = "R";
    ASSERT_EQ(keybox::AddRecord(0, 0, k, r), keybox::kOk);
  }
  ScratchDir dir;
};

// A heap buffer of exactly `size` bytes, so that ASan sees any write past it.
struct Exact {
  explicit Exact(std::size_t size, const char* text = "")
      : data(new char[size == 0 ? 1 : size]), capacity(size), len(std::strlen(text)) {
    std::memcpy(data.get(), text, len);
  }
  std::unique_ptr<char[]> data;
  std::size_t capacity;
  std::size_t len;
};

TEST_F(CBuffers, ExactBuffersReceiveTheNormalisedKeyAndRecord) {
  Exact key(kKeyLength, "AB"), record(kRecordLength, "xyz");
  ASSERT_EQ(keybox_add_record(0, 0, key.data.get(), &key.len, key.capacity, record.data.get(),
                              &record.len, record.capacity),
            KEYBOX_OK);
  EXPECT_EQ(std::string(key.data.get(), key.len), "AB      ");
  EXPECT_EQ(std::string(record.data.get(), record.len), "xyz" + std::string(17, ' '));

  Exact k2(kKeyLength), r2(kRecordLength);
  ASSERT_EQ(keybox_get_first(0, 0, k2.data.get(), &k2.len, k2.capacity, r2.data.get(), &r2.len,
                             r2.capacity),
            KEYBOX_OK);
  EXPECT_EQ(std::string(k2.data.get(), k2.len), "AB      ");
  EXPECT_EQ(keybox_get_next(0, 0, k2.data.get(), &k2.len, k2.capacity, r2.data.get(), &r2.len,
                            r2.capacity),
            KEYBOX_END_OF_FILE);
  EXPECT_EQ(std::string(k2.data.get(), k2.len), "AB      ");  // left as it was
}

// One row per call: a buffer one byte short of the file's length.
TEST_F(CBuffers, ShortBuffersAreRefusedUntouched) {
  AddOne();
  std::string k = "K";
  std::string r;
  ASSERT_EQ(keybox::GetEqual(0, 0, k, r), keybox::kOk);  // a current record
  struct Row {
    const char* call;
    bool shortKey;  // else the record buffer is short
    int16_t expected;
  };
  const Row rows[] = {
      {"add_record", true, KEYBOX_KEY_LENGTH_INVALID},
      {"add_record", false, KEYBOX_RECORD_LENGTH_INVALID},
      {"get_equal", true, KEYBOX_KEY_LENGTH_INVALID},
      {"get_equal", false, KEYBOX_RECORD_LENGTH_INVALID},
      {"get_first", false, KEYBOX_RECORD_LENGTH_INVALID},
      {"get_last", true, KEYBOX_KEY_LENGTH_INVALID},
      {"get_next", false, KEYBOX_RECORD_LENGTH_INVALID},
      {"get_prev", true, KEYBOX_KEY_LENGTH_INVALID},
      {"put_key", true, KEYBOX_KEY_LENGTH_INVALID},
      {"delete_record", true, KEYBOX_KEY_LENGTH_INVALID},
      {"delete_key", true, KEYBOX_KEY_LENGTH_INVALID},
      {"update_record", false, KEYBOX_RECORD_LENGTH_INVALID},
      {"get_record", false, KEYBOX_RECORD_LENGTH_INVALID},
  };
  for (const Row& row : rows) {
    Exact key(row.shortKey ? kKeyLength - 1 : kKeyLength, "K");
    Exact record(row.shortKey ? kRecordLength : kRecordLength - 1, "R");
    const std::string call = row.call;
    char* kd = key.data.get();
    char* rd = record.data.get();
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
    EXPECT_EQ(std::string(kd, key.len), "K") << row.call;
    EXPECT_EQ(std::string(rd, record.len), "R") << row.call;
  }
  // Nothing was added, deleted or rewritten.
  std::int16_t length = 0, number = 0;
  std::int32_t count = 0;
  ASSERT_EQ(keybox::KeyFileInfo(0, length, count, number), keybox::kOk);
  EXPECT_EQ(count, 1);
  k = "K";
  ASSERT_EQ(keybox::GetEqual(0, 0, k, r), keybox::kOk);
  EXPECT_EQ(r, "R" + std::string(kRecordLength - 1, ' '));
}

TEST_F(CBuffers, LengthAboveCapacityIsRefused) {
  Exact key(kKeyLength, "K"), record(kRecordLength, "R");
  key.len = kKeyLength + 1;
  EXPECT_EQ(keybox_add_record(0, 0, key.data.get(), &key.len, key.capacity, record.data.get(),
                              &record.len, record.capacity),
            KEYBOX_KEY_LENGTH_INVALID);
  // With no file open the C++ call answers, and nothing is copied past the
  // buffer.
  keybox_close_key_file(0);
  key.len = 1;
  Exact tiny(1, "K");
  EXPECT_EQ(keybox_get_first(0, 0, tiny.data.get(), &tiny.len, tiny.capacity, record.data.get(),
                             &record.len, record.capacity),
            KEYBOX_FILE_NOT_OPEN);
}

// The read-only opens: reads work, changes answer 213, and the files are
// left byte for byte as they were.
TEST_F(CBuffers, ReadOnlyOpensWriteNothing) {
  AddOne();
  keybox_close_key_file(0);
  keybox_close_data_file(0);
  const std::string keys = dir.path + "/t.ind", data = dir.path + "/t.dat";
  const auto bytes = [](const std::string& path) {
    std::string all;
    if (std::FILE* f = std::fopen(path.c_str(), "rb"); f != nullptr) {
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
  Exact fresh(kKeyLength, "NEW");
  EXPECT_EQ(keybox_add_record(0, 0, fresh.data.get(), &fresh.len, fresh.capacity, record.data.get(),
                              &record.len, record.capacity),
            KEYBOX_READ_ONLY);
  EXPECT_EQ(keybox_close_key_file(0), KEYBOX_OK);
  EXPECT_EQ(keybox_close_data_file(0), KEYBOX_OK);
  EXPECT_EQ(bytes(keys), keyBytes);
  EXPECT_EQ(bytes(data), dataBytes);
}

TEST(CApi, StatusTextsAndVersion) {
  EXPECT_STREQ(keybox_status_text(KEYBOX_KEY_NOT_FOUND), "Key not found");
  EXPECT_STREQ(keybox_status_text(KEYBOX_DRIVE_NOT_FOUND), "File not found");
  EXPECT_STREQ(keybox_status_text(209), "");
  EXPECT_STREQ(keybox_status_text(KEYBOX_READ_ONLY), "File is read-only");
  EXPECT_EQ(KEYBOX_READ_ONLY, keybox::kReadOnly);
  int16_t v = 0;
  EXPECT_EQ(keybox_get_version(&v), KEYBOX_OK);
  EXPECT_EQ(v, KEYBOX_VERSION_MAJOR * 100 + KEYBOX_VERSION_MINOR);
}

}  // namespace
