// SPDX-License-Identifier: MIT
// The extension `keybox._keybox`, re-exported by the package `keybox`: the
// library's calls with bytes, statuses as exceptions, and `Pair`, a key file
// and data file opened together on handles of their own, as a context
// manager, a mapping and iterables in key order.
#include <keybox/keybox.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

constexpr int kHandleCount = 10;  // handles 0 to 9 of each kind
constexpr const char* kDefaultEncoding = "latin-1";

// The exception classes, made once at import and kept for the life of the
// process (never freed, so no destructor runs after the interpreter ends).
struct Errors {
  PyObject* base = nullptr;
  PyObject* keyNotFound = nullptr;
  PyObject* keyExists = nullptr;
  PyObject* endOfFile = nullptr;
  PyObject* topOfFile = nullptr;
  PyObject* emptyFile = nullptr;
  PyObject* fileExists = nullptr;
  PyObject* fileNotFound = nullptr;
  PyObject* transactionOpen = nullptr;
  PyObject* noTransaction = nullptr;
  PyObject* changeInReadTransaction = nullptr;
  PyObject* transactionFailed = nullptr;
};
// The pointers are null until the module's init function fills them, which happens before Python
// can make a call that might reach Raise().
Errors errors;

// The handles held by open Pair objects, and for each key handle a count of
// the module's calls that may have moved its position. An iterator that sees
// the count as its own last step left it steps on directly; otherwise it
// finds its place again from its last key. Every access holds the GIL.
std::array<bool, kHandleCount> keyHeld{}, dataHeld{};
std::array<std::uint64_t, kHandleCount> keyMoves{};

bool InRange(std::int16_t handle) {
  return handle >= 0 && handle < kHandleCount;
}

// Notes a call that may move the position of `keyHandle`; returns the count.
std::uint64_t Moved(std::int16_t keyHandle) {
  return InRange(keyHandle) ? ++keyMoves[keyHandle] : 0;
}

PyObject* ClassFor(std::int16_t status) {
  switch (status) {
    case keybox::kKeyNotFound:
      return errors.keyNotFound;
    case keybox::kKeyExists:
      return errors.keyExists;
    case keybox::kEndOfFile:
      return errors.endOfFile;
    case keybox::kTopOfFile:
      return errors.topOfFile;
    case keybox::kEmptyFile:
      return errors.emptyFile;
    case keybox::kFileExists:
      return errors.fileExists;
    case keybox::kFileNotFound:
    case keybox::kDriveNotFound:
      return errors.fileNotFound;
    case keybox::kTransactionOpen:
      return errors.transactionOpen;
    case keybox::kNoTransaction:
      return errors.noTransaction;
    case keybox::kChangeInReadTransaction:
      return errors.changeInReadTransaction;
    case keybox::kTransactionFailed:
      return errors.transactionFailed;
    default:
      return errors.base;
  }
}

// Raises `cls` for a failed status: str() is "Key not found (200)", then
// `detail` if any, and the instance carries `code` and `text`.
[[noreturn]] void RaiseAs(PyObject* cls, std::int16_t status, const std::string& detail = "") {
  const char* text = keybox::StatusText(status);
  std::string message = std::string(text) + " (" + std::to_string(status) + ")";
  if (!detail.empty()) message += ": " + detail;
  py::handle type(cls);
  py::object exc = type(message);
  exc.attr("code") = status;
  exc.attr("text") = text;
  PyErr_SetObject(cls, exc.ptr());
  throw py::error_already_set();
}

[[noreturn]] void Raise(std::int16_t status, const std::string& detail = "") {
  RaiseAs(ClassFor(status), status, detail);
}

// Returns only on success, so the code after a Check() can use the values the call filled in.
void Check(std::int16_t status) {
  if (status != keybox::kOk) Raise(status);
}

// A Pair's lookup by key that found nothing: KeyNotFound, for an empty file
// too (a mapping has no other answer).
void CheckFound(std::int16_t status) {
  if (status == keybox::kKeyNotFound || status == keybox::kEmptyFile)
    RaiseAs(errors.keyNotFound, keybox::kKeyNotFound);
  Check(status);
}

// The bytes of a key or record argument: bytes, bytearray, any contiguous
// buffer (memoryview, array), or str encoded with `encoding`.
std::string ValueBytes(py::handle value, const char* what, const std::string& encoding) {
  PyObject* object = value.ptr();
  if (PyBytes_Check(object))
    return std::string(PyBytes_AS_STRING(object), PyBytes_GET_SIZE(object));
  if (PyUnicode_Check(object)) {
    py::object encoded = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(object, encoding.c_str(), "strict"));
    if (!encoded) throw py::error_already_set();
    return std::string(PyBytes_AS_STRING(encoded.ptr()), PyBytes_GET_SIZE(encoded.ptr()));
  }
  if (PyObject_CheckBuffer(object)) {
    Py_buffer view;
    if (PyObject_GetBuffer(object, &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    std::string bytes(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
    PyBuffer_Release(&view);
    return bytes;
  }
  throw py::type_error(std::string(what) + " must be bytes, bytearray, memoryview or str, not " +
                       Py_TYPE(object)->tp_name);
}

// Refuses a value longer than the file's length unless the caller asked for
// it to be cut (the library cuts it then). A length of 0 (file not open)
// leaves the answer to the call.
void CheckLength(const std::string& value, const char* what, std::int16_t length, bool cut) {
  if (cut || length <= 0 || value.size() <= static_cast<std::size_t>(length)) return;
  throw py::value_error(std::string(what) + " of " + std::to_string(value.size()) +
                        " bytes is longer than the file's " + std::to_string(length) +
                        " (pass cut=True to cut it)");
}

// A file name: str, bytes or os.PathLike; str goes to the file system's
// encoding as open() does.
std::string FileName(py::handle name) {
  py::object path = py::reinterpret_steal<py::object>(PyOS_FSPath(name.ptr()));
  if (!path) throw py::error_already_set();
  py::object encoded = path;
  if (PyUnicode_Check(path.ptr())) {
    encoded = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(path.ptr()));
    if (!encoded) throw py::error_already_set();
  }
  std::string bytes(PyBytes_AS_STRING(encoded.ptr()), PyBytes_GET_SIZE(encoded.ptr()));
  if (bytes.find('\0') != std::string::npos)
    throw py::value_error("embedded null byte in file name");
  return bytes;
}

std::int16_t KeyLengthOf(std::int16_t keyHandle) {
  std::int16_t length = 0, number = 0;
  std::int32_t count = 0;
  return keybox::KeyFileInfo(keyHandle, length, count, number) == keybox::kOk ? length : 0;
}

std::int16_t RecordLengthOf(std::int16_t dataHandle) {
  std::int16_t length = 0, number = 0;
  std::int32_t count = 0;
  return keybox::DataFileInfo(dataHandle, length, count, number) == keybox::kOk ? length : 0;
}

bool KeyHandleOpen(std::int16_t h) {
  return KeyLengthOf(h) != 0;
}
bool DataHandleOpen(std::int16_t h) {
  return RecordLengthOf(h) != 0;
}

// The module-level calls refuse to open or close a handle an open Pair holds:
// that would close the Pair's file under it, or put another file under it.
void RefuseHeld(const std::array<bool, kHandleCount>& held, std::int16_t handle, const char* kind) {
  if (InRange(handle) && held[handle])
    throw py::value_error(std::string(kind) + " handle " + std::to_string(handle) +
                          " belongs to an open Pair");
}

// Key and record arguments of the module-level calls: checked against the
// lengths of the files open on the handles.
std::string Key(py::handle value, std::int16_t keyHandle, bool cut, const std::string& encoding) {
  std::string key = ValueBytes(value, "key", encoding);
  CheckLength(key, "key", KeyLengthOf(keyHandle), cut);
  return key;
}
std::string Record(py::handle value, std::int16_t dataHandle, bool cut,
                   const std::string& encoding) {
  std::string record = ValueBytes(value, "record", encoding);
  CheckLength(record, "record", RecordLengthOf(dataHandle), cut);
  return record;
}

// An abort (also the one a failed commit makes) puts every handle's
// position back as it was at the begin: every iterator finds its place
// again.
void AllMoved() {
  for (std::uint64_t& moves : keyMoves) ++moves;
}

std::int16_t CommitNow(bool durable) {
  const std::int16_t status = keybox::CommitTransaction(durable ? 1 : 0);
  if (status != keybox::kOk && status != keybox::kNoTransaction) AllMoved();
  return status;
}

std::int16_t AbortNow() {
  const std::int16_t status = keybox::AbortTransaction();
  if (status == keybox::kOk) AllMoved();
  return status;
}

// A transaction of the calling thread as a context manager: begun on
// entering the block, committed on leaving it normally, aborted when the
// block raises (the exception goes on). commit() and abort() end it early;
// leaving the block then does nothing more.
class Transaction {
 public:
  Transaction(bool write, bool durable) : write_(write), durable_(durable) {}

  void Begin() {
    Check(keybox::BeginTransaction(write_ ? keybox::kWriteTransaction : keybox::kReadTransaction));
    open_ = true;
  }
  void Commit() {
    if (!open_) Raise(keybox::kNoTransaction, "this transaction is not open");
    open_ = false;
    Check(CommitNow(durable_));
  }
  void Abort() {
    if (!open_) Raise(keybox::kNoTransaction, "this transaction is not open");
    open_ = false;
    Check(AbortNow());
  }
  // Commits after a normal block; after a raising one aborts and lets the
  // block's exception go on, whatever the abort answers.
  bool Exit(py::handle excType) {
    if (!open_) return false;
    if (excType.is_none()) {
      Commit();
    } else {
      open_ = false;
      static_cast<void>(AbortNow());
    }
    return false;
  }

  bool write() const { return write_; }
  bool durable() const { return durable_; }
  bool open() const { return open_; }

 private:
  bool write_, durable_;
  // Tracks only this object's Open() and Close(). Opening or closing the same handles through the
  // module's plain functions does not change it.
  bool open_ = false;
};

using KeyRecordCall = std::int16_t (*)(std::int16_t, std::int16_t, std::string&, std::string&);

// A call that fills key and record: returns both, normalised, as bytes.
py::tuple KeyAndRecord(KeyRecordCall call, std::int16_t keyHandle, std::int16_t dataHandle,
                       std::string key) {
  std::string record;
  Moved(keyHandle);
  Check(call(keyHandle, dataHandle, key, record));
  return py::make_tuple(py::bytes(key), py::bytes(record));
}

// A key file and a data file open together on a key handle and a data handle
// that no other Pair holds, taken at open and given back at close.
class Pair {
 public:
  Pair(py::object keyFile, py::object dataFile, std::optional<std::int16_t> keyHandle,
       std::optional<std::int16_t> dataHandle, std::string encoding, bool cut)
      : keyFile_(std::move(keyFile)),
        dataFile_(std::move(dataFile)),
        keyName_(FileName(keyFile_)),
        dataName_(FileName(dataFile_)),
        askedKey_(keyHandle),
        askedData_(dataHandle),
        encoding_(std::move(encoding)),
        cut_(cut) {
    // An unknown codec fails here rather than at the first str argument.
    py::object probe = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(py::str("").ptr(), encoding_.c_str(), "strict"));
    if (!probe) throw py::error_already_set();
  }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
  // A Pair collected while open gives its files and handles back.
  ~Pair() { CloseFiles(true); }

  // Opens both files on free handles (or the ones asked for); nothing is left
  // open or held when either fails. Opening an open Pair does nothing.
  void Open() {
    if (open_) return;
    const std::int16_t kh = Choose(askedKey_, keyHeld, KeyHandleOpen, "key");
    const std::int16_t dh = Choose(askedData_, dataHeld, DataHandleOpen, "data");
    Check(keybox::OpenDataFile(dataName_, dh));
    Moved(kh);
    if (std::int16_t s = keybox::OpenKeyFile(keyName_, kh); s != keybox::kOk) {
      keybox::CloseDataFile(dh);
      Raise(s);
    }
    keyHandle_ = kh;
    dataHandle_ = dh;
    keyHeld[kh] = dataHeld[dh] = true;
    keyLength_ = KeyLengthOf(kh);
    recordLength_ = RecordLengthOf(dh);
    open_ = true;
    ++opening_;
  }
  // Closes both files and gives the handles back; the first failure is
  // raised after both are closed.
  void Close() { Check(CloseFiles()); }

  // `with` blocks nest: the files open at the outermost entry (unless already
  // open) and close at its exit.
  void Enter() {
    Open();
    ++depth_;
  }
  void Exit() {
    if (depth_ > 0 && --depth_ > 0) return;
    Close();
  }

  bool open() const { return open_; }
  std::uint64_t opening() const { return opening_; }
  std::int16_t keyHandle() const { return Require(), keyHandle_; }
  std::int16_t dataHandle() const { return Require(), dataHandle_; }
  std::optional<std::int16_t> keyHandleIfOpen() const {
    return open_ ? std::optional(keyHandle_) : std::nullopt;
  }
  std::optional<std::int16_t> dataHandleIfOpen() const {
    return open_ ? std::optional(dataHandle_) : std::nullopt;
  }
  std::int16_t keyLength() const { return Require(), keyLength_; }
  std::int16_t recordLength() const { return Require(), recordLength_; }
  const std::string& encoding() const { return encoding_; }
  bool cut() const { return cut_; }
  const py::object& keyFile() const { return keyFile_; }
  const py::object& dataFile() const { return dataFile_; }

  // A key or record argument, checked against the open files' lengths.
  std::string Key(py::handle value) const {
    std::string key = ValueBytes(value, "key", encoding_);
    CheckLength(key, "key", keyLength(), cut_);
    return key;
  }
  std::string Record(py::handle value) const {
    std::string record = ValueBytes(value, "record", encoding_);
    CheckLength(record, "record", recordLength(), cut_);
    return record;
  }

  // Looks `key` up; false when it is not there (the file may be empty).
  bool Find(std::string& key, std::string& record) {
    Moved(keyHandle());
    const std::int16_t s = keybox::GetEqual(keyHandle_, dataHandle_, key, record);
    if (s == keybox::kKeyNotFound || s == keybox::kEmptyFile) return false;
    Check(s);
    return true;
  }

  std::int32_t Count() const {
    std::int16_t length = 0, number = 0;
    std::int32_t count = 0;
    Check(keybox::KeyFileInfo(keyHandle(), length, count, number));
    return count;
  }

 private:
  // A key or record call on a closed Pair answers "File not open" itself:
  // its handles may belong to another Pair by now.
  void Require() const {
    if (!open_) Raise(keybox::kFileNotOpen, "the Pair is closed");
  }

  static std::int16_t Choose(std::optional<std::int16_t> asked,
                             const std::array<bool, kHandleCount>& held,
                             bool (*inUse)(std::int16_t), const char* kind) {
    if (asked) {
      if (!InRange(*asked)) Raise(keybox::kFileNotOpen, std::string(kind) + " handle out of range");
      if (held[*asked] || inUse(*asked))
        Raise(keybox::kNoMoreHandles,
              std::string(kind) + " handle " + std::to_string(*asked) + " is in use");
      return *asked;
    }
    for (std::int16_t h = 0; h < kHandleCount; ++h)
      if (!held[h] && !inUse(h)) return h;
    Raise(keybox::kNoMoreHandles,
          std::string("all ") + std::to_string(kHandleCount) + " " + kind + " handles are in use");
  }

  // A file an open transaction holds is not closed (TransactionOpen): the
  // Pair stays open, to be closed after the transaction. Collected, the
  // Pair gives its handles back all the same, its files left open on them.
  std::int16_t CloseFiles(bool forGood = false) noexcept {
    if (!open_) return keybox::kOk;
    depth_ = 0;
    Moved(keyHandle_);
    if (!keyClosed_) {
      const std::int16_t k = keybox::CloseKeyFile(keyHandle_);
      if (k == keybox::kTransactionOpen && !forGood) return k;
      keyClosed_ = true;  // a refused data file leaves the key file closed
      keyStatus_ = k;
    }
    const std::int16_t d = keybox::CloseDataFile(dataHandle_);
    if (d == keybox::kTransactionOpen && !forGood) return d;
    open_ = false;
    keyClosed_ = false;
    keyHeld[keyHandle_] = dataHeld[dataHandle_] = false;
    return keyStatus_ != keybox::kOk ? keyStatus_ : d;
  }

  py::object keyFile_, dataFile_;
  std::string keyName_, dataName_;
  std::optional<std::int16_t> askedKey_, askedData_;
  std::string encoding_;
  bool cut_;
  bool open_ = false;
  bool keyClosed_ = false;                // CloseFiles closed the key file, not the data file
  std::int16_t keyStatus_ = keybox::kOk;  // and the key file's close answered this
  int depth_ = 0;
  std::uint64_t opening_ = 0;
  std::int16_t keyHandle_ = -1, dataHandle_ = -1;
  std::int16_t keyLength_ = 0, recordLength_ = 0;
};

// Keys and bounds compare as unsigned bytes, a prefix before what extends it.
bool KeyLess(std::string_view a, std::string_view b) {
  return a.compare(b) < 0;
}

// The smallest key longer than every key starting with `prefix`, or nothing
// when there is none (a prefix of 0xFF bytes only).
std::optional<std::string> PastPrefix(std::string prefix) {
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
  if (prefix.empty()) return std::nullopt;
  prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
  return prefix;
}

// An iterator over a pair's keys in order (or reverse order) between
// `lower` (inclusive) and `upper` (exclusive). It keeps its own place, the
// last key it gave: when anything else moved the handle's position since its
// last step, it looks that key up again and steps from there, so lookups,
// changes and other iterators in between do not disturb it. `what` picks what
// each step yields: 0 (key, record), 1 the key, 2 the record.
class Walk {
 public:
  Walk(py::object owner, int what, std::optional<std::string> lower,
       std::optional<std::string> upper, bool reverse)
      : owner_(std::move(owner)),
        pair_(owner_.cast<Pair*>()),
        what_(what),
        lower_(std::move(lower)),
        upper_(std::move(upper)),
        reverse_(reverse) {}

  py::object Next() {
    if (done_) throw py::stop_iteration();
    const std::int16_t kh = pair_->keyHandle(), dh = pair_->dataHandle();
    std::string key, record;
    std::int16_t s;
    if (!started_)
      s = Seek(kh, dh, key, record);
    else if (stamp_ == keyMoves[kh] && opening_ == pair_->opening())
      s = Step(kh, dh, key, record);
    else
      s = Resume(kh, dh, key, record);
    // Keys before the near bound that the seek may land on.
    while (s == keybox::kOk && BeforeNear(key)) s = Step(kh, dh, key, record);
    stamp_ = keyMoves[kh];
    opening_ = pair_->opening();
    if (s == keybox::kEndOfFile || s == keybox::kTopOfFile || s == keybox::kEmptyFile ||
        (s == keybox::kOk && PastFar(key))) {
      done_ = true;
      throw py::stop_iteration();
    }
    Check(s);
    started_ = true;
    last_ = key;
    if (what_ == 1) return py::bytes(key);
    if (what_ == 2) return py::bytes(record);
    return py::make_tuple(py::bytes(key), py::bytes(record));
  }

 private:
  static bool Less(std::string_view a, std::string_view b) { return KeyLess(a, b); }
  bool BeforeNear(const std::string& key) const {
    return reverse_ ? upper_ && !Less(key, *upper_) : lower_ && Less(key, *lower_);
  }
  bool PastFar(const std::string& key) const {
    return reverse_ ? lower_ && Less(key, *lower_) : upper_ && !Less(key, *upper_);
  }

  std::int16_t Step(std::int16_t kh, std::int16_t dh, std::string& key, std::string& record) {
    Moved(kh);
    return reverse_ ? keybox::GetPrev(kh, dh, key, record) : keybox::GetNext(kh, dh, key, record);
  }

  // The first step: from the near bound, looked up as the bound followed by
  // zero bytes (the smallest key at or after it), or from the end.
  std::int16_t Seek(std::int16_t kh, std::int16_t dh, std::string& key, std::string& record) {
    const std::optional<std::string>& bound = reverse_ ? upper_ : lower_;
    if (!bound || bound->empty() || (*bound)[0] == '\0') {
      // No key is below a bound of nothing or starting with byte 0.
      if (reverse_ && bound) return keybox::kTopOfFile;
      Moved(kh);
      return reverse_ ? keybox::GetLast(kh, dh, key, record)
                      : keybox::GetFirst(kh, dh, key, record);
    }
    key = bound->substr(0, static_cast<std::size_t>(pair_->keyLength()));
    key.resize(static_cast<std::size_t>(pair_->keyLength()), '\0');
    Moved(kh);
    const std::int16_t s = keybox::GetEqual(kh, dh, key, record);
    return s == keybox::kKeyNotFound ? Step(kh, dh, key, record) : s;
  }

  // Finds the last key again (or the place it had) and steps past it.
  std::int16_t Resume(std::int16_t kh, std::int16_t dh, std::string& key, std::string& record) {
    key = last_;
    Moved(kh);
    const std::int16_t s = keybox::GetEqual(kh, dh, key, record);
    if (s != keybox::kOk && s != keybox::kKeyNotFound) return s;
    return Step(kh, dh, key, record);
  }

  py::object owner_;  // keeps the Pair alive while the iterator is
  Pair* pair_;
  int what_;
  std::optional<std::string> lower_, upper_;
  bool reverse_;
  bool started_ = false, done_ = false;
  std::string last_;
  std::uint64_t stamp_ = 0, opening_ = 0;
};

// The bounds of a walk from the range arguments (None or a key value).
Walk MakeWalk(py::object self, int what, py::object start, py::object stop, py::object prefix,
              bool reverse) {
  const Pair& pair = self.cast<const Pair&>();
  pair.keyHandle();  // a closed Pair fails here, not at the first step
  auto bound = [&](py::handle value, const char* what) -> std::optional<std::string> {
    if (value.is_none()) return std::nullopt;
    return ValueBytes(value, what, pair.encoding());
  };
  std::optional<std::string> lower = bound(start, "start"), upper = bound(stop, "stop");
  if (std::optional<std::string> p = bound(prefix, "prefix")) {
    if (!lower || KeyLess(*lower, *p)) lower = *p;
    if (std::optional<std::string> past = PastPrefix(*p);
        past && (!upper || KeyLess(*past, *upper)))
      upper = past;
  }
  return Walk(std::move(self), what, std::move(lower), std::move(upper), reverse);
}

PyObject* NewError(py::module_& m, const char* name, PyObject* bases, const char* doc) {
  PyObject* cls =
      PyErr_NewExceptionWithDoc((std::string("keybox.") + name).c_str(), doc, bases, nullptr);
  if (cls == nullptr) throw py::error_already_set();
  m.attr(name) = py::handle(cls);
  return cls;
}

constexpr const char* kPairDoc =
    R"(Pair(key_file, data_file, key_handle=None, data_handle=None, *, encoding='latin-1', cut=False)

A key file and a data file used together. The files open on entering a
``with`` block (or by ``open()``) on a key handle and a data handle that no
other Pair holds (the free ones with the lowest numbers, or the ones named),
and close with their handles given back on leaving the outermost ``with``
block, on ``close()``, or when the Pair is collected. ``KeyboxError`` 225
"No more handles" when all ten of a kind are taken.

It works as a mapping of keys to records: ``pair[key]``, ``pair.get(key)``,
``pair[key] = record`` (add or replace), ``del pair[key]``, ``key in pair``,
``len(pair)``. Iterating gives ``(key, record)`` in key order; ``keys()``,
``records()``, ``items()`` and ``range()`` take bounds, a prefix and a
direction. Each iterator keeps its own place, whatever runs in between.

Keys and records may be bytes, bytearray, memoryview or str (encoded with
``encoding``); they come back as bytes, blank-padded to the file's lengths.
A key or record longer than the file's length raises ValueError unless
``cut`` is true (then it is cut, as the library does). File names are str,
bytes or os.PathLike.)";

constexpr const char* kTransactionDoc =
    R"(Transaction(*, write=True, durable=False)

A transaction of the thread that enters it, for a ``with`` block (made by
``keybox.transaction()`` or ``Pair.transaction()``). It begins on entering
the block and covers every call of the thread on every file until it ends:
it commits when the block ends normally and aborts when the block raises,
the exception going on. A write transaction (``write=True``) holds its files
alone and its changes reach them all at once or not at all; a read
transaction sees one unchanging state of its files, shared with other
readers, and refuses changes with ``ChangeInReadTransaction``. With
``durable=True`` the commit returns only once the changes are on stable
storage. An abort puts every handle's position back; iterators find their
place again. ``TransactionOpen`` on entering when the thread has one open.

Threads: every call keeps Python's GIL while it waits for a file's lock, so
a thread whose call needs a file another thread's transaction holds cannot
let that thread commit: it raises ``KeyboxError`` 229 after the lock timeout
(``set_lock_timeout``), changing nothing. Let one thread at a time use a
transaction's files, or use processes.)";

// The arguments every iterating method takes, for their docstrings.
#define KEYBOX_RANGE_ARGS                                                          \
  "\n\nstart: the smallest key given (inclusive); stop: the first key not given\n" \
  "(exclusive); prefix: only keys starting with it; reverse: from the largest\n"   \
  "key down. Keys compare as unsigned bytes, the stored key (blank-padded) with\n" \
  "the bound as passed."

}  // namespace

PYBIND11_MODULE(_keybox, m) {
  m.doc() =
      "KEYBOX: fixed-length records in a data file, fixed-length keys in a B-tree key file.\n"
      "Keys and records are bytes-like or str (latin-1 unless an encoding is given),\n"
      "blank-padded to the file's lengths; a longer one raises ValueError unless cut=True.\n"
      "A failed call raises KeyboxError (or a subclass) carrying `code` and `text`.";
  m.attr("__version__") =
      std::to_string(KEYBOX_VERSION_MAJOR) + "." + std::to_string(KEYBOX_VERSION_MINOR);

  errors.base = NewError(m, "KeyboxError", PyExc_Exception,
                         "A failed KEYBOX call; `code` is the status, `text` its message.");
  {
    // A KeyError too, so mapping code catches it; str() stays the message
    // (KeyError's own str() would quote it).
    py::tuple bases = py::make_tuple(py::handle(errors.base), py::handle(PyExc_KeyError));
    errors.keyNotFound =
        NewError(m, "KeyNotFound", bases.ptr(),
                 "Status 200 (also a mapping lookup in an empty file); a KeyError.");
    py::handle(errors.keyNotFound).attr("__str__") =
        py::handle(PyExc_BaseException).attr("__str__");
  }
  errors.keyExists = NewError(m, "KeyExists", errors.base, "Status 201.");
  errors.endOfFile = NewError(m, "EndOfFile", errors.base, "Status 202.");
  errors.topOfFile = NewError(m, "TopOfFile", errors.base, "Status 203.");
  errors.emptyFile = NewError(m, "EmptyFile", errors.base, "Status 204.");
  errors.fileExists = NewError(m, "FileExists", errors.base, "Status 230.");
  errors.fileNotFound = NewError(m, "FileNotFound", errors.base, "Status 231 (226: no drive).");
  errors.transactionOpen =
      NewError(m, "TransactionOpen", errors.base,
               "Status 235: this thread has a transaction open already, or a file the "
               "transaction holds was to be closed.");
  errors.noTransaction = NewError(m, "NoTransaction", errors.base,
                                  "Status 236: a commit or abort with no transaction open.");
  errors.changeInReadTransaction =
      NewError(m, "ChangeInReadTransaction", errors.base,
               "Status 237: a change inside a read transaction; nothing changed.");
  errors.transactionFailed =
      NewError(m, "TransactionFailed", errors.base,
               "Status 238: a call inside the write transaction failed after it had changed "
               "something; the commit answers it too and aborts.");

  m.def("status_text", &keybox::StatusText, py::arg("status"),
        "The message of a status, or '' for 0 and unused numbers.");
  m.def(
      "get_version",
      [] {
        std::int16_t v = 0;
        keybox::GetVersion(v);
        return v;
      },
      "The library's version number: 420 for release 4.20.");
  m.def(
      "set_lock_timeout",
      [](long long milliseconds) {
        // A Python int may pass the C++ call's range: past it, the value is
        // past a day (cut to a day) or negative (refused) all the same.
        Check(keybox::SetLockTimeout(
            static_cast<std::int32_t>(std::clamp<long long>(milliseconds, INT32_MIN, INT32_MAX))));
      },
      py::arg("milliseconds"),
      "Sets how long any call waits for a file's lock another call holds before raising "
      "KeyboxError 229: 1000 by default, 0 for no wait, above a day cut to a day; one value for "
      "the whole process (like SQLite's busy timeout). KeyboxError 234 for a negative value.");

  // ---- Transactions.
  m.attr("READ_TRANSACTION") = keybox::kReadTransaction;
  m.attr("WRITE_TRANSACTION") = keybox::kWriteTransaction;
  m.def(
      "begin_transaction", [](std::int16_t mode) { Check(keybox::BeginTransaction(mode)); },
      py::arg("mode"),
      "Begins a transaction of this thread: mode READ_TRANSACTION (1) shares its files with "
      "other readers and sees one unchanging state of them, WRITE_TRANSACTION (2) holds them "
      "alone and keeps its changes from every other thread and process until the commit. "
      "TransactionOpen when this thread has one open; KeyboxError 234 for another mode.");
  m.def(
      "commit_transaction", [](bool durable) { Check(CommitNow(durable)); },
      py::arg("durable") = false,
      "Ends this thread's transaction keeping all its changes, on every file, or none when it "
      "fails (it is aborted then); with durable, only returns once they are on stable storage. "
      "NoTransaction when none is open; TransactionFailed after a call that failed inside it.");
  m.def(
      "abort_transaction", [] { Check(AbortNow()); },
      "Ends this thread's transaction dropping all its changes; every file and every handle's "
      "position are as at the begin. NoTransaction when none is open.");
  py::class_<Transaction>(m, "Transaction", kTransactionDoc)
      .def(py::init<bool, bool>(), py::kw_only(), py::arg("write") = true,
           py::arg("durable") = false)
      .def(
          "__enter__",
          [](Transaction& t) -> Transaction& {
            t.Begin();
            return t;
          },
          py::return_value_policy::reference_internal, "Begins the transaction.")
      .def(
          "__exit__",
          [](Transaction& t, py::handle type, py::handle, py::handle) { return t.Exit(type); },
          py::arg("exc_type"), py::arg("exc"), py::arg("tb"),
          "Commits when the block ended normally, aborts when it raised (the exception goes "
          "on); nothing when commit() or abort() ended it.")
      .def("commit", &Transaction::Commit,
           "Commits now (durably if asked at the start); the block's end then does nothing.")
      .def("abort", &Transaction::Abort,
           "Aborts now, dropping every change; the block's end then does nothing.")
      .def_property_readonly("write", &Transaction::write, "True for a write transaction.")
      .def_property_readonly("durable", &Transaction::durable,
                             "True when the commit waits for stable storage.")
      .def_property_readonly("open", &Transaction::open,
                             "True from entering the block to the commit or abort.");
  m.def(
      "transaction", [](bool write, bool durable) { return Transaction(write, durable); },
      py::kw_only(), py::arg("write") = true, py::arg("durable") = false,
      "A transaction of this thread for a with block: `with keybox.transaction(): ...` commits "
      "when the block ends normally and aborts when it raises. write=False: a read "
      "transaction; durable=True: the commit returns only once the changes are on stable "
      "storage.");

  // ---- The calls of keybox.h, one for one, handles explicit.
  m.def(
      "create_key_file",
      [](py::object n, std::int16_t kl) { Check(keybox::CreateKeyFile(FileName(n), kl)); },
      py::arg("name"), py::arg("key_length"),
      "Creates a key file for keys of key_length bytes (1 to 64); FileExists if the name is "
      "taken.");
  m.def(
      "create_data_file",
      [](py::object n, std::int16_t rl) { Check(keybox::CreateDataFile(FileName(n), rl)); },
      py::arg("name"), py::arg("record_length"),
      "Creates a data file for records of record_length bytes (3 or more); FileExists if the "
      "name is taken.");
  m.def(
      "open_key_file",
      [](py::object n, std::int16_t h) {
        RefuseHeld(keyHeld, h, "key");
        Moved(h);
        Check(keybox::OpenKeyFile(FileName(n), h));
      },
      py::arg("name"), py::arg("key_handle"),
      "Opens a key file on key_handle (0 to 9), closing what was open on it; ValueError for a "
      "handle an open Pair holds.");
  m.def(
      "open_data_file",
      [](py::object n, std::int16_t h) {
        RefuseHeld(dataHeld, h, "data");
        Check(keybox::OpenDataFile(FileName(n), h));
      },
      py::arg("name"), py::arg("data_handle"),
      "Opens a data file on data_handle (0 to 9), closing what was open on it; ValueError for a "
      "handle an open Pair holds.");
  m.def(
      "open_key_file_read_only",
      [](py::object n, std::int16_t h) {
        RefuseHeld(keyHeld, h, "key");
        Moved(h);
        Check(keybox::OpenKeyFileReadOnly(FileName(n), h));
      },
      py::arg("name"), py::arg("key_handle"),
      "Opens a key file read-only on key_handle (0 to 9): nothing is ever written to it, and "
      "changing calls raise KeyboxError 213; ValueError for a handle an open Pair holds.");
  m.def(
      "open_data_file_read_only",
      [](py::object n, std::int16_t h) {
        RefuseHeld(dataHeld, h, "data");
        Check(keybox::OpenDataFileReadOnly(FileName(n), h));
      },
      py::arg("name"), py::arg("data_handle"),
      "Opens a data file read-only on data_handle (0 to 9): nothing is ever written to it, and "
      "changing calls raise KeyboxError 213; ValueError for a handle an open Pair holds.");
  m.def(
      "reset_key_file",
      [](std::int16_t h) {
        Moved(h);
        Check(keybox::ResetKeyFile(h));
      },
      py::arg("key_handle"), "Puts the handle's position before its first key.");
  m.def(
      "close_key_file",
      [](std::int16_t h) {
        RefuseHeld(keyHeld, h, "key");
        Moved(h);
        Check(keybox::CloseKeyFile(h));
      },
      py::arg("key_handle"), "Writes the header back and closes the key file on the handle.");
  m.def(
      "close_data_file",
      [](std::int16_t h) {
        RefuseHeld(dataHeld, h, "data");
        Check(keybox::CloseDataFile(h));
      },
      py::arg("data_handle"), "Writes the header back and closes the data file on the handle.");
  m.def(
      "flush_key_file", [](std::int16_t h, bool c) { Check(keybox::FlushKeyFile(h, c)); },
      py::arg("key_handle"), py::arg("commit") = false,
      "Writes the header back; with commit also forces the file to the disk.");
  m.def(
      "flush_data_file", [](std::int16_t h, bool c) { Check(keybox::FlushDataFile(h, c)); },
      py::arg("data_handle"), py::arg("commit") = false,
      "Writes the header back; with commit also forces the file to the disk.");
  m.def(
      "key_file_info",
      [](std::int16_t h) {
        std::int16_t length = 0, number = 0;
        std::int32_t count = 0;
        Check(keybox::KeyFileInfo(h, length, count, number));
        return std::make_tuple(length, count, number);
      },
      py::arg("key_handle"), "(key_length, key_count, file_number) of the open key file.");
  m.def(
      "data_file_info",
      [](std::int16_t h) {
        std::int16_t length = 0, number = 0;
        std::int32_t count = 0;
        Check(keybox::DataFileInfo(h, length, count, number));
        return std::make_tuple(length, count, number);
      },
      py::arg("data_handle"), "(record_length, record_count, file_number) of the open data file.");
  m.def(
      "add_record",
      [](std::int16_t kh, std::int16_t dh, py::object k, py::object r, bool cut,
         const std::string& enc) {
        std::string key = Key(k, kh, cut, enc), record = Record(r, dh, cut, enc);
        Moved(kh);
        Check(keybox::AddRecord(kh, dh, key, record));
        return py::make_tuple(py::bytes(key), py::bytes(record));
      },
      py::arg("key_handle"), py::arg("data_handle"), py::arg("key"), py::arg("record"),
      py::kw_only(), py::arg("cut") = false, py::arg("encoding") = kDefaultEncoding,
      "Adds the record and its key; returns (key, record) normalised. KeyExists if the key is "
      "there.");
  m.def(
      "put_key",
      [](std::int16_t kh, std::int16_t dh, py::object k, bool cut, const std::string& enc) {
        std::string key = Key(k, kh, cut, enc);
        Moved(kh);
        Check(keybox::PutKey(kh, dh, key));
        return py::bytes(key);
      },
      py::arg("key_handle"), py::arg("data_handle"), py::arg("key"), py::kw_only(),
      py::arg("cut") = false, py::arg("encoding") = kDefaultEncoding,
      "Adds the key pointing at the data handle's current record; returns the key normalised.");
  m.def(
      "get_equal",
      [](std::int16_t kh, std::int16_t dh, py::object k, bool cut, const std::string& enc) {
        return KeyAndRecord(keybox::GetEqual, kh, dh, Key(k, kh, cut, enc));
      },
      py::arg("key_handle"), py::arg("data_handle"), py::arg("key"), py::kw_only(),
      py::arg("cut") = false, py::arg("encoding") = kDefaultEncoding,
      "(key, record) of the key; KeyNotFound leaves the position before the next greater key.");
  m.def(
      "get_first",
      [](std::int16_t kh, std::int16_t dh) { return KeyAndRecord(keybox::GetFirst, kh, dh, ""); },
      py::arg("key_handle"), py::arg("data_handle"), "(key, record) of the first key.");
  m.def(
      "get_last",
      [](std::int16_t kh, std::int16_t dh) { return KeyAndRecord(keybox::GetLast, kh, dh, ""); },
      py::arg("key_handle"), py::arg("data_handle"), "(key, record) of the last key.");
  m.def(
      "get_next",
      [](std::int16_t kh, std::int16_t dh) { return KeyAndRecord(keybox::GetNext, kh, dh, ""); },
      py::arg("key_handle"), py::arg("data_handle"),
      "(key, record) after the position; EndOfFile past the last.");
  m.def(
      "get_prev",
      [](std::int16_t kh, std::int16_t dh) { return KeyAndRecord(keybox::GetPrev, kh, dh, ""); },
      py::arg("key_handle"), py::arg("data_handle"),
      "(key, record) before the position; TopOfFile before the first.");
  m.def(
      "update_record",
      [](std::int16_t dh, py::object r, bool cut, const std::string& enc) {
        std::string record = Record(r, dh, cut, enc);
        Check(keybox::UpdateRecord(dh, record));
        return py::bytes(record);
      },
      py::arg("data_handle"), py::arg("record"), py::kw_only(), py::arg("cut") = false,
      py::arg("encoding") = kDefaultEncoding,
      "Rewrites the data handle's current record; returns it normalised.");
  m.def(
      "delete_record",
      [](std::int16_t kh, std::int16_t dh, py::object k, bool cut, const std::string& enc) {
        std::string key = Key(k, kh, cut, enc);
        Moved(kh);
        Check(keybox::DeleteRecord(kh, dh, key));
      },
      py::arg("key_handle"), py::arg("data_handle"), py::arg("key"), py::kw_only(),
      py::arg("cut") = false, py::arg("encoding") = kDefaultEncoding,
      "Deletes the key and frees its record.");
  m.def(
      "delete_key",
      [](std::int16_t kh, py::object k, bool cut, const std::string& enc) {
        std::string key = Key(k, kh, cut, enc);
        Moved(kh);
        Check(keybox::DeleteKey(kh, key));
      },
      py::arg("key_handle"), py::arg("key"), py::kw_only(), py::arg("cut") = false,
      py::arg("encoding") = kDefaultEncoding, "Deletes the key only; its record stays live.");
  m.def(
      "get_record",
      [](std::int16_t dh, std::int32_t n) {
        std::string record;
        Check(keybox::GetRecord(dh, n, record));
        return py::bytes(record);
      },
      py::arg("data_handle"), py::arg("record_number"),
      "Record number record_number (from 1) as stored, live or free.");
  m.def(
      "get_record_number",
      [](std::int16_t kh) {
        std::int32_t n = 0;
        Check(keybox::GetRecordNumber(kh, n));
        return n;
      },
      py::arg("key_handle"), "The number of the record last read or written through the handle.");
  m.def(
      "get_key_path",
      [](std::int16_t kh) {
        std::int16_t block = 0, index = 0, flag = 0, depth = 0;
        std::array<std::array<std::int16_t, 3>, 10> path{};
        Check(keybox::GetKeyPath(kh, block, index, flag, depth, path));
        std::vector<std::tuple<int, int, int>> entries;
        for (const auto& e : path) entries.emplace_back(e[0], e[1], e[2]);
        return std::make_tuple(block, index, flag, depth, entries);
      },
      py::arg("key_handle"),
      "The handle's position: (block, index, flag, depth, [(block, index, flag)] * 10).");

  // ---- A key file and its data file together.
  py::class_<Walk>(m, "_Walk", "An iterator over a Pair in key order with a place of its own.")
      .def(
          "__iter__", [](Walk& w) -> Walk& { return w; }, "The iterator itself.")
      .def("__next__", &Walk::Next, "The next item; StopIteration past the last.");

  py::class_<Pair> pair(m, "Pair", kPairDoc);
  pair.def(py::init<py::object, py::object, std::optional<std::int16_t>,
                    std::optional<std::int16_t>, std::string, bool>(),
           py::arg("key_file"), py::arg("data_file"), py::arg("key_handle") = py::none(),
           py::arg("data_handle") = py::none(), py::kw_only(),
           py::arg("encoding") = kDefaultEncoding, py::arg("cut") = false)
      .def(
          "open",
          [](Pair& p) -> Pair& {
            p.Open();
            return p;
          },
          py::return_value_policy::reference_internal,
          "Opens both files (nothing if already open); returns the Pair.")
      .def("close", &Pair::Close,
           "Closes both files and gives the handles back (nothing if already closed).")
      .def(
          "__enter__",
          [](Pair& p) -> Pair& {
            p.Enter();
            return p;
          },
          py::return_value_policy::reference_internal,
          "Opens the files unless open; nested blocks count.")
      .def(
          "__exit__",
          [](Pair& p, py::args) {
            p.Exit();
            return false;
          },
          "Closes the files on leaving the outermost block.")
      .def("__repr__",
           [](const Pair& p) {
             std::string r = "<keybox.Pair " + py::repr(p.keyFile()).cast<std::string>() + " " +
                             py::repr(p.dataFile()).cast<std::string>();
             if (p.open())
               r += " open on key handle " + std::to_string(p.keyHandle()) + ", data handle " +
                    std::to_string(p.dataHandle());
             else
               r += " closed";
             return r + ">";
           })
      .def_property_readonly(
          "closed", [](const Pair& p) { return !p.open(); }, "True unless the files are open.")
      .def_property_readonly("key_handle", &Pair::keyHandleIfOpen,
                             "The key handle while open, else None.")
      .def_property_readonly("data_handle", &Pair::dataHandleIfOpen,
                             "The data handle while open, else None.")
      .def_property_readonly("key_length", &Pair::keyLength, "The key file's key length.")
      .def_property_readonly("record_length", &Pair::recordLength, "The data file's record length.")
      .def_property_readonly("encoding", &Pair::encoding, "The codec of str keys and records.")
      .def_property_readonly("cut", &Pair::cut, "Whether over-long values are cut.")
      .def("__len__", &Pair::Count, "The number of keys.")
      .def(
          "add",
          [](Pair& p, py::object k, py::object r) {
            std::string key = p.Key(k), record = p.Record(r);
            Moved(p.keyHandle());
            Check(keybox::AddRecord(p.keyHandle(), p.dataHandle(), key, record));
            return py::bytes(key);
          },
          py::arg("key"), py::arg("record"),
          "Adds the record under a new key; returns the key. KeyExists if it is there.")
      .def(
          "get",
          [](Pair& p, py::object k, py::object fallback) -> py::object {
            std::string key = p.Key(k), record;
            return p.Find(key, record) ? py::bytes(record) : fallback;
          },
          py::arg("key"), py::arg("default") = py::none(),
          "The record of the key, or default when there is none.")
      .def(
          "__getitem__",
          [](Pair& p, py::object k) {
            std::string key = p.Key(k), record;
            if (!p.Find(key, record)) CheckFound(keybox::kKeyNotFound);
            return py::bytes(record);
          },
          py::arg("key"), "pair[key]: the record of the key; KeyNotFound (a KeyError) if none.")
      .def(
          "__setitem__",
          [](Pair& p, py::object k, py::object r) {
            std::string key = p.Key(k), record = p.Record(r), old;
            Moved(p.keyHandle());
            std::int16_t s = keybox::AddRecord(p.keyHandle(), p.dataHandle(), key, record);
            if (s == keybox::kKeyExists) {
              Check(keybox::GetEqual(p.keyHandle(), p.dataHandle(), key, old));
              s = keybox::UpdateRecord(p.dataHandle(), record);
            }
            Check(s);
          },
          py::arg("key"), py::arg("record"),
          "pair[key] = record: adds the key, or rewrites its record if it is there.")
      .def(
          "__delitem__",
          [](Pair& p, py::object k) {
            std::string key = p.Key(k);
            Moved(p.keyHandle());
            CheckFound(keybox::DeleteRecord(p.keyHandle(), p.dataHandle(), key));
          },
          py::arg("key"), "del pair[key]: deletes the key and its record; KeyNotFound if none.")
      .def(
          "__contains__",
          [](Pair& p, py::object k) {
            std::string key = p.Key(k), record;
            return p.Find(key, record);
          },
          py::arg("key"), "key in pair: whether the key is there.")
      .def(
          "update",
          [](Pair& p, py::object k, py::object r) {
            std::string key = p.Key(k), old, record = p.Record(r);
            Moved(p.keyHandle());
            CheckFound(keybox::GetEqual(p.keyHandle(), p.dataHandle(), key, old));
            Check(keybox::UpdateRecord(p.dataHandle(), record));
          },
          py::arg("key"), py::arg("record"),
          "Rewrites the record of an existing key; KeyNotFound if it is not there.")
      .def(
          "delete",
          [](Pair& p, py::object k) {
            std::string key = p.Key(k);
            Moved(p.keyHandle());
            CheckFound(keybox::DeleteRecord(p.keyHandle(), p.dataHandle(), key));
          },
          py::arg("key"), "Deletes the key and its record; KeyNotFound if it is not there.")
      .def(
          "__iter__",
          [](py::object self) {
            return MakeWalk(std::move(self), 0, py::none(), py::none(), py::none(), false);
          },
          "Iterates (key, record) in key order.")
      .def(
          "transaction",
          [](const Pair& p, bool write, bool durable) {
            p.keyHandle();  // a closed Pair fails here
            return Transaction(write, durable);
          },
          py::kw_only(), py::arg("write") = true, py::arg("durable") = false,
          "A transaction for a with block, as keybox.transaction(), for an open Pair: "
          "`with pair.transaction(): ...` commits when the block ends normally and aborts when "
          "it raises. It is the thread's transaction: it covers every file the block's calls "
          "touch, this Pair's and any other. FileNotOpen (KeyboxError 222) for a closed Pair.");
  const struct {
    const char* name;
    int what;
    const char* doc;
  } walks[] = {
      {"items", 0, "Iterates (key, record) in key order." KEYBOX_RANGE_ARGS},
      {"keys", 1, "Iterates the keys in key order." KEYBOX_RANGE_ARGS},
      {"records", 2, "Iterates the records in their keys' order." KEYBOX_RANGE_ARGS},
      {"range", 0, "Iterates (key, record) in key order between bounds." KEYBOX_RANGE_ARGS},
  };
  for (const auto& walk : walks) {
    const int what = walk.what;
    pair.def(
        walk.name,
        [what](py::object self, py::object start, py::object stop, py::object prefix,
               bool reverse) {
          return MakeWalk(std::move(self), what, start, stop, prefix, reverse);
        },
        py::arg("start") = py::none(), py::arg("stop") = py::none(), py::arg("prefix") = py::none(),
        py::arg("reverse") = false, walk.doc);
  }
}
