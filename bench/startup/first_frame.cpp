// Starts a program and watches an area of the screen until the program's first frame shows
// there: what a user sees, read back from the X server, not a signal of the program's own.
//
//   startup_first_frame --area WxH+X+Y [--dark N] [--full N] [--until-gone] [--timeout-ms T]
//                       [--keep FILE] [--trace FILE] [--mark FILE] -- PROGRAM [ARGS...]
//
// A pixel counts as dark when its luma is below a quarter. The first frame is the first sample
// with at least --dark dark pixels while most of the area is not dark (a window that is mapped
// but not yet painted shows black there, which is not a frame of the page); --full, when given,
// also reports the first sample with at least that many, and --until-gone the first sample after
// that with fewer than --dark again (what showed has gone). The times are in milliseconds from
// just before the program's exec. Printed, one per line: "pid P", "frame MS", "full MS", "gone MS",
// then "end" once the watching is over (all seen, or the time limit passed).
// Afterwards the program keeps running until standard input ends; it is then ended (SIGTERM,
// SIGKILL after 5 s) and this tool exits. Standard input ending while it watches ends the
// watching too. --keep saves the first frame as a PPM picture, --trace
// writes a line for every sample as it is taken: its time, dark count, bright count (luma at least
// three quarters: the glorn's light texts) and the number of runs of columns holding a bright
// pixel (the glyphs of a text of separate strokes, such as "I I I", while it is sharp). --mark also reports "mark MS" when FILE appears (a point
// on the way, such as a file the program writes).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Area {
  int w = 0, h = 0, x = 0, y = 0;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(
      stderr,
      "startup_first_frame: %s\nusage: startup_first_frame --area WxH+X+Y [--dark N] "
      "[--full N] [--until-gone] [--timeout-ms T] [--keep FILE] [--trace FILE] [--mark FILE] "
      "-- PROGRAM [ARGS...]\n",
      why);
  std::exit(2);
}

struct Sample {
  long dark = 0;
  long bright = 0;
  long runs = 0;
  long total = 0;
};

Sample sample(Display* d, const Area& a, std::vector<unsigned char>* keep) {
  Sample s;
  XImage* img = XGetImage(d, DefaultRootWindow(d), a.x, a.y, static_cast<unsigned>(a.w),
                          static_cast<unsigned>(a.h), AllPlanes, ZPixmap);
  if (!img) return s;
  if (keep) keep->clear();
  std::vector<bool> lit_column(static_cast<std::size_t>(a.w), false);
  for (int y = 0; y < a.h; ++y) {
    for (int x = 0; x < a.w; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      const unsigned r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      const unsigned luma = 299 * r + 587 * g + 114 * b;
      if (luma < 64 * 1000) ++s.dark;
      if (luma >= 192 * 1000) {
        ++s.bright;
        lit_column[static_cast<std::size_t>(x)] = true;
      }
      if (keep)
        keep->insert(keep->end(), {static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                   static_cast<unsigned char>(b)});
    }
  }
  for (int x = 0; x < a.w; ++x) {
    if (lit_column[static_cast<std::size_t>(x)] && (x == 0 || !lit_column[static_cast<std::size_t>(x - 1)]))
      ++s.runs;
  }
  s.total = static_cast<long>(a.w) * a.h;
  XDestroyImage(img);
  return s;
}

void write_ppm(const std::string& path, const Area& a, const std::vector<unsigned char>& rgb) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fprintf(f, "P6\n%d %d\n255\n", a.w, a.h);
    std::fwrite(rgb.data(), 1, rgb.size(), f);
    std::fclose(f);
  }
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  Area area;
  long dark = 30;
  long full = 0;
  long timeout_ms = 60000;
  bool until_gone = false;
  std::string keep;
  FILE* trace = nullptr;
  std::string mark;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("no value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--") {
      ++i;
      break;
    } else if (a == "--area") {
      std::string v = value();
      if (std::sscanf(v.c_str(), "%dx%d+%d+%d", &area.w, &area.h, &area.x, &area.y) != 4 ||
          area.w <= 0 || area.h <= 0)
        usage("bad --area");
    } else if (a == "--dark") {
      dark = std::atol(value().c_str());
    } else if (a == "--full") {
      full = std::atol(value().c_str());
    } else if (a == "--until-gone") {
      until_gone = true;
    } else if (a == "--timeout-ms") {
      timeout_ms = std::atol(value().c_str());
    } else if (a == "--keep") {
      keep = value();
    } else if (a == "--mark") {
      mark = value();
    } else if (a == "--trace") {
      trace = std::fopen(value().c_str(), "w");
      if (!trace) usage("cannot write the --trace file");
      // Line by line: a caller may follow the file while the program runs.
      std::setvbuf(trace, nullptr, _IOLBF, 0);
    } else {
      usage(("unknown argument " + a).c_str());
    }
  }
  if (area.w == 0) usage("no --area");
  if (i >= argc) usage("no program");

  Display* d = XOpenDisplay(nullptr);
  if (!d) usage("no X display");

  std::vector<char*> child(argv + i, argv + argc);
  child.push_back(nullptr);
  pid_t pid = -1;
  const Clock::time_point t0 = Clock::now();
  if (posix_spawnp(&pid, child[0], nullptr, nullptr, child.data(), environ) != 0) {
    std::fprintf(stderr, "startup_first_frame: cannot start %s\n", child[0]);
    return 1;
  }
  std::printf("pid %d\n", static_cast<int>(pid));
  std::fflush(stdout);

  bool seen_frame = false;
  bool seen_full = full <= 0;
  bool seen_gone = !until_gone;
  std::vector<unsigned char> rgb;
  int status = 0;
  bool input_open = true;
  while (!seen_frame || !seen_full || !seen_gone) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, 0) > 0) {
      char byte;
      if (read(STDIN_FILENO, &byte, 1) <= 0) {
        input_open = false;
        break;
      }
    }
    if (ms_since(t0) > timeout_ms) {
      std::fprintf(stderr, "startup_first_frame: nothing shown within %ld ms\n", timeout_ms);
      break;
    }
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "startup_first_frame: the program ended\n");
      return 1;
    }
    if (!mark.empty() && access(mark.c_str(), F_OK) == 0) {
      std::printf("mark %.1f\n", ms_since(t0));
      std::fflush(stdout);
      mark.clear();
    }
    const Sample s = sample(d, area, keep.empty() || seen_frame ? nullptr : &rgb);
    const double at = ms_since(t0);
    if (trace) std::fprintf(trace, "%.1f %ld %ld %ld\n", at, s.dark, s.bright, s.runs);
    // Most of the area not dark: a mapped window that is not painted yet shows black.
    const bool page = s.total > 0 && s.dark * 2 < s.total;
    if (!seen_frame && page && s.dark >= dark) {
      seen_frame = true;
      std::printf("frame %.1f\n", at);
      std::fflush(stdout);
      if (!keep.empty()) write_ppm(keep, area, rgb);
    }
    if (seen_frame && !seen_full && page && s.dark >= full) {
      seen_full = true;
      std::printf("full %.1f\n", at);
      std::fflush(stdout);
    } else if (seen_frame && seen_full && !seen_gone && s.total > 0 && s.dark < dark) {
      seen_gone = true;
      std::printf("gone %.1f\n", at);
      std::fflush(stdout);
    }
    // A short pause, so that the sampling does not crowd out the X server the program draws
    // with; both programs are watched the same way.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  XCloseDisplay(d);
  if (trace) std::fclose(trace);
  std::printf("end\n");
  std::fflush(stdout);

  // Keep the program for the caller's idle measurement, then end it.
  char buf[256];
  while (input_open && read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  kill(pid, SIGTERM);
  for (int n = 0; n < 250; ++n) {
    if (waitpid(pid, &status, WNOHANG) == pid) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return 0;
}
