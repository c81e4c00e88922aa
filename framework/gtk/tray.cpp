#include "tray.hpp"

#include <unistd.h>

#include <cstdio>

#include "private_folder.hpp"

namespace orvane::fw::detail::gtk {
namespace {

// `<identifier>-tray` in the user's private runtime folder (see private_folder.hpp).
std::optional<PrivateFolder> tray_icon_folder(const AppCore& core) {
  const auto& identifier = core.context().identity.identifier;
  const auto& single = core.config().single_instance;
  auto base = private_runtime_folder(identifier, single ? single->fallback_dir : "");
  if (!base) return std::nullopt;
  auto folder = private_subfolder(*base, identifier + "-tray");
  ::close(base->fd);
  if (!folder) return std::nullopt;
  return *folder;
}

// Whether the session bus can be found without starting one. Where neither the variable nor the
// runtime folder's socket names it (GLib's own order), GLib would run `dbus-launch` to start a
// bus, which is rarely installed, and both tray libraries would print its failure.
bool session_bus_known() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
  bool found = g_file_test(socket, G_FILE_TEST_EXISTS);
  g_free(socket);
  return found;
}

}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(const TrayOptions& o, const AppCore& core,
                                                   std::function<void(std::string)> chosen) {
  std::unique_ptr<TrayIcon> tray(new TrayIcon());

  tray->menu_ = gtk_menu_new();
  g_object_ref_sink(tray->menu_);
  for (const auto& item : o.menu) {
    GtkWidget* w = item.separator ? gtk_separator_menu_item_new()
                                  : gtk_menu_item_new_with_label(item.text.c_str());
    if (!w) return failure("cannot build the tray menu");
    if (!item.separator) {
      gtk_widget_set_sensitive(w, item.enabled);
      struct Activation {
        std::function<void(std::string)> chosen;
        std::string item;
      };
      auto* a = new Activation{chosen, item.id};
      g_signal_connect_data(
          w, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
            auto* a = static_cast<Activation*>(p);
            a->chosen(a->item);
          }),
          a, [](gpointer p, GClosure*) { delete static_cast<Activation*>(p); }, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), w);
  }
  gtk_widget_show_all(tray->menu_);

  // Without a bus no tray host can be told of the icon: said once, in our words, and the
  // indicator is not made. The menu and the icon's file are kept all the same, so the tray
  // reads the same to the rest of the program.
  const bool bus = session_bus_known();
  if (!bus) {
    static bool said = false;
    if (!said)
      std::fprintf(stderr,
                   "%s: no session bus: there is no tray icon (start the program in a desktop "
                   "session, or under dbus-run-session)\n",
                   g_get_prgname());
    said = true;
  } else {
    tray->indicator_ =
        app_indicator_new(o.id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!tray->indicator_) return failure("cannot build the tray icon");
  }
  if (o.icon) {
    const auto& icon = *o.icon;
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() != std::size_t(icon.width) * icon.height * 4)
      return failure("the tray icon's pixels do not match its size");
    // The indicator protocol names icons by file: the pixels go to a PNG in a folder of this
    // user's alone in the runtime folder (never into the pages' origin, and never into a
    // shared folder, where another user's link could take the write).
    auto dir = tray_icon_folder(core);
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                 int(icon.height), int(icon.width) * 4, nullptr, nullptr);
    gchar* png = nullptr;
    gsize png_size = 0;
    std::string name = "tray-" + o.id;
    if (dir && pixbuf &&
        gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", nullptr, nullptr) &&
        write_private_file(*dir, name + ".png", std::string(png, png_size))) {
      tray->icon_file_ = std::filesystem::path(dir->path) / (name + ".png");
      if (tray->indicator_) {
        app_indicator_set_icon_theme_path(tray->indicator_, dir->path.c_str());
        app_indicator_set_icon_full(tray->indicator_, name.c_str(), o.tooltip.c_str());
      }
    }
    g_free(png);
    if (pixbuf) g_object_unref(pixbuf);
    if (dir) ::close(dir->fd);
  }
  if (tray->indicator_) {
    app_indicator_set_title(tray->indicator_, o.tooltip.c_str());
    app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
    app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }
  return tray;
}

std::optional<std::filesystem::path> TrayIcon::icon_file() const {
  return icon_file_;
}

}  // namespace orvane::fw::detail::gtk
