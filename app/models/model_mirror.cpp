/*
 * Builds one GET from the arguments and sends it, adding a range, a cancel token or an answer
 * limit only where the caller gave one.
 */
#include "models/model_mirror.hpp"

#include <string>

namespace tovrinax::models {

// The makers' download mirror is switched off: every request goes to the address given.
std::expected<net::NetResponse, net::NetError> download_with_mirror(const net::HttpClientPair& clients,
                                                                    std::string_view url, std::uint64_t resume_from,
                                                                    std::stop_token cancel,
                                                                    std::optional<std::chrono::milliseconds> answer_within) {
  auto request = net::prepare_get(clients, url);
  request.header("Accept-Encoding", "identity");
  // Byte offsets count from 0: with 5 bytes already on disk the header is "bytes=5-", which asks
  // for the sixth byte onwards.
  if (resume_from > 0) request.header("Range", "bytes=" + std::to_string(resume_from) + "-");
  // A default-made token can never fire, so it is not attached.
  if (cancel.stop_possible()) request.cancel_with(cancel);
  if (answer_within) request.answer_within(*answer_within);
  return net::send_http_request(std::move(request));
}

}  // namespace tovrinax::models
