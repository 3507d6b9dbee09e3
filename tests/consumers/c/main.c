// SPDX-License-Identifier: MIT
/* Counts the keys the example program left in people.ind. */
#include <keybox/keybox_c.h>
#include <stdio.h>
#include <string.h>

long people_count(const char* key_file);

int main(void) {
  long count = people_count("people.ind");
  if (strcmp(keybox_version(), KEYBOX_VERSION_STRING) != 0) return 1;
  printf("people: %ld\n", count);
  return count == 2 ? 0 : 1;
}
