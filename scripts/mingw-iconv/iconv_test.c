/* Checks the stand-in natively before it is built for Windows: round trips
 * through both directions, and where each error leaves the input. */
#include "iconv.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#define CHECK(cond)                                        \
  do {                                                     \
    if (!(cond)) {                                         \
      fprintf(stderr, "iconv_test: failed: %s\n", #cond); \
      return 1;                                            \
    }                                                      \
  } while (0)

int main(void) {
  iconv_t to16 = iconv_open("UTF-16LE", "UTF-8");
  iconv_t to8 = iconv_open("utf-8", "UTF16LE");
  CHECK(to16 != (iconv_t)-1 && to8 != (iconv_t)-1);
  CHECK(iconv_open("ISO-8859-1", "UTF-8") == (iconv_t)-1 && errno == EINVAL);

  /* One, two, three and four bytes of UTF-8: 1 + 1 + 1 + 2 UTF-16 units. */
  const char text[] = "a\xc3\xa7\xe2\x82\xac\xf0\x9f\x98\x80z";
  char u16[64], back[64];
  char *in = (char*)text, *out = u16;
  size_t in_left = strlen(text), out_left = sizeof u16;
  CHECK(iconv(to16, &in, &in_left, &out, &out_left) == 0);
  const size_t n16 = (size_t)(out - u16);
  CHECK(n16 == 12 && memcmp(u16 + 6, "\x3d\xd8\x00\xde", 4) == 0);
  in = u16, in_left = n16, out = back, out_left = sizeof back;
  CHECK(iconv(to8, &in, &in_left, &out, &out_left) == 0);
  CHECK((size_t)(out - back) == strlen(text) && memcmp(back, text, strlen(text)) == 0);

  /* Too little room stops before the character that does not fit. */
  in = (char*)text, in_left = strlen(text), out = u16, out_left = 5;
  CHECK(iconv(to16, &in, &in_left, &out, &out_left) == (size_t)-1 && errno == E2BIG);
  CHECK(in == text + 3 && out_left == 1);

  /* An overlong form is invalid; a character cut at the end is incomplete. */
  const char overlong[] = "x\xc0\xaf";
  in = (char*)overlong, in_left = 3, out = u16, out_left = sizeof u16;
  CHECK(iconv(to16, &in, &in_left, &out, &out_left) == (size_t)-1 && errno == EILSEQ && in == overlong + 1);
  const char cut[] = "x\xe2\x82";
  in = (char*)cut, in_left = 3, out = u16, out_left = sizeof u16;
  CHECK(iconv(to16, &in, &in_left, &out, &out_left) == (size_t)-1 && errno == EINVAL && in == cut + 1);

  /* A lone low surrogate, and a high one cut at the end. */
  const char lone[] = {0x00, (char)0xDC};
  in = (char*)lone, in_left = 2, out = back, out_left = sizeof back;
  CHECK(iconv(to8, &in, &in_left, &out, &out_left) == (size_t)-1 && errno == EILSEQ);
  const char high[] = {0x3d, (char)0xd8};
  in = (char*)high, in_left = 2, out = back, out_left = sizeof back;
  CHECK(iconv(to8, &in, &in_left, &out, &out_left) == (size_t)-1 && errno == EINVAL);

  CHECK(iconv_close(to16) == 0 && iconv_close(to8) == 0);
  return 0;
}
