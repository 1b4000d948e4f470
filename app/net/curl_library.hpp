// libcurl, loaded at run time on the first request or address parse. Linked, it brought about twenty
// more shared libraries (TLS, Kerberos, LDAP, SSH) into every start, before the program could answer.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace tovrinax::net {

// The functions the HTTP client and the address parser call. The members drop the "curl_" prefix:
// some curl versions define the prefixed names as macros.
struct CurlFunctions {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_free) free;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
};

// Loads the library once per process and runs its global set-up (later calls answer the first
// outcome); the error names the library or function that could not be loaded.
std::expected<const CurlFunctions*, std::string> curl_functions();

// The loaded functions, for code that only runs once `curl_functions()` succeeded (a client exists).
inline const CurlFunctions& curl() { return **curl_functions(); }

}  // namespace tovrinax::net
