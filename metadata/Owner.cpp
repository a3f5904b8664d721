#include "Owner.h"

namespace kolvane_mtd {

Owner::~Owner() = default;

}  // namespace kolvane_mtd
