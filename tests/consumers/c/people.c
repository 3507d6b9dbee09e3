// SPDX-License-Identifier: MIT
/* A C library of the consumer over keybox: the number of keys of a file. */
#include <keybox/keybox_c.h>

long people_count(const char* key_file) {
  int16_t length = 0, number = 0;
  int32_t count = -1;
  if (keybox_open_key_file(key_file, 9) != KEYBOX_OK) return -1;
  if (keybox_key_file_info(9, &length, &count, &number) != KEYBOX_OK) count = -1;
  keybox_close_key_file(9);
  return count;
}
