#include <cstdlib>

#include "CorvalaneNotify.hpp"

// The tool writes nothing to standard error, not even on std::terminate; and
// the runtime's own handler, which names the exception, would link in the
// demangler: a fifth of the binary, mapped at every start.
namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    std::abort();
}
} // namespace __gnu_cxx

int main(int argc, char** argv)
{
    CorvalaneNotify::main(argc, argv);
}
