// Raises an exception with its call stack recorded and prints the frames as
// an error report names them, so that a test can check that an installed,
// stripped program still finds its separate debug information.
#include <iostream>

#include "drelerror.h"

namespace {

[[gnu::noinline]] void RaiseForTheReport() { throw Exception("probe"); }

}  // namespace

int main() {
  StartExceptionTracking();
  try {
    RaiseForTheReport();
  } catch (const Exception& error) {
    for (const TStackFrame& frame : ResolveStackTrace(error.StackTrace()))
      std::cout << FormatStackFrame(frame) << '\n';
  }
  return 0;
}
