// SPDX-License-Identifier: MIT
// Whole-record reads and writes and the free record chain.
#include <keybox/status.h>

#include <cstring>

#include "engine_state.h"
#include "node.h"

namespace keybox::internal {
std::int16_t ReadCurrentRecord(Engine& e) {
  e.d.currentRecord = RecordAt(e.node, e.keyLength, e.k.posIndex);
  const std::uint16_t length = e.d.recordLength;
  // A record that cannot be read leaves the key file as it was: the
  // position stays on its key, so the next step moves past it.
  if (const std::int16_t s = e.io.readRecordBytes(e.io.context, length, e.d.currentRecord, 0,
                                                  length, e.params.transferBuffer);
      s != kOk) {
    return s;
  }
  std::memcpy(e.params.data, e.params.transferBuffer, length);
  return kOk;
}

std::int16_t WriteWholeRecord(Engine& e) {
  const std::uint16_t length = e.d.recordLength;
  std::memcpy(e.params.transferBuffer, e.params.data, length);
  if (const std::int16_t s = e.io.writeRecordBytes(e.io.context, length, e.d.currentRecord, 0,
                                                   length, e.params.transferBuffer);
      s != kOk) {
    return Fail(e, s);
  }
  return kOk;
}

std::int16_t AllocRecord(Engine& e) {
  if (e.d.recordLength < kRecordLinkSize) return Fail(e, kDataPointerInvalid);
  const std::uint32_t head = e.d.freeRecordHead;
  if (head != 0) {
    // A head at or past nextRecord, or one linked to itself, can only come
    // from a damaged chain; using it would write outside the live records
    // or hand one record out twice.
    if (head >= e.d.nextRecord) return Fail(e, kDataPointerInvalid);
    if (const std::int16_t s = e.io.readRecordBytes(e.io.context, kRecordLinkSize, head, 0,
                                                    e.d.recordLength, e.params.transferBuffer);
        s != kOk) {
      return Fail(e, s);
    }
    const std::uint32_t link = Get24(e.params.transferBuffer);
    if (link >= e.d.nextRecord || link == head) return Fail(e, kDataPointerInvalid);
    e.d.currentRecord = head;
    e.d.freeRecordHead = link;
    return kOk;
  }
  if (e.d.nextRecord == 0) return Fail(e, kDataPointerInvalid);  // record numbers start at 1
  // The data file holds as many records as 24-bit numbers can name.
  if (e.d.nextRecord >= kMaxNextRecord) return Fail(e, kDiskFull);
  e.d.currentRecord = e.d.nextRecord;
  e.d.nextRecord = (e.d.nextRecord + 1) & k24BitMask;
  return kOk;
}

std::int16_t FreeRecord(Engine& e) {
  if (e.d.recordLength < kRecordLinkSize) return Fail(e, kDataPointerInvalid);
  Put24(e.params.transferBuffer, e.d.freeRecordHead);
  if (const std::int16_t s = e.io.writeRecordBytes(e.io.context, kRecordLinkSize, e.d.currentRecord,
                                                   0, e.d.recordLength, e.params.transferBuffer);
      s != kOk) {
    return Fail(e, s);
  }
  e.d.recordCount = (e.d.recordCount - 1) & k24BitMask;
  e.d.freeRecordHead = e.d.currentRecord;
  return kOk;
}

}  // namespace keybox::internal
