// The whole public API of the web-view framework.
#pragma once

#include "fw/app.hpp"
#include "fw/command.hpp"
#include "fw/context.hpp"
#include "fw/json.hpp"
#include "fw/policy.hpp"
#include "fw/result.hpp"
#include "fw/scheme.hpp"
#include "fw/tray.hpp"
#include "fw/window.hpp"
