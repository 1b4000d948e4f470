// The options of a batch import (argument "options" of batch_import_start); all optional.
#pragma once

#include "records/record.hpp"

namespace tovrinax {

struct BatchOptions {
  std::optional<std::string> project_id;  // receives the imported meetings
  std::optional<std::string> language;    // absent: detected
  std::optional<std::string> model;
  std::optional<std::string> provider;
  std::optional<std::string> template_id;
  std::optional<std::string> summary_language;
  std::optional<bool> summarize;  // write a summary after transcription
};

constexpr auto record_layout(std::type_identity<BatchOptions>) {
  using B = BatchOptions;
  return record<B>("BatchOptions", field<&B::project_id>("projectId").defaulted(),
                   field<&B::language>("language").defaulted(), field<&B::model>("model").defaulted(),
                   field<&B::provider>("provider").defaulted(), field<&B::template_id>("templateId").defaulted(),
                   field<&B::summary_language>("summaryLanguage").defaulted(),
                   field<&B::summarize>("summarize").defaulted());
}

}  // namespace tovrinax
