// The maker's support address that the controllers' error boxes name.
#pragma once

#include <string>

namespace qm {

// Setting [Tessivane] SupportAddress of the program's store, "support@fenmarrow.com" when
// absent. One setting for every controller generation, read fresh on each call.
std::string MakerSupportAddress();

}  // namespace qm
