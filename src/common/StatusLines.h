#pragma once

#include <string_view>

// The operator window's list of status lines (its InfoMemo). Lines are UTF-8.
class IStatusLines {
public:
    virtual ~IStatusLines() = default;
    virtual void AddLine(std::string_view line) = 0;
};
