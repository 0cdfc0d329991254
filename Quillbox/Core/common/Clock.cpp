/*
 * Hands out one SystemClock, made on the first call and shared afterwards.
 */
#include "Clock.h"

namespace Quillbox {

std::shared_ptr<Clock> systemClock()
{
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

} // namespace Quillbox
