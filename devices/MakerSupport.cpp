/*
 * Fetches the support address from the profile store, with a built-in fallback.
 */
#include "devices/MakerSupport.h"

#include "platform/ProfileStore.h"

namespace qm {

std::string MakerSupportAddress()
{
    return AppProfile().GetString("Tessivane", "SupportAddress", "support@fenmarrow.com");
}

}  // namespace qm
