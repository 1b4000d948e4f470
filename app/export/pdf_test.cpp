// The print page printed to PDF by WebKitGTK, on a private Xvfb: the file is a PDF whose text holds
// the Chinese title; its first page is kept as a PNG in tests/e2e/artifacts/ to look at.
#include "export/build.hpp"
#include "export/test_documents.hpp"
#include "export/writers.hpp"
#include "platform/pdf_printer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace tovrinax::export_docs {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, not an error, so a missing PDF shows up as a
// failed check on its content.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs `work` on a thread of its own while this thread runs the GTK loop the printer posts to.
template <class Work>
auto with_gtk_loop(Work work) {
  // Built empty before the thread starts and assigned by it, so the result type of `work` must be
  // default-constructible and assignable.
  decltype(work()) outcome;
  std::thread worker([&] {
    outcome = work();
    // The quit is posted, not called here: it then runs on the loop's own thread, and if `work`
    // ends before gtk_main() starts, it waits in the queue until the loop picks it up.
    g_idle_add([](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  });
  gtk_main();
  // Joining first makes the worker's write to `outcome` complete before it is read.
  worker.join();
  return outcome;
}

platform::LoopPost gtk_post() {
  return [](std::function<void()> task) {
    // GLib's callback carries only a plain pointer, so the task moves to the heap; the destroy
    // notifier deletes it once the source is removed after its single run.
    auto* held = new std::function<void()>(std::move(task));
    // This priority ranks above g_idle_add's default, so tasks already queued run before the quit
    // posted by with_gtk_loop.
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
      (*static_cast<std::function<void()>*>(data))();
      return G_SOURCE_REMOVE;
    }, held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  };
}

TEST(PdfPrinting, writes_an_a4_pdf_with_the_chinese_title) {
  auto meeting = testing::zh_tw_meeting();
  ContentOptions pdf;
  pdf.transcript = false;
  pdf.credit_footer = true;
  ExportDoc document{meeting.title, build_meeting_blocks(meeting, pdf, false, 0)};
  // The process id keeps test runs going on at the same time out of each other's folder.
  fs::path folder = fs::temp_directory_path() / fmt::format("export-pdf-{}", getpid());
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::path page = folder / "page.html";
  { std::ofstream(page, std::ios::binary) << render_print_html(document); }
  fs::path target = folder / "meeting.pdf";

  auto printer = platform::make_desktop_pdf_printer(gtk_post());
  auto printed = with_gtk_loop([&] { return printer->print(page, target, document.title); });
  ASSERT_TRUE(printed.has_value()) << printed.error();
  EXPECT_FALSE(*printed) << "the print dialog was shown instead of a file";
  ASSERT_TRUE(read_file(target).starts_with("%PDF"));

  std::string command = fmt::format("pdftotext -enc UTF-8 '{0}/meeting.pdf' '{0}/meeting.txt'", folder.string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto text = read_file(folder / "meeting.txt");
  EXPECT_NE(text.find("季度規劃會議"), std::string::npos) << text;
  EXPECT_NE(text.find("寄出報價單"), std::string::npos) << text;

  // Without this variable the picture is skipped and the test can still pass.
  if (const char* source = std::getenv("TOVRINAX_SOURCE_DIR")) {
    fs::path artifacts = fs::path(source) / "tests" / "e2e" / "artifacts";
    fs::create_directories(artifacts);
    // With -singlefile no page number is appended, so the result is export-meeting-pdf.png; at 60
    // dpi an A4 page is about 496 by 702 pixels.
    command = fmt::format("pdftoppm -png -r 60 -f 1 -l 1 -singlefile '{}/meeting.pdf' '{}/export-meeting-pdf'", folder.string(),
                          artifacts.string());
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  fs::remove_all(folder);
}

TEST(PdfPrinting, a_page_that_never_loads_fails_after_the_limit) {
  fs::path folder = fs::temp_directory_path() / fmt::format("export-pdf-slow-{}", getpid());
  fs::create_directories(folder);
  fs::path fifo = folder / "never.html";
  // Reading a named pipe that nobody writes to never ends.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto printer = platform::make_desktop_pdf_printer(gtk_post(), {.page_load = std::chrono::milliseconds(1500)});
  auto printed = with_gtk_loop([&] { return printer->print(fifo, folder / "x.pdf", "t"); });
  // Must stop the test on a value, since error() may only be read when there is none.
  ASSERT_FALSE(printed.has_value());
  EXPECT_EQ(printed.error(), "列印頁面載入逾時");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tovrinax::export_docs

int main(int argc, char** argv) {
  // Runs before any test because the loop and the printer need GTK ready; it ends the program if
  // no display can be opened.
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
