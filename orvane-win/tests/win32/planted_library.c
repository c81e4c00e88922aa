/* Stands for a file planted beside the program under the name of a system library: if the
   program ever loads it, its entry point answers a failure code that the tests look for. */
#include <windows.h>

__declspec(dllexport) HRESULT WINAPI MFCreateSensorActivityMonitor(void* callback,
                                                                   void** monitor) {
  (void)callback;
  if (monitor) *monitor = NULL;
  return (HRESULT)0xCAFE0001;
}

__declspec(dllexport) int orvane_planted(void) { return 1; }
