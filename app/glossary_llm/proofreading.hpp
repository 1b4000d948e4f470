// The language model's proofreading step of the glossary pass: the transcript in windows of lines,
// each window asked once for fixes of misspelt proper nouns, every fix checked against the line
// before it is applied through the glossary's correction road ("llm" rows). A fix changes at most
// 20 characters into at most 20; whole lines are never rewritten.
#pragma once

#include "assistant/llm.hpp"
#include "glossary/pass.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::glossary {

// Lines start..end-1 may be fixed; context_start..start-1 are shown for context only.
struct ProofreadWindow {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t context_start = 0;
  std::size_t context_end = 0;
  bool operator==(const ProofreadWindow&) const = default;
};

struct ProofreadFix {
  std::string transcript_id;
  std::string original;
  std::string corrected;
  bool operator==(const ProofreadFix&) const = default;
};

// Windows of lines that begin less than 180 s after the window's first line and hold at most 3000
// characters together (a longer first line forms a window alone), with the two lines before as context.
std::vector<ProofreadWindow> split_proofread_windows(const std::vector<GlossaryLine>& lines);
// The glossary and the window's lines under headings in Chinese, or in English.
std::string build_proofread_prompt(std::string_view glossary_lines, const std::vector<GlossaryLine>& lines,
                                   const ProofreadWindow& window, bool chinese);
// The usable fixes of a reply for the window's starred lines (at most the first 40 elements looked at).
std::vector<ProofreadFix> parse_proofread_fixes(std::string_view reply, const std::vector<GlossaryLine>& lines,
                                                const ProofreadWindow& window, const ExceptionSet& exceptions);
// Each fix replaces the first occurrence of its original in the text as the fixes before left it;
// a fix whose original is not there is skipped.
std::pair<std::string, std::vector<ProofreadFix>> apply_proofread_fixes(std::string text,
                                                                        const std::vector<ProofreadFix>& fixes);

// The step itself, through the assistant-model road (task "glossary"). The prompts are in the
// transcript's language, else in the App's output language. Blocking.
std::expected<ProofreadOutcome, std::string> run_llm_proofreading(database::ConnectionPool& pool,
                                                                  const ProofreadRequest& request,
                                                                  const meeting_search::LlmServices& services,
                                                                  std::string_view output_language);

}  // namespace tovrinax::glossary
