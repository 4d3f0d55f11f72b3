#pragma once
// What the two end points x = 0 and x = width of the domain are.
//   closed     zero-gradient ends: nothing enters or leaves the domain.
//   reservoir  each end point keeps the totals of the initial profile, its
//              species in binding equilibrium with them, as the two
//              reservoirs of a gradient chamber hold theirs: the totals flow
//              in or out there, and a held gradient carries a steady flux.
// The interior moves by the same transport either way.

#include <string_view>

namespace gradbind {

enum class Ends { closed, reservoir };

inline const char* ends_name(Ends ends) { return ends == Ends::reservoir ? "reservoir" : "closed"; }

// The ends named `name` ("closed" or "reservoir"); false for any other word.
inline bool ends_of(std::string_view name, Ends& ends)
{
    if (name == "closed") {
        ends = Ends::closed;
    } else if (name == "reservoir") {
        ends = Ends::reservoir;
    } else {
        return false;
    }
    return true;
}

}  // namespace gradbind
