/* A process for the tests to name: the stand-in services report its id as a program that uses
   the microphone or the camera, and the watchers read its image path. It only waits. */
#include <windows.h>

int main(void) {
  Sleep(INFINITE);
  return 0;
}
