/*
 * Hands the process's arguments to CorvalaneNotify::main, which exits by itself.
 */
#include "CorvalaneNotify.hpp"

int main(int argc, char** argv)
{
    CorvalaneNotify::main(argc, argv);
}
