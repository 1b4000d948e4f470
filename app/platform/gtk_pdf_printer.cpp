#include "platform/gtk_pieces.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <future>
#include <memory>

namespace tovrinax::platform {

namespace fs = std::filesystem;

namespace {

constexpr double margin_mm = 0.6 * 25.4;

// One print, owned by the loop's thread from start to end.
struct PrintJob {
  std::promise<std::expected<bool, std::string>> promise;
  bool answered = false;
  bool loaded = false;
  GtkWidget* window = nullptr;  // the hidden window holding the web view
  WebKitWebView* view = nullptr;
  std::string target_uri;
  std::string title;
  PdfPrintLimits limits;
  guint load_timer = 0;
  guint print_timer = 0;

  void answer(std::expected<bool, std::string> outcome) {
    if (answered) return;
    answered = true;
    promise.set_value(std::move(outcome));
  }
};
using JobShare = std::shared_ptr<PrintJob>;

JobShare* share(const JobShare& job) { return new JobShare(job); }
void drop_share(gpointer data) { delete static_cast<JobShare*>(data); }
void drop_share_closure(gpointer data, GClosure*) { drop_share(data); }

void close_window(PrintJob& job) {
  if (job.window) gtk_widget_destroy(job.window);
  job.window = nullptr;
  job.view = nullptr;
}

// Silent printing failed: the page goes into a visible window with the print dialog over it; the
// window stays for the user to print or close.
void show_print_dialog(PrintJob& job) {
  if (job.print_timer) g_source_remove(job.print_timer);
  job.print_timer = 0;
  if (job.view && job.window) {
    g_object_ref(job.view);
    gtk_container_remove(GTK_CONTAINER(job.window), GTK_WIDGET(job.view));
    gtk_widget_destroy(job.window);
    job.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(job.window), job.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(job.window), 900, 1000);
    gtk_container_add(GTK_CONTAINER(job.window), GTK_WIDGET(job.view));
    g_object_unref(job.view);
    gtk_widget_show_all(job.window);
    gtk_window_present(GTK_WINDOW(job.window));
    webkit_web_view_evaluate_javascript(job.view, "window.print()", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // The window now belongs to the user.
  job.window = nullptr;
  job.view = nullptr;
  job.answer(true);
}

void on_print_finished(WebKitPrintOperation*, gpointer data) {
  auto& job = **static_cast<JobShare*>(data);
  if (job.answered) return;
  if (job.print_timer) g_source_remove(job.print_timer);
  job.print_timer = 0;
  close_window(job);
  job.answer(false);
}

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  auto& job = **static_cast<JobShare*>(data);
  g_warning("export: silent PDF failed (%s); showing the print dialog", error ? error->message : "PrintToPdf 回報失敗");
  if (!job.answered) show_print_dialog(job);
}

gboolean on_print_timeout(gpointer data) {
  auto& job = **static_cast<JobShare*>(data);
  job.print_timer = 0;
  if (!job.answered) show_print_dialog(job);
  return G_SOURCE_REMOVE;
}

gboolean start_print(gpointer data) {
  auto& held = *static_cast<JobShare*>(data);
  auto& job = *held;
  if (job.answered || !job.view) return G_SOURCE_REMOVE;
  WebKitPrintOperation* operation = webkit_print_operation_new(job.view);
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, job.target_uri.c_str());
  gtk_print_settings_set_orientation(settings, GTK_PAGE_ORIENTATION_PORTRAIT);
  GtkPageSetup* page = gtk_page_setup_new();
  GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  gtk_page_setup_set_paper_size(page, a4);
  gtk_page_setup_set_orientation(page, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(page, margin_mm, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(page, margin_mm, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(page, margin_mm, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(page, margin_mm, GTK_UNIT_MM);
  webkit_print_operation_set_print_settings(operation, settings);
  webkit_print_operation_set_page_setup(operation, page);
  g_signal_connect_data(operation, "finished", G_CALLBACK(on_print_finished), share(held), drop_share_closure, GConnectFlags(0));
  g_signal_connect_data(operation, "failed", G_CALLBACK(on_print_failed), share(held), drop_share_closure, GConnectFlags(0));
  job.print_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(job.limits.print.count()), on_print_timeout,
                                       share(held), drop_share);
  webkit_print_operation_print(operation);
  g_object_unref(operation);
  g_object_unref(settings);
  g_object_unref(page);
  gtk_paper_size_free(a4);
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& held = *static_cast<JobShare*>(data);
  auto& job = *held;
  if (event != WEBKIT_LOAD_FINISHED || job.loaded || job.answered) return;
  job.loaded = true;
  if (job.load_timer) g_source_remove(job.load_timer);
  job.load_timer = 0;
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(job.limits.settle.count()), start_print, share(held), drop_share);
}

gboolean on_load_timeout(gpointer data) {
  auto& job = **static_cast<JobShare*>(data);
  job.load_timer = 0;
  if (!job.loaded && !job.answered) {
    close_window(job);
    job.answer(std::unexpected(std::string("列印頁面載入逾時")));
  }
  return G_SOURCE_REMOVE;
}

void begin(const JobShare& job, const std::string& page_uri) {
  job->window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(job->window), 900, 1000);
  job->view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitSettings* settings = webkit_web_view_get_settings(job->view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(job->window), GTK_WIDGET(job->view));
  g_signal_connect_data(job->view, "load-changed", G_CALLBACK(on_load_changed), share(job), drop_share_closure,
                        GConnectFlags(0));
  gtk_widget_show_all(job->window);
  job->load_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(job->limits.page_load.count()),
                                       on_load_timeout, share(job), drop_share);
  webkit_web_view_load_uri(job->view, page_uri.c_str());
}

std::string file_uri(const fs::path& path, std::string& error) {
  GError* failure = nullptr;
  gchar* uri = g_filename_to_uri(fs::absolute(path).c_str(), nullptr, &failure);
  if (!uri) {
    error = failure ? failure->message : "";
    if (failure) g_error_free(failure);
    return {};
  }
  std::string out(uri);
  g_free(uri);
  return out;
}

class GtkPdfPrinter : public PdfPrinter {
 public:
  GtkPdfPrinter(LoopPost post, PdfPrintLimits limits) : post_(std::move(post)), limits_(limits) {}

  std::expected<bool, std::string> print(const fs::path& page, const fs::path& target,
                                         const std::string& title) override {
    std::string error;
    std::string page_uri = file_uri(page, error);
    std::string target_uri = file_uri(target, error);
    if (page_uri.empty() || target_uri.empty()) return std::unexpected(std::string("列印頁面路徑無效"));
    auto job = std::make_shared<PrintJob>();
    job->target_uri = target_uri;
    job->title = title;
    job->limits = limits_;
    auto answer = job->promise.get_future();
    post_([job, page_uri] { begin(job, page_uri); });
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return std::unexpected(std::string("列印頁面載入逾時"));
    }
  }

 private:
  LoopPost post_;
  PdfPrintLimits limits_;
};

}  // namespace

std::shared_ptr<PdfPrinter> gtk::make_pdf_printer(LoopPost post, PdfPrintLimits limits) {
  return std::make_shared<GtkPdfPrinter>(std::move(post), limits);
}

}  // namespace tovrinax::platform
