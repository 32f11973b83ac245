// A stand-in for an agent that is a native program: runs its notification
// hook ($HOOK) through the shell, as agents' hook systems do, and waits for it.
#include <cstdlib>

int main()
{
    const char* hook = std::getenv("HOOK");
    if (hook == nullptr) return 2;
    return std::system(hook) == 0 ? 0 : 1;
}
