// Keeps every public header compiling on its own.
#include "fw/fw.hpp"
#include "fw/testing.hpp"
