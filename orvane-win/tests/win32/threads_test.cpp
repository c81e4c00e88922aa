// Thread stacks on Windows: the explicit size is reserved, and only what is used is committed.

#include <windows.h>

#include <gtest/gtest.h>

#include "orvane/win/channel.hpp"
#include "orvane/win/thread.hpp"

namespace orvane {
namespace {

struct StackUse {
  std::size_t reserved = 0;
  std::size_t committed = 0;
};

// The calling thread's stack: the size of its whole allocation and the part of it committed.
StackUse own_stack() {
  MEMORY_BASIC_INFORMATION here{};
  VirtualQuery(&here, &here, sizeof here);
  auto* base = static_cast<char*>(here.AllocationBase);
  StackUse use;
  for (char* at = base;;) {
    MEMORY_BASIC_INFORMATION region{};
    if (!VirtualQuery(at, &region, sizeof region) || region.AllocationBase != base) break;
    use.reserved += region.RegionSize;
    if (region.State == MEM_COMMIT) use.committed += region.RegionSize;
    at += region.RegionSize;
  }
  return use;
}

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

TEST(ThreadStack, SizeIsReservedNotCommitted) {
  // This test program's own default reservation is 16 MiB (see its link options). A size given
  // as a commit would leave that default as the reservation; as a reservation, it replaces it.
  for (std::size_t size : {default_thread_stack, context_thread_stack}) {
    StackUse use;
    run_joined([&] { use = own_stack(); }, size);
    EXPECT_GE(use.reserved, size);
    EXPECT_LE(use.reserved, size + (std::size_t(1) << 20)) << "of a stack of " << size;
    // Wine commits every stack whole, whatever it is asked for.
    if (!under_wine()) {
      EXPECT_LT(use.committed, std::size_t(256) << 10) << "of a stack of " << size;
    }
  }
}

TEST(ThreadStack, ReservedStackGrowsToItsSize) {
  std::size_t committed = 0;
  run_joined(
      [&] {
        volatile char big[6 << 20];  // most of the 8 MiB, touched a page at a time
        for (std::size_t i = 0; i < sizeof big; i += 4096) big[i] = 1;
        committed = own_stack().committed + big[0];
      },
      context_thread_stack);
  EXPECT_GT(committed, std::size_t(6) << 20);

  auto [tx, rx] = make_channel<int>();
  spawn_detached([s = tx] { s.send(int(own_stack().reserved >> 20)); });
  tx = Sender<int>();
  EXPECT_EQ(rx.recv(), int(default_thread_stack >> 20));
}

}  // namespace
}  // namespace orvane
