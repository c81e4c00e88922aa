#include "orvane/app/context.hpp"

#include "orvane/app/config.hpp"
#include "orvane/win/icon.hpp"

namespace orvane::app {

fw::Context build_context(std::shared_ptr<const fw::Assets> assets) {
  fw::Context context;
  context.identity = {std::string(product_name), std::string(product_version),
                      std::string(identifier)};
  context.security_policy = std::string(security_policy());
  context.plugins = fw::Json::object();
  context.plugins["updater"] = updater_config();

  // The icon is the one step that can fail on a real system; the program then runs without it.
  if (auto icon = win::default_window_icon())
    context.default_window_icon = fw::Icon{std::move(icon->rgba), icon->width, icon->height};

  context.package = package_info();
  context.assets = std::move(assets);

  // Of the framework's own commands the pages use only subscribing and unsubscribing, and only
  // the two windows of the program may call them.
  for (const char* label : {"glorn", "settings"})
    context.permissions.commands_by_label[label] = {std::string(fw::kSubscribeCommand),
                                                    std::string(fw::kUnsubscribeCommand)};
  return context;
}

}  // namespace orvane::app
