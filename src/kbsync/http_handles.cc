#include "kbsync/http_handles.h"

#include <curl/curl.h>

namespace kbsync {

void CurlUrlDeleter::operator()(Curl_URL* h) const { curl_url_cleanup(h); }
void CurlFreeDeleter::operator()(char* p) const { curl_free(p); }

}  // namespace kbsync
