#pragma once
// The asset root setting pointed at a folder of the test's for a scope.
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

// Points TESSALY_ASSET_ROOT at a folder for the scope's life, then restores what was there.
class ScopedAssetRoot {
public:
    explicit ScopedAssetRoot(const std::string& root) {
        if (const char* old = std::getenv(kVariable)) previous_ = old;
        ::setenv(kVariable, root.c_str(), 1);
    }
    ~ScopedAssetRoot() {
        if (previous_)
            ::setenv(kVariable, previous_->c_str(), 1);
        else
            ::unsetenv(kVariable);
    }
    ScopedAssetRoot(const ScopedAssetRoot&) = delete;
    ScopedAssetRoot& operator=(const ScopedAssetRoot&) = delete;

private:
    static constexpr const char* kVariable = "TESSALY_ASSET_ROOT";
    std::optional<std::string> previous_;
};

}  // namespace testsupport
