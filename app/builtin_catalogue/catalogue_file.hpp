// The maintainer's model catalogue file: a JSON file named by the environment variable
// TOVRINAX_MODEL_CATALOGUE that adds to what is compiled in. It can pin the SHA-256 digest of a
// download address (a release whose digests were published after this build, or a private
// mirror of the model hub), and add built-in models or replace a built-in model's row:
//
//   {"pins": {"https://huggingface.co/owner/repo/resolve/<revision>/file.gguf": "<64 hex digits>"},
//    "models": [{"id": "...", "gguf_file": "file.gguf", "url": "https://...", "size_mb": 3, ...}]}
//
// A missing variable means no additions. A file that cannot be read or parsed adds nothing and is
// reported once in the log; a pin that is not 64 hexadecimal digits is left out with a warning, so
// a typing error can never make a download pass unchecked.
#pragma once

#include "records/json.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tovrinax {

inline constexpr const char* model_catalogue_variable = "TOVRINAX_MODEL_CATALOGUE";

struct ModelCatalogueFile {
  // (full download address, lower-case digest), in file order.
  std::vector<std::pair<std::string, std::string>> pins;
  // The "models" array as written; the built-in catalogue reads its rows.
  Json models = Json::array();
};

// Read afresh when the file changed since the last call; cheap otherwise.
ModelCatalogueFile load_model_catalogue_file();

}  // namespace tovrinax
