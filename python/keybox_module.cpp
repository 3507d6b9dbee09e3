// The Python module `keybox`: the library's calls with bytes, statuses as
// exceptions, and `Pair`, a key file and data file opened together, as a
// context manager and an iterable in key order.
#include <keybox/keybox.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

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
};
Errors errors;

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
    default:
      return errors.base;
  }
}

// Raises the exception of a failed status: str() is "Key not found (200)",
// and the instance carries `code` and `text`.
[[noreturn]] void Raise(std::int16_t status) {
  const char* text = keybox::StatusText(status);
  py::handle cls(ClassFor(status));
  py::object exc = cls(std::string(text) + " (" + std::to_string(status) + ")");
  exc.attr("code") = status;
  exc.attr("text") = text;
  PyErr_SetObject(cls.ptr(), exc.ptr());
  throw py::error_already_set();
}

void Check(std::int16_t status) {
  if (status != keybox::kOk) Raise(status);
}

std::string Bytes(const py::bytes& b) {
  return std::string(b);
}

using KeyRecordCall = std::int16_t (*)(std::int16_t, std::int16_t, std::string&, std::string&);

// A call that fills key and record: returns both, normalised, as bytes.
py::tuple KeyAndRecord(KeyRecordCall call, std::int16_t keyHandle, std::int16_t dataHandle,
                       std::string key) {
  std::string record;
  Check(call(keyHandle, dataHandle, key, record));
  return py::make_tuple(py::bytes(key), py::bytes(record));
}

std::int16_t KeyLength(std::int16_t keyHandle) {
  std::int16_t length = 0, fileNumber = 0;
  std::int32_t count = 0;
  Check(keybox::KeyFileInfo(keyHandle, length, count, fileNumber));
  return length;
}

// A key file and a data file open on a pair of handles.
class Pair {
 public:
  Pair(std::string keyName, std::string dataName, std::int16_t keyHandle, std::int16_t dataHandle)
      : keyName_(std::move(keyName)),
        dataName_(std::move(dataName)),
        keyHandle_(keyHandle),
        dataHandle_(dataHandle) {}

  // Opens both files; a failure to open the key file closes the data file
  // again.
  void Open() {
    Check(keybox::OpenDataFile(dataName_, dataHandle_));
    if (std::int16_t s = keybox::OpenKeyFile(keyName_, keyHandle_); s != keybox::kOk) {
      keybox::CloseDataFile(dataHandle_);
      Raise(s);
    }
    open_ = true;
  }
  // Closes both files; the first failure is raised after both are closed.
  void Close() {
    if (!open_) return;
    open_ = false;
    const std::int16_t k = keybox::CloseKeyFile(keyHandle_);
    const std::int16_t d = keybox::CloseDataFile(dataHandle_);
    Check(k != keybox::kOk ? k : d);
  }

  std::int16_t keyHandle() const { return keyHandle_; }
  std::int16_t dataHandle() const { return dataHandle_; }

 private:
  std::string keyName_, dataName_;
  std::int16_t keyHandle_, dataHandle_;
  bool open_ = false;
};

// Walks a pair's keys in order from the first; `what` picks what each step
// yields: 0 (key, record), 1 the key, 2 the record.
class Walk {
 public:
  Walk(const Pair& pair, int what) : pair_(pair), what_(what) {}
  py::object Next() {
    std::string key, record;
    const std::int16_t status =
        started_ ? keybox::GetNext(pair_.keyHandle(), pair_.dataHandle(), key, record)
                 : keybox::GetFirst(pair_.keyHandle(), pair_.dataHandle(), key, record);
    started_ = true;
    if (status == keybox::kEndOfFile || status == keybox::kEmptyFile) throw py::stop_iteration();
    Check(status);
    if (what_ == 1) return py::bytes(key);
    if (what_ == 2) return py::bytes(record);
    return py::make_tuple(py::bytes(key), py::bytes(record));
  }

 private:
  const Pair& pair_;
  int what_;
  bool started_ = false;
};

PyObject* NewError(py::module_& m, const char* name, PyObject* base, const char* doc) {
  PyObject* cls =
      PyErr_NewExceptionWithDoc((std::string("keybox.") + name).c_str(), doc, base, nullptr);
  if (cls == nullptr) throw py::error_already_set();
  m.attr(name) = py::handle(cls);
  return cls;
}

}  // namespace

PYBIND11_MODULE(keybox, m) {
  m.doc() =
      "KEYBOX: fixed-length records in a data file, fixed-length keys in a B-tree key file.\n"
      "Keys and records are bytes, cut or blank-padded to the file's lengths; a failed\n"
      "call raises KeyboxError (or a subclass) carrying `code` and `text`.";
  m.attr("__version__") =
      std::to_string(KEYBOX_VERSION_MAJOR) + "." + std::to_string(KEYBOX_VERSION_MINOR);

  errors.base = NewError(m, "KeyboxError", PyExc_Exception,
                         "A failed KEYBOX call; `code` is the status, `text` its message.");
  errors.keyNotFound = NewError(m, "KeyNotFound", errors.base, "Status 200.");
  errors.keyExists = NewError(m, "KeyExists", errors.base, "Status 201.");
  errors.endOfFile = NewError(m, "EndOfFile", errors.base, "Status 202.");
  errors.topOfFile = NewError(m, "TopOfFile", errors.base, "Status 203.");
  errors.emptyFile = NewError(m, "EmptyFile", errors.base, "Status 204.");
  errors.fileExists = NewError(m, "FileExists", errors.base, "Status 230.");
  errors.fileNotFound = NewError(m, "FileNotFound", errors.base, "Status 231 (226: no drive).");

  m.def("status_text", &keybox::StatusText, py::arg("status"), "The message of a status, or ''.");
  m.def(
      "get_version",
      [] {
        std::int16_t v = 0;
        keybox::GetVersion(v);
        return v;
      },
      "420 for release 4.20.");

  // ---- The calls of keybox.h, one for one, handles explicit.
  m.def(
      "create_key_file",
      [](const std::string& n, std::int16_t kl) { Check(keybox::CreateKeyFile(n, kl)); },
      py::arg("name"), py::arg("key_length"));
  m.def(
      "create_data_file",
      [](const std::string& n, std::int16_t rl) { Check(keybox::CreateDataFile(n, rl)); },
      py::arg("name"), py::arg("record_length"));
  m.def(
      "open_key_file",
      [](const std::string& n, std::int16_t h) { Check(keybox::OpenKeyFile(n, h)); },
      py::arg("name"), py::arg("key_handle"));
  m.def(
      "open_data_file",
      [](const std::string& n, std::int16_t h) { Check(keybox::OpenDataFile(n, h)); },
      py::arg("name"), py::arg("data_handle"));
  m.def(
      "open_key_file_read_only",
      [](const std::string& n, std::int16_t h) { Check(keybox::OpenKeyFileReadOnly(n, h)); },
      py::arg("name"), py::arg("key_handle"));
  m.def(
      "open_data_file_read_only",
      [](const std::string& n, std::int16_t h) { Check(keybox::OpenDataFileReadOnly(n, h)); },
      py::arg("name"), py::arg("data_handle"));
  m.def(
      "reset_key_file", [](std::int16_t h) { Check(keybox::ResetKeyFile(h)); },
      py::arg("key_handle"));
  m.def(
      "close_key_file", [](std::int16_t h) { Check(keybox::CloseKeyFile(h)); },
      py::arg("key_handle"));
  m.def(
      "close_data_file", [](std::int16_t h) { Check(keybox::CloseDataFile(h)); },
      py::arg("data_handle"));
  m.def(
      "flush_key_file", [](std::int16_t h, bool c) { Check(keybox::FlushKeyFile(h, c)); },
      py::arg("key_handle"), py::arg("commit") = false);
  m.def(
      "flush_data_file", [](std::int16_t h, bool c) { Check(keybox::FlushDataFile(h, c)); },
      py::arg("data_handle"), py::arg("commit") = false);
  m.def(
      "key_file_info",
      [](std::int16_t h) {
        std::int16_t length = 0, number = 0;
        std::int32_t count = 0;
        Check(keybox::KeyFileInfo(h, length, count, number));
        return std::make_tuple(length, count, number);
      },
      py::arg("key_handle"), "(key_length, key_count, file_number)");
  m.def(
      "data_file_info",
      [](std::int16_t h) {
        std::int16_t length = 0, number = 0;
        std::int32_t count = 0;
        Check(keybox::DataFileInfo(h, length, count, number));
        return std::make_tuple(length, count, number);
      },
      py::arg("data_handle"), "(record_length, record_count, file_number)");
  m.def(
      "add_record",
      [](std::int16_t kh, std::int16_t dh, const py::bytes& k, const py::bytes& r) {
        std::string key = Bytes(k), record = Bytes(r);
        Check(keybox::AddRecord(kh, dh, key, record));
        return py::make_tuple(py::bytes(key), py::bytes(record));
      },
      py::arg("key_handle"), py::arg("data_handle"), py::arg("key"), py::arg("record"),
      "Adds the record and its key; returns both normalised.");
  m.def(
      "put_key",
      [](std::int16_t kh, std::int16_t dh, const py::bytes& k) {
        std::string key = Bytes(k);
        Check(keybox::PutKey(kh, dh, key));
        return py::bytes(key);
      },
      py::arg("key_handle"), py::arg("data_handle"), py::arg("key"));
  m.def(
      "get_equal",
      [](std::int16_t kh, std::int16_t dh, const py::bytes& k) {
        return KeyAndRecord(keybox::GetEqual, kh, dh, Bytes(k));
      },
      py::arg("key_handle"), py::arg("data_handle"), py::arg("key"), "(key, record)");
  m.def(
      "get_first",
      [](std::int16_t kh, std::int16_t dh) { return KeyAndRecord(keybox::GetFirst, kh, dh, ""); },
      py::arg("key_handle"), py::arg("data_handle"), "(key, record)");
  m.def(
      "get_last",
      [](std::int16_t kh, std::int16_t dh) { return KeyAndRecord(keybox::GetLast, kh, dh, ""); },
      py::arg("key_handle"), py::arg("data_handle"), "(key, record)");
  m.def(
      "get_next",
      [](std::int16_t kh, std::int16_t dh) { return KeyAndRecord(keybox::GetNext, kh, dh, ""); },
      py::arg("key_handle"), py::arg("data_handle"), "(key, record); EndOfFile past the last");
  m.def(
      "get_prev",
      [](std::int16_t kh, std::int16_t dh) { return KeyAndRecord(keybox::GetPrev, kh, dh, ""); },
      py::arg("key_handle"), py::arg("data_handle"), "(key, record); TopOfFile before the first");
  m.def(
      "update_record",
      [](std::int16_t dh, const py::bytes& r) {
        std::string record = Bytes(r);
        Check(keybox::UpdateRecord(dh, record));
        return py::bytes(record);
      },
      py::arg("data_handle"), py::arg("record"));
  m.def(
      "delete_record",
      [](std::int16_t kh, std::int16_t dh, const py::bytes& k) {
        std::string key = Bytes(k);
        Check(keybox::DeleteRecord(kh, dh, key));
      },
      py::arg("key_handle"), py::arg("data_handle"), py::arg("key"));
  m.def(
      "delete_key",
      [](std::int16_t kh, const py::bytes& k) {
        std::string key = Bytes(k);
        Check(keybox::DeleteKey(kh, key));
      },
      py::arg("key_handle"), py::arg("key"));
  m.def(
      "get_record",
      [](std::int16_t dh, std::int32_t n) {
        std::string record;
        Check(keybox::GetRecord(dh, n, record));
        return py::bytes(record);
      },
      py::arg("data_handle"), py::arg("record_number"));
  m.def(
      "get_record_number",
      [](std::int16_t kh) {
        std::int32_t n = 0;
        Check(keybox::GetRecordNumber(kh, n));
        return n;
      },
      py::arg("key_handle"));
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
      py::arg("key_handle"), "(block, index, flag, depth, [(block, index, flag)] * 10)");

  // ---- A key file and its data file together.
  py::class_<Walk>(m, "_Walk")
      .def("__iter__", [](Walk& w) -> Walk& { return w; })
      .def("__next__", &Walk::Next);

  py::class_<Pair>(m, "Pair",
                   "Pair(key_file, data_file, key_handle=0, data_handle=0): both files opened\n"
                   "on entering a with block (or by open()), closed on leaving it. Iterating\n"
                   "yields (key, record) in key order; keys() and records() yield one of them.\n"
                   "Iterators share the handle's position: run one at a time.")
      .def(py::init<std::string, std::string, std::int16_t, std::int16_t>(), py::arg("key_file"),
           py::arg("data_file"), py::arg("key_handle") = 0, py::arg("data_handle") = 0)
      .def(
          "open",
          [](Pair& p) -> Pair& {
            p.Open();
            return p;
          },
          py::return_value_policy::reference)
      .def("close", &Pair::Close)
      .def(
          "__enter__",
          [](Pair& p) -> Pair& {
            p.Open();
            return p;
          },
          py::return_value_policy::reference)
      .def("__exit__",
           [](Pair& p, py::args) {
             p.Close();
             return false;
           })
      .def_property_readonly("key_handle", &Pair::keyHandle)
      .def_property_readonly("data_handle", &Pair::dataHandle)
      .def_property_readonly("key_length", [](const Pair& p) { return KeyLength(p.keyHandle()); })
      .def(
          "__len__",
          [](const Pair& p) {
            std::int16_t length = 0, number = 0;
            std::int32_t count = 0;
            Check(keybox::KeyFileInfo(p.keyHandle(), length, count, number));
            return count;
          },
          "The number of keys.")
      .def(
          "add",
          [](Pair& p, const py::bytes& k, const py::bytes& r) {
            std::string key = Bytes(k), record = Bytes(r);
            Check(keybox::AddRecord(p.keyHandle(), p.dataHandle(), key, record));
            return py::bytes(key);
          },
          py::arg("key"), py::arg("record"), "Adds the record under the key; returns the key.")
      .def(
          "get",
          [](Pair& p, const py::bytes& k) {
            std::string key = Bytes(k), record;
            Check(keybox::GetEqual(p.keyHandle(), p.dataHandle(), key, record));
            return py::bytes(record);
          },
          py::arg("key"), "The record of the key; KeyNotFound when there is none.")
      .def(
          "__getitem__",
          [](Pair& p, const py::bytes& k) {
            std::string key = Bytes(k), record;
            Check(keybox::GetEqual(p.keyHandle(), p.dataHandle(), key, record));
            return py::bytes(record);
          },
          py::arg("key"), "pair[key]: as get(); so dict(pair) copies the whole pair.")
      .def("__contains__",
           [](Pair& p, const py::bytes& k) {
             std::string key = Bytes(k), record;
             const std::int16_t s = keybox::GetEqual(p.keyHandle(), p.dataHandle(), key, record);
             if (s == keybox::kKeyNotFound || s == keybox::kEmptyFile) return false;
             Check(s);
             return true;
           })
      .def(
          "update",
          [](Pair& p, const py::bytes& k, const py::bytes& r) {
            std::string key = Bytes(k), old, record = Bytes(r);
            Check(keybox::GetEqual(p.keyHandle(), p.dataHandle(), key, old));
            Check(keybox::UpdateRecord(p.dataHandle(), record));
          },
          py::arg("key"), py::arg("record"), "Rewrites the record of the key.")
      .def(
          "delete",
          [](Pair& p, const py::bytes& k) {
            std::string key = Bytes(k);
            Check(keybox::DeleteRecord(p.keyHandle(), p.dataHandle(), key));
          },
          py::arg("key"), "Deletes the key and its record.")
      .def(
          "__iter__", [](const Pair& p) { return Walk(p, 0); }, py::keep_alive<0, 1>())
      .def(
          "items", [](const Pair& p) { return Walk(p, 0); }, py::keep_alive<0, 1>())
      .def(
          "keys", [](const Pair& p) { return Walk(p, 1); }, py::keep_alive<0, 1>())
      .def(
          "records", [](const Pair& p) { return Walk(p, 2); }, py::keep_alive<0, 1>());
}
