/*
 * Supplies the updater's HTTP client options, all left at defaults.
 */
#include "orvane/shell/update_task.hpp"

namespace orvane::app {

fw::updater::HttpClientOptions updater_http_options() {
  return {};
}

}  // namespace orvane::app
