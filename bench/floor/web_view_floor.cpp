// The floor the desktop program is measured against: one GTK window with a
// bare WebKitGTK web view showing a static page, nothing else. Usage:
//   web_view_floor [page-file]   (none: a built-in page)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Web view floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  // Driven by WebKitWebDriver like the desktop program.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (argc > 1) {
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    webkit_web_view_load_uri(view, uri != nullptr ? uri : "about:blank");
    g_free(uri);
  } else {
    const std::string page = "<!doctype html><title>Floor</title><body><h1>Static page</h1><p>Nothing moves.</p>";
    webkit_web_view_load_html(view, page.c_str(), nullptr);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
