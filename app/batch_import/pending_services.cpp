#include "batch_import/pending_services.hpp"

#include "core/log.hpp"

namespace tovrinax::batch_import {

void remove_phone_inbox_file(const std::string& path, bool imported) {
  LOG_DEBUG("app_lib::batch_import", "Phone inbox is not available in this version; path={} imported={}", path,
            imported);
}

}  // namespace tovrinax::batch_import
