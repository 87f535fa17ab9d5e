/* The part of iconv that poppler-cpp uses, for the Windows build: mingw-w64
 * has no iconv, and the one conversion the PDF library asks for (its UTF-16
 * strings to and from UTF-8) needs no tables. Any other pair fails to open
 * with EINVAL, as an unknown charset does with a full iconv. */
#ifndef TKB_MINGW_ICONV_H
#define TKB_MINGW_ICONV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* iconv_t;

iconv_t iconv_open(const char* to_code, const char* from_code);
size_t iconv(iconv_t cd, char** in, size_t* in_left, char** out, size_t* out_left);
int iconv_close(iconv_t cd);

#ifdef __cplusplus
}
#endif

#endif
