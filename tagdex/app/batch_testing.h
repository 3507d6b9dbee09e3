// SPDX-License-Identifier: MIT
// Helpers for tests of the command-line modes: running a mode in-process
// with its standard output and error captured, and the labels of a file.
#ifndef TAGDEX_APP_BATCH_TESTING_H_
#define TAGDEX_APP_BATCH_TESTING_H_

#include <gtest/gtest.h>
#include <keybox/keybox.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "batch_modes.h"

namespace tagdex {

struct ModeRun {
  int rc = -1;
  std::string out;
  std::string err;
};

inline std::string ReadStream(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  std::fclose(f);
  return s;
}

inline ModeRun RunMode(const std::vector<std::string>& args, const char* printer = "out.prn") {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ModeRun r;
  r.rc = RunBatchMode(args, printer, out, err);
  r.out = ReadStream(out);
  r.err = ReadStream(err);
  return r;
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A key as the label file holds it: blank-padded to 24 bytes.
inline std::string PaddedKey(std::string k) {
  k.resize(24, ' ');
  return k;
}

using KeyedRecords = std::vector<std::pair<std::string, std::string>>;

// Every key of NAME.DAT/NAME.IND in key order with its record.
inline KeyedRecords LabelsOf(const std::string& name) {
  KeyedRecords all;
  std::string dat, ind;
  LabelFileNames(name, dat, ind);
  EXPECT_EQ(keybox::OpenDataFile(dat, 0), keybox::kOk);
  EXPECT_EQ(keybox::OpenKeyFile(ind, 0), keybox::kOk);
  std::string k, r;
  for (auto s = keybox::GetFirst(0, 0, k, r); s == keybox::kOk; s = keybox::GetNext(0, 0, k, r)) {
    all.emplace_back(k, r);
  }
  keybox::CloseKeyFile(0);
  keybox::CloseDataFile(0);
  return all;
}

// Creates NAME.DAT/NAME.IND holding these labels.
inline void MakeLabels(const std::string& name, KeyedRecords labels) {
  std::string dat, ind;
  LabelFileNames(name, dat, ind);
  ASSERT_EQ(keybox::CreateDataFile(dat, 720), keybox::kOk);
  ASSERT_EQ(keybox::CreateKeyFile(ind, 24), keybox::kOk);
  ASSERT_EQ(keybox::OpenDataFile(dat, 0), keybox::kOk);
  ASSERT_EQ(keybox::OpenKeyFile(ind, 0), keybox::kOk);
  for (auto& [k, r] : labels) ASSERT_EQ(keybox::AddRecord(0, 0, k, r), keybox::kOk) << k;
  keybox::CloseKeyFile(0);
  keybox::CloseDataFile(0);
}

// A label record: line i's text and its four settings as typed, each
// padded to its width (text on the right, settings on the left).
struct LineSpec {
  int line;
  std::string text, ofs, pit, typ, lfpt;
};
inline std::string LabelRecord(std::initializer_list<LineSpec> lines) {
  std::string record;
  for (int i = 0; i < 10; ++i) record += std::string(60, ' ') + "  0  0  0  0";
  for (const LineSpec& l : lines) {
    const auto right = [](std::string s) { return std::string(3 - s.size(), ' ') + s; };
    std::string text = l.text;
    text.resize(60, ' ');
    record.replace(static_cast<size_t>(l.line) * 72, 72,
                   text + right(l.ofs) + right(l.pit) + right(l.typ) + right(l.lfpt));
  }
  return record;
}

}  // namespace tagdex

#endif  // TAGDEX_APP_BATCH_TESTING_H_
