/*
 * Takes one snapshot of system-wide counters: CPU idle, kernel and user times, total and available
 * physical memory, and bytes received and sent summed over network interfaces. read_stats_counters
 * gives none as soon as any one of its three system queries fails, so a caller never gets a partly
 * filled snapshot. user_busy separately reports whether the shell says the user is busy,
 * presenting or in quiet time.
 */
#include "orvane/win/stats.hpp"

// winsock2 before windows.h, and ws2ipdef before iphlpapi, or netioapi's MIB_IF_ROW2 and
// GetIfTable2 are left out.
#include <winsock2.h>
#include <ws2ipdef.h>

#include <windows.h>

#include <iphlpapi.h>

#include <shellapi.h>

namespace orvane::win {

namespace {

// FILETIME splits one 64-bit count of 100 ns intervals into two 32-bit halves; the high half is
// shifted up and the low half ORed in to rebuild it.
std::uint64_t ticks(const FILETIME& ft) {
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

std::optional<core::StatsCounters> read_stats_counters() {
  core::StatsCounters c;
  FILETIME idle, kernel, user;
  if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
  c.idle = ticks(idle);
  c.kernel = ticks(kernel);
  c.user = ticks(user);

  MEMORYSTATUSEX mem{};
  mem.dwLength = sizeof mem;
  if (!GlobalMemoryStatusEx(&mem)) return std::nullopt;
  c.total_phys = mem.ullTotalPhys;
  c.avail_phys = mem.ullAvailPhys;

  MIB_IF_TABLE2* table = nullptr;
  // The table is allocated by GetIfTable2 and must be handed back with FreeMibTable once the loop
  // is done.
  if (GetIfTable2(&table) != NO_ERROR || table == nullptr) return std::nullopt;
  // Only physical adapters: filter drivers and virtual interfaces repeat the same traffic.
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IF_ROW2& row = table->Table[i];
    if (!row.InterfaceAndOperStatusFlags.HardwareInterface) continue;
    if (row.InterfaceAndOperStatusFlags.FilterInterface) continue;
    // Interfaces that are not up are skipped even if they are physical.
    if (row.OperStatus != IfOperStatusUp) continue;
    // InOctets and OutOctets are running totals, so rx and tx hold summed totals rather than
    // rates.
    c.rx += row.InOctets;
    c.tx += row.OutOctets;
  }
  FreeMibTable(table);
  return c;
}

bool user_busy() {
  QUERY_USER_NOTIFICATION_STATE state;
  // A failed query reads as not busy.
  if (FAILED(SHQueryUserNotificationState(&state))) return false;
  return state == QUNS_BUSY || state == QUNS_PRESENTATION_MODE || state == QUNS_QUIET_TIME;
}

}  // namespace orvane::win
