/*
 * Hands the arguments to the broker's entry and returns its exit status.
 */
#include "CorvalaneNotificationBroker.hpp"

int main(int argc, char** argv)
{
    return CorvalaneNotificationBroker::main(argc, argv);
}
