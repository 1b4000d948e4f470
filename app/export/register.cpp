#include "export/register.hpp"

#include "core/app.hpp"
#include "export/commands.hpp"
#include "platform/pdf_printer.hpp"
#include "platform/windows.hpp"

#include <memory>

namespace tovrinax {

void register_export(App& app) {
  export_docs::register_export_commands(app.commands());
  // Headless there is no web view to print with; a PDF export then says it needs the desktop.
  if (!app.windows().headless()) {
    auto post = [&windows = app.windows()](std::function<void()> task) { windows.post(std::move(task)); };
    if (auto printer = platform::make_desktop_pdf_printer(post)) app.state().manage<platform::PdfPrinter>(printer);
  }
}

}  // namespace tovrinax
