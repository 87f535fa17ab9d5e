/* See iconv.h. Conversions: UTF-8 to UTF-16LE and UTF-16LE to UTF-8 (the
 * names as poppler-cpp spells them, any case, "UTF8"/"UTF16LE" too). Errors
 * follow POSIX: E2BIG leaves *in at the first character that did not fit,
 * EILSEQ at an invalid one (an overlong or surrogate UTF-8 form, a lone
 * surrogate in UTF-16), EINVAL at an incomplete one at the end of the
 * input. No byte-order mark is written or expected. */
#include "iconv.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

enum direction { kUtf8ToUtf16 = 1, kUtf16ToUtf8 = 2 };

/* The handle is one of these two addresses; nothing is allocated. */
static const int kHandles[3] = {0, kUtf8ToUtf16, kUtf16ToUtf8};

/* Compares a charset name with `want` (upper case, no dashes), ignoring case
 * and dashes: "utf-16le" and "UTF16LE" name the same thing. */
static int sameName(const char* name, const char* want) {
  for (;; ++name) {
    char c = *name;
    if (c == '-') continue;
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    if (c != *want) return 0;
    if (c == 0) return 1;
    ++want;
  }
}

static int isUtf8(const char* name) { return sameName(name, "UTF8"); }
static int isUtf16le(const char* name) { return sameName(name, "UTF16LE"); }

iconv_t iconv_open(const char* to_code, const char* from_code) {
  if (isUtf16le(to_code) && isUtf8(from_code)) return (iconv_t)&kHandles[kUtf8ToUtf16];
  if (isUtf8(to_code) && isUtf16le(from_code)) return (iconv_t)&kHandles[kUtf16ToUtf8];
  errno = EINVAL;
  return (iconv_t)-1;
}

int iconv_close(iconv_t cd) {
  (void)cd;
  return 0;
}

/* Decodes one UTF-8 character. Returns its length, 0 when incomplete, -1
 * when invalid. */
static int decodeUtf8(const unsigned char* s, size_t n, uint32_t* cp) {
  const unsigned char b = s[0];
  int len;
  uint32_t c, min;
  if (b < 0x80) { *cp = b; return 1; }
  if (b >= 0xC2 && b <= 0xDF) { len = 2; c = b & 0x1Fu; min = 0x80; }
  else if (b >= 0xE0 && b <= 0xEF) { len = 3; c = b & 0x0Fu; min = 0x800; }
  else if (b >= 0xF0 && b <= 0xF4) { len = 4; c = b & 0x07u; min = 0x10000; }
  else return -1;
  for (int i = 1; i < len; ++i) {
    if ((size_t)i >= n) return 0;
    if ((s[i] & 0xC0) != 0x80) return -1;
    c = (c << 6) | (s[i] & 0x3Fu);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
  *cp = c;
  return len;
}

static size_t utf8ToUtf16(char** in, size_t* in_left, char** out, size_t* out_left) {
  const unsigned char* s = (const unsigned char*)*in;
  unsigned char* d = (unsigned char*)*out;
  size_t n = *in_left, room = *out_left;
  int err = 0;
  while (n > 0) {
    uint32_t cp = 0;
    const int len = decodeUtf8(s, n, &cp);
    if (len <= 0) { err = len == 0 ? EINVAL : EILSEQ; break; }
    const size_t need = cp >= 0x10000 ? 4 : 2;
    if (room < need) { err = E2BIG; break; }
    if (cp >= 0x10000) {
      const uint32_t v = cp - 0x10000;
      const uint32_t hi = 0xD800 | (v >> 10), lo = 0xDC00 | (v & 0x3FF);
      d[0] = (unsigned char)hi; d[1] = (unsigned char)(hi >> 8);
      d[2] = (unsigned char)lo; d[3] = (unsigned char)(lo >> 8);
    } else {
      d[0] = (unsigned char)cp; d[1] = (unsigned char)(cp >> 8);
    }
    d += need; room -= need;
    s += len; n -= (size_t)len;
  }
  *in = (char*)s; *in_left = n;
  *out = (char*)d; *out_left = room;
  if (err != 0) { errno = err; return (size_t)-1; }
  return 0;
}

static size_t utf16ToUtf8(char** in, size_t* in_left, char** out, size_t* out_left) {
  const unsigned char* s = (const unsigned char*)*in;
  unsigned char* d = (unsigned char*)*out;
  size_t n = *in_left, room = *out_left;
  int err = 0;
  while (n > 0) {
    if (n < 2) { err = EINVAL; break; }
    uint32_t cp = (uint32_t)s[0] | ((uint32_t)s[1] << 8);
    size_t used = 2;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (n < 4) { err = EINVAL; break; }
      const uint32_t lo = (uint32_t)s[2] | ((uint32_t)s[3] << 8);
      if (lo < 0xDC00 || lo > 0xDFFF) { err = EILSEQ; break; }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      used = 4;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      err = EILSEQ;
      break;
    }
    const size_t need = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (room < need) { err = E2BIG; break; }
    switch (need) {
      case 1: d[0] = (unsigned char)cp; break;
      case 2: d[0] = (unsigned char)(0xC0 | (cp >> 6)); d[1] = (unsigned char)(0x80 | (cp & 0x3F)); break;
      case 3:
        d[0] = (unsigned char)(0xE0 | (cp >> 12));
        d[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
        d[2] = (unsigned char)(0x80 | (cp & 0x3F));
        break;
      default:
        d[0] = (unsigned char)(0xF0 | (cp >> 18));
        d[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
        d[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
        d[3] = (unsigned char)(0x80 | (cp & 0x3F));
    }
    d += need; room -= need;
    s += used; n -= used;
  }
  *in = (char*)s; *in_left = n;
  *out = (char*)d; *out_left = room;
  if (err != 0) { errno = err; return (size_t)-1; }
  return 0;
}

size_t iconv(iconv_t cd, char** in, size_t* in_left, char** out, size_t* out_left) {
  /* A null input asks to return to the initial state; neither direction
   * keeps any. */
  if (in == NULL || *in == NULL) return 0;
  if (cd == (iconv_t)&kHandles[kUtf8ToUtf16]) return utf8ToUtf16(in, in_left, out, out_left);
  if (cd == (iconv_t)&kHandles[kUtf16ToUtf8]) return utf16ToUtf8(in, in_left, out, out_left);
  errno = EBADF;
  return (size_t)-1;
}
