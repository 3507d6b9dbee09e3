// Placeholders until the API layer lands; each answers "not implemented".
#include <keybox/keybox.h>

namespace keybox {

// The parameters are unnamed because nothing reads them, and no file is created. A real definition
// with this signature has to replace the stub, since linking both would define the function twice.
std::int16_t CreateKeyFile(const std::string&, std::int16_t) {
  return kFunctionNotImplemented;
}
std::int16_t CreateDataFile(const std::string&, std::int16_t) {
  return kFunctionNotImplemented;
}
// No handle is opened, so a caller that compares the status with kOk stops here.
std::int16_t OpenKeyFile(const std::string&, std::int16_t) {
  return kFunctionNotImplemented;
}
std::int16_t OpenDataFile(const std::string&, std::int16_t) {
  return kFunctionNotImplemented;
}
std::int16_t ResetKeyFile(std::int16_t) {
  return kFunctionNotImplemented;
}
// ApiTest::TearDown calls this and CloseDataFile for handles 0 to 9 and ignores the results, so
// this status does not disturb it.
std::int16_t CloseKeyFile(std::int16_t) {
  return kFunctionNotImplemented;
}
std::int16_t CloseDataFile(std::int16_t) {
  return kFunctionNotImplemented;
}
std::int16_t FlushKeyFile(std::int16_t, std::int16_t) {
  return kFunctionNotImplemented;
}
std::int16_t FlushDataFile(std::int16_t, std::int16_t) {
  return kFunctionNotImplemented;
}
// The reference arguments keep what the caller put in them; they carry no answer unless the status
// is kOk.
std::int16_t KeyFileInfo(std::int16_t, std::int16_t&, std::int32_t&, std::int16_t&) {
  return kFunctionNotImplemented;
}
std::int16_t DataFileInfo(std::int16_t, std::int16_t&, std::int32_t&, std::int16_t&) {
  return kFunctionNotImplemented;
}
std::int16_t AddRecord(std::int16_t, std::int16_t, std::string&, std::string&) {
  return kFunctionNotImplemented;
}
std::int16_t PutKey(std::int16_t, std::int16_t, std::string&) {
  return kFunctionNotImplemented;
}
std::int16_t GetEqual(std::int16_t, std::int16_t, std::string&, std::string&) {
  return kFunctionNotImplemented;
}
// A scan that starts here and continues with GetNext while the status is kOk makes no pass, and
// key and record stay unchanged.
std::int16_t GetFirst(std::int16_t, std::int16_t, std::string&, std::string&) {
  return kFunctionNotImplemented;
}
std::int16_t GetLast(std::int16_t, std::int16_t, std::string&, std::string&) {
  return kFunctionNotImplemented;
}
std::int16_t GetNext(std::int16_t, std::int16_t, std::string&, std::string&) {
  return kFunctionNotImplemented;
}
std::int16_t GetPrev(std::int16_t, std::int16_t, std::string&, std::string&) {
  return kFunctionNotImplemented;
}
std::int16_t UpdateRecord(std::int16_t, std::string&) {
  return kFunctionNotImplemented;
}
std::int16_t DeleteRecord(std::int16_t, std::int16_t, std::string&) {
  return kFunctionNotImplemented;
}
std::int16_t DeleteKey(std::int16_t, std::string&) {
  return kFunctionNotImplemented;
}
std::int16_t GetRecord(std::int16_t, std::int32_t, std::string&) {
  return kFunctionNotImplemented;
}
std::int16_t GetRecordNumber(std::int16_t, std::int32_t&) {
  return kFunctionNotImplemented;
}
// Neither the four integers nor the ten rows of three are written.
std::int16_t GetKeyPath(std::int16_t, std::int16_t&, std::int16_t&, std::int16_t&, std::int16_t&,
                        std::array<std::array<std::int16_t, 3>, 10>&) {
  return kFunctionNotImplemented;
}

}  // namespace keybox
