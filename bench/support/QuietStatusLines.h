#pragma once

#include "common/StatusLines.h"

namespace bench {

// Status lines nobody reads while a benchmark runs.
class QuietStatusLines final : public IStatusLines {
public:
    void AddLine(std::string_view) override {}
};

} // namespace bench
