#include "kbsync/http_handles.h"

#include <curl/curl.h>

namespace kbsync {

void CurlEasyDeleter::operator()(void* h) const { curl_easy_cleanup(h); }
void CurlMultiDeleter::operator()(void* h) const { curl_multi_cleanup(h); }
void CurlShareDeleter::operator()(void* h) const { curl_share_cleanup(h); }
void CurlSlistDeleter::operator()(curl_slist* h) const { curl_slist_free_all(h); }
void CurlUrlDeleter::operator()(Curl_URL* h) const { curl_url_cleanup(h); }
void CurlFreeDeleter::operator()(char* p) const { curl_free(p); }

}  // namespace kbsync
