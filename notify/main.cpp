/*
 * Hands over to the tool's own entry point, which never returns.
 */
#include "CorvalaneNotify.hpp"

int main(int argc, char** argv)
{
    notify::CorvalaneNotify::main(argc, argv);
}
