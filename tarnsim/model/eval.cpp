// The host's expression and command language over the target model.
#include "tarnsim/model/target.h"

namespace tarnsim {

bool Target::evaluate(std::string_view, EvalValue *, std::string *error) const {
    if (error) {
        *error = "not yet available";
    }
    return false;
}

bool Target::evaluateString(std::string_view, std::string *, std::string *error) const {
    if (error) {
        *error = "not yet available";
    }
    return false;
}

bool Target::executeCommand(std::string_view, std::string *, std::string *error) const {
    if (error) {
        *error = "not yet available";
    }
    return false;
}

} // namespace tarnsim
