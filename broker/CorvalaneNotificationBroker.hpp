#pragma once

// The broker's program entry: one application object, one delegate, the event
// loop. The process ends through a termination request.
struct CorvalaneNotificationBroker {
    static int main(int argc, char** argv);
};
