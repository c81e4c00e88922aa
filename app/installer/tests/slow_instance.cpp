// A running Orvane that is slow to quit, for the installer's edge test: it holds this user's
// one-instance name and window exactly as Orvane does (the framework's own guard, Orvane's
// identifier), so an installer asks it to quit; asked, it goes on winding down for the given
// time and then ends with status 0, as Orvane does after its tray's "Quit". Ended by its process
// id instead, it would end with status 1.
//   slow-instance MILLISECONDS
// It prints "running" once it is the running instance and "asked" when the request came.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "fw/fw.hpp"
#include "orvane/app/config.hpp"

namespace {

class NoAssets final : public orvane::fw::Assets {
 public:
  std::optional<orvane::fw::Bytes> get(std::string_view) const override { return std::nullopt; }
  std::vector<std::string> script_hashes(std::string_view) const override { return {}; }
};

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fw = orvane::fw;
  if (argc != 2) {
    std::fputs("usage: slow-instance MILLISECONDS\n", stderr);
    return 2;
  }
  const std::chrono::milliseconds winding_down(std::stoi(argv[1]));
  fw::Context context;
  context.identity = {"Orvane", "0.0.0", std::string(orvane::app::identifier)};
  context.assets = std::make_shared<NoAssets>();
  fw::Builder builder;
  fw::SingleInstanceOptions single;
  single.on_second_instance = [](fw::App&, const fw::SecondInstance&) {};
  single.on_quit_request = [winding_down](fw::App& app) {
    say("asked");
    std::this_thread::sleep_for(winding_down);
    app.exit(0);
  };
  builder.single_instance(std::move(single));
  builder.setup([](fw::App&) {
    say("running");
    return fw::Status::success();
  });
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 3;
  }
  return app->run();
}
