#include "Event.h"

namespace kolvane_mtd {

Event::~Event() = default;

}  // namespace kolvane_mtd
