// SPDX-License-Identifier: MIT
/* A complete C program on KEYBOX: create a pair, add, look up, walk, close.
 * cc -std=c99 -Wall -Werror example.c $(pkg-config --cflags --libs keybox) */
#include <keybox/keybox_c.h>
#include <stdio.h>
#include <string.h>

/* The buffers in main have exactly these sizes, the smallest capacities the C calls accept for
   files created with these lengths. */
#define KEY_LENGTH 12
#define RECORD_LENGTH 40

/* Returns 1 for success, so main can chain calls with || and stop at the first failure. */
static int check(const char* what, int16_t status) {
  if (status != KEYBOX_OK) fprintf(stderr, "%s: %d %s\n", what, status, keybox_status_text(status));
  return status == KEYBOX_OK;
}

/* Puts the characters of `text` (not its terminating NUL) into a buffer. */
static void put(char* buf, size_t* len, const char* text) {
  *len = strlen(text);
  memcpy(buf, text, *len);
}

int main(void) {
  char key[KEY_LENGTH], record[RECORD_LENGTH];
  size_t key_len, record_len;
  int16_t status;
  int walked = 0;

  remove("people.dat");
  remove("people.ind");
  if (!check("create", keybox_create_data_file("people.dat", RECORD_LENGTH)) ||
      !check("create", keybox_create_key_file("people.ind", KEY_LENGTH)) ||
      !check("open", keybox_open_data_file("people.dat", 0)) ||
      !check("open", keybox_open_key_file("people.ind", 0)))
    return 1;

  /* The buffers receive the key and record blank-padded to the file's lengths. */
  put(key, &key_len, "SMITH");
  put(record, &record_len, "John Smith, 1 High Street");
  if (!check("add", keybox_add_record(0, 0, key, &key_len, sizeof key, record, &record_len,
                                      sizeof record)))
    return 1;
  put(key, &key_len, "JONES");
  put(record, &record_len, "Ann Jones, 2 Low Street");
  if (!check("add", keybox_add_record(0, 0, key, &key_len, sizeof key, record, &record_len,
                                      sizeof record)))
    return 1;

  put(key, &key_len, "SMITH");
  if (!check("look up",
             keybox_get_equal(0, 0, key, &key_len, sizeof key, record, &record_len, sizeof record)))
    return 1;
  printf("found %.*s\n", (int)record_len, record);

  /* Walk every key in byte order. */
  key_len = record_len = 0;
  for (status =
           keybox_get_first(0, 0, key, &key_len, sizeof key, record, &record_len, sizeof record);
       status == KEYBOX_OK; status = keybox_get_next(0, 0, key, &key_len, sizeof key, record,
                                                     &record_len, sizeof record)) {
    printf("%.*s -> %.*s\n", (int)key_len, key, (int)record_len, record);
    ++walked;
  }
  if (status != KEYBOX_END_OF_FILE || walked != 2) return 1;

  return check("close", keybox_close_key_file(0)) && check("close", keybox_close_data_file(0)) ? 0
                                                                                               : 1;
}
