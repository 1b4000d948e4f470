/*
 * Opens libcurl at run time, looks up the functions the program calls and keeps them in one table
 * for the life of the process. The steps depend on each other: open the library, resolve the
 * names, and run curl's global set-up only when none is missing. `curl_functions` does this on its
 * first call and hands the same outcome, good or bad, to later callers.
 */
#include "net/curl_library.hpp"

#include "core/log.hpp"
#include "platform/shared_library.hpp"

#include <fmt/format.h>

namespace tovrinax::net {
namespace {

constexpr std::string_view curl_log_target = "app_lib::net::http";

std::expected<CurlFunctions, std::string> load_curl() {
  // The handle stays open for the life of the process: clients made from it live anywhere.
  auto handle = platform::open_shared_library("libcurl.so.4");
  if (!handle) return std::unexpected(fmt::format("libcurl.so.4 could not be loaded: {}", handle.error()));
  // The braces set the pointers to null until they are resolved.
  CurlFunctions f{};
  std::string error;
// `#name` turns the symbol into the text that is looked up, while `f.member` supplies the pointer
// to fill, whose type comes from curl's own header.
#define TOVRINAX_RESOLVE(member, name) platform::resolve_function(*handle, "libcurl", #name, f.member, error)
  TOVRINAX_RESOLVE(global_init, curl_global_init);
  TOVRINAX_RESOLVE(free, curl_free);
  TOVRINAX_RESOLVE(easy_init, curl_easy_init);
  TOVRINAX_RESOLVE(easy_cleanup, curl_easy_cleanup);
  TOVRINAX_RESOLVE(easy_setopt, curl_easy_setopt);
  TOVRINAX_RESOLVE(easy_getinfo, curl_easy_getinfo);
  TOVRINAX_RESOLVE(easy_strerror, curl_easy_strerror);
  TOVRINAX_RESOLVE(multi_init, curl_multi_init);
  TOVRINAX_RESOLVE(multi_cleanup, curl_multi_cleanup);
  TOVRINAX_RESOLVE(multi_add_handle, curl_multi_add_handle);
  TOVRINAX_RESOLVE(multi_remove_handle, curl_multi_remove_handle);
  TOVRINAX_RESOLVE(multi_perform, curl_multi_perform);
  TOVRINAX_RESOLVE(multi_poll, curl_multi_poll);
  TOVRINAX_RESOLVE(multi_wakeup, curl_multi_wakeup);
  TOVRINAX_RESOLVE(multi_info_read, curl_multi_info_read);
  TOVRINAX_RESOLVE(multi_strerror, curl_multi_strerror);
  TOVRINAX_RESOLVE(slist_append, curl_slist_append);
  TOVRINAX_RESOLVE(slist_free_all, curl_slist_free_all);
  TOVRINAX_RESOLVE(url, curl_url);
  TOVRINAX_RESOLVE(url_cleanup, curl_url_cleanup);
  TOVRINAX_RESOLVE(url_get, curl_url_get);
  TOVRINAX_RESOLVE(url_set, curl_url_set);
#undef TOVRINAX_RESOLVE
  // The lookups share one error text, tested here once; the table must not be called before this
  // test has passed.
  if (!error.empty()) return std::unexpected(error);
  if (auto code = f.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
    return std::unexpected(fmt::format("libcurl could not be set up: {}", f.easy_strerror(code)));
  return f;
}

}  // namespace

std::expected<const CurlFunctions*, std::string> curl_functions() {
  // A function-local static: the first caller loads, every other waits for it, once per process.
  static const std::expected<CurlFunctions, std::string> loaded = [] {
    // A failure is kept as well: the load is not tried again before the program is restarted, and
    // the log line below is written once.
    auto outcome = load_curl();
    if (!outcome) LOG_ERROR(curl_log_target, "HTTP is unavailable: {}", outcome.error());
    return outcome;
  }();
  if (!loaded) return std::unexpected(loaded.error());
  // Points into the static object, so the address stays valid for clients kept anywhere in the
  // program.
  return &*loaded;
}

}  // namespace tovrinax::net
