// Small helpers shared by the Tarn tree classes.
#pragma once

#include <cstring>

namespace tarnnames {

// isInstanceOf's test of one class name.
inline bool named(const char* name, const char* expected) {
    return name != nullptr && std::strcmp(name, expected) == 0;
}

}  // namespace tarnnames
