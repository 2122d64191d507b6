/* The floor for one conversion: the least a converter of a TI-83 level must do, written as
 * plainly as it can be. It reads the input in one block, checks its signature and kind letter,
 * writes the TI-83 Plus file (the header, the variable header with the input's name suffix,
 * "NUROM" and the level data, and the checksum over what it wrote) into a temporary file beside
 * the output, and renames that over the output. It checks nothing else and prints one line:
 * everything the program does besides is what the program costs above the floor.
 *
 *   cc -O2 -static floor.c -o floor && ./floor in.83p out.8xp
 */
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  static unsigned char in[4096];
  static unsigned char out[1731];
  static const unsigned char head[] = "**TI83F*\x1a\x0a";
  const char comment[] = "Frimlets level converted by Zelvorquin    ";
  char temporary[4096];
  FILE *file;
  size_t size, n = 0, i;
  unsigned sum = 0;

  if (argc != 3 || strlen(argv[2]) + 5 > sizeof temporary) {
    return 1;
  }
  file = fopen(argv[1], "rb");
  if (file == NULL) {
    return 1;
  }
  size = fread(in, 1, sizeof in, file);
  fclose(file);
  if (size < 1722 || memcmp(in, "**TI83**", 8) != 0) {
    return 1;
  }
  memcpy(out, head, 11); /* signature, tail (its last byte is 0) */
  n = 11;
  memcpy(out + n, comment, 42);
  n += 42;
  out[n++] = 0x8A; /* data-section length 1674 */
  out[n++] = 0x06;
  out[n++] = 0x0D; /* variable header length 13 */
  out[n++] = 0x00;
  out[n++] = 0x79; /* variable data length 1657 */
  out[n++] = 0x06;
  out[n++] = 0x06; /* protected program */
  memcpy(out + n, "NUROM", 5);
  n += 5;
  memcpy(out + n, in + 65, 3); /* the name suffix */
  n += 3;
  out[n++] = 0x00; /* version, flag */
  out[n++] = 0x00;
  out[n++] = 0x79; /* variable data length again */
  out[n++] = 0x06;
  out[n++] = 0x77; /* program length 1655 */
  out[n++] = 0x06;
  memcpy(out + n, "NUROM", 5);
  n += 5;
  memcpy(out + n, in + 72, 1650); /* the level data */
  n += 1650;
  for (i = 55; i < n; ++i) {
    sum += out[i];
  }
  out[n++] = (unsigned char)(sum & 0xFF);
  out[n++] = (unsigned char)((sum >> 8) & 0xFF);

  strcpy(temporary, argv[2]);
  strcat(temporary, ".tmp");
  file = fopen(temporary, "wb");
  if (file == NULL) {
    return 1;
  }
  if (fwrite(out, 1, n, file) != n || fclose(file) != 0 || rename(temporary, argv[2]) != 0) {
    remove(temporary);
    return 1;
  }
  fputs("Level successfully converted!\n", stdout);
  return 0;
}
