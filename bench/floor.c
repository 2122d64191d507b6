/* The floor for one conversion: the least a converter must do that keeps the old output safe,
 * written as plainly as it can be, with the system's calls and nothing of stdio. It reads the
 * input, checks its signature, its kind letter and that its data section holds whole levels and
 * nothing else (one for a level file, several for a group file), writes the file of the other
 * kind (the header, each level's variable with its name suffix and level data, and the checksum
 * over what it wrote) into a new file beside the output, renames that over the output, and
 * prints the banner and the success message. It says nothing of a file it refuses: everything
 * the program does besides is what the program costs above the floor. Built as the program is:
 *
 *   cc -O3 -static floor.c -o floor && ./floor in.83p out.8xp
 */
#include <fcntl.h>
#include <stdio.h> /* rename: a system call, not a stream */
#include <string.h>
#include <unistd.h>

enum { header_size = 55, max_section = 0xFFFF, level_size = 1650 };

/* What the two kinds lay out differently, at distances from the start of a variable. */
struct kind {
  const char *signature_end;
  unsigned section, var_header, var_data, copy_at, program_at, program, level_at;
  const char *body_prefix;
};
static const struct kind ti83 = {"**", 1667, 11, 1652, 13, 15, 1650, 17, ""};
static const struct kind plus = {"F*", 1674, 13, 1657, 15, 17, 1655, 24, "NUROM"};

static unsigned char in[header_size + max_section + 2];
static unsigned char out[header_size + max_section + 2];

static unsigned u16(const unsigned char *p) { return p[0] | (unsigned)p[1] << 8; }
static void put16(unsigned char *p, unsigned v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
}

/* Whether a whole level of kind `k` starts at `v` and ends by `end`. */
static int is_level(const struct kind *k, const unsigned char *v, const unsigned char *end) {
  return end - v >= (long)k->section && u16(v) == k->var_header && u16(v + 2) == k->var_data &&
         (v[4] == 5 || v[4] == 6) && u16(v + k->copy_at) == k->var_data &&
         u16(v + k->program_at) == k->program;
}

/* The variable of level `v` (of the other kind) as kind `k` lays it out, at `o`. */
static void write_level(const struct kind *k, const unsigned char *v, unsigned level_at,
                        unsigned char *o) {
  put16(o, k->var_header);
  put16(o + 2, k->var_data);
  o[4] = 6;
  memcpy(o + 5, "NUROM", 5);
  memcpy(o + 10, v + 10, 3);
  o[13] = o[14] = 0; /* version and flag, where the kind has them */
  put16(o + k->copy_at, k->var_data);
  put16(o + k->program_at, k->program);
  memcpy(o + k->program_at + 2, k->body_prefix, strlen(k->body_prefix));
  memcpy(o + k->level_at, v + level_at, level_size);
}

/* The low 16 bits of the sum of the bytes. Not inlined: GCC does not vectorise the loop inside
 * main, which it takes to run once. */
__attribute__((noinline)) static unsigned checksum(const unsigned char *p, size_t n) {
  unsigned sum = 0;
  size_t i;
  for (i = 0; i < n; ++i) {
    sum += p[i];
  }
  return sum & 0xFFFF;
}

static int fail(const char *temporary) {
  if (temporary != NULL) {
    unlink(temporary);
  }
  return 1;
}

int main(int argc, char **argv) {
  static const char banner[] = "\nFrimlets level converter by Zelvorquin\n"
                               "======================================\n\n";
  static const char comment[] = "Frimlets level converted by Zelvorquin    ";
  static char temporary[4096];
  static char message[128];
  const struct kind *from, *to;
  const unsigned char *v, *end;
  size_t size = 0, n, levels = 0, length;
  ssize_t got;
  int fd;

  if (argc != 3 || strlen(argv[2]) + 5 > sizeof temporary) {
    return 1;
  }
  fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    return 1;
  }
  while (size < sizeof in && (got = read(fd, in + size, sizeof in - size)) > 0) {
    size += (size_t)got;
  }
  close(fd);
  if (size < header_size || memcmp(in, "**TI83", 6) != 0 || (in[6] != '*' && in[6] != 'F')) {
    return 1;
  }
  from = in[6] == '*' ? &ti83 : &plus;
  to = in[6] == '*' ? &plus : &ti83;
  end = in + header_size + u16(in + 53);
  if (end > in + size) {
    return 1;
  }
  for (v = in + header_size; v < end; v += from->section) {
    if (!is_level(from, v, end)) {
      return 1;
    }
    write_level(to, v, from->level_at, out + header_size + levels++ * to->section);
  }
  if (levels == 0) {
    return 1;
  }
  length = levels * to->section;
  memcpy(out, "**TI83", 6);
  memcpy(out + 6, to->signature_end, 2);
  memcpy(out + 8, "\x1a\x0a", 3);
  memcpy(out + 11, comment, 42);
  put16(out + 53, (unsigned)length);
  put16(out + header_size + length, checksum(out + header_size, length));
  n = header_size + length + 2;

  strcpy(temporary, argv[2]);
  strcat(temporary, ".tmp");
  fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) {
    return 1;
  }
  if (write(fd, out, n) != (ssize_t)n) {
    close(fd);
    return fail(temporary);
  }
  if (close(fd) != 0 || rename(temporary, argv[2]) != 0) {
    return fail(temporary);
  }

  memcpy(message, banner, sizeof banner - 1);
  n = sizeof banner - 1;
  if (levels == 1) {
    memcpy(message + n, "Level", 5);
    n += 5;
  } else {
    char digits[4];
    size_t d = 0;
    for (; levels != 0; levels /= 10) {
      digits[d++] = (char)('0' + levels % 10);
    }
    while (d != 0) {
      message[n++] = digits[--d];
    }
    memcpy(message + n, " levels", 7);
    n += 7;
  }
  memcpy(message + n, " successfully converted!\n", 25);
  n += 25;
  return write(1, message, n) == (ssize_t)n ? 0 : 1;
}
