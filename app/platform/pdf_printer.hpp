// Printing a local HTML page to a PDF file with the desktop's web view. Only the desktop session
// has one: headless, the program registers no printer.
#pragma once

#include "platform/loop_post.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tovrinax::platform {

struct PdfPrintLimits {
  std::chrono::milliseconds page_load{60'000};
  std::chrono::milliseconds settle{400};
  std::chrono::milliseconds print{300'000};
};

class PdfPrinter {
 public:
  static constexpr std::string_view state_name = "PdfPrinter";
  virtual ~PdfPrinter() = default;
  // Loads `page` in a hidden web view and prints it to `target` (A4 portrait, 0.6 inch margins).
  // Blocks until done. Answers false when the file was written, true when silent printing failed
  // and the page was shown with the print dialog instead; an error when the page did not load.
  virtual std::expected<bool, std::string> print(const std::filesystem::path& page, const std::filesystem::path& target,
                                                 const std::string& title) = 0;
};

// WebKitGTK of the desktop library on the window loop's thread (reached through `post`) while the
// caller's thread waits; nothing when the library cannot be loaded.
std::shared_ptr<PdfPrinter> make_desktop_pdf_printer(LoopPost post, PdfPrintLimits limits = {});

}  // namespace tovrinax::platform
