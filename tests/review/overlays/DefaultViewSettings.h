// The image-view settings' defaults, whatever the user's profile holds: read from an empty
// folder.
#pragma once

#include "app/shared/ImageViewSettings.h"
#include "platform/ProfileStore.h"
#include "tests/platform/TempDir.h"

namespace qm::test {

inline CImageViewSettings DefaultSettings()
{
    const TempDir empty;
    ProfileStore::SetFolderOverride(empty.Path());
    CImageViewSettings settings;
    ProfileStore::SetFolderOverride({});
    return settings;
}

}  // namespace qm::test
