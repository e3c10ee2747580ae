// The stack's exception: every failing pj:: operation throws pj::Error.
#pragma once

#include <string>

#include "pj/types.h"

namespace pj {

struct Error {
    pj_status_t status = PJ_SUCCESS;
    std::string title;   // the operation that failed, e.g. "Endpoint::libCreate()"
    std::string reason;  // what went wrong
    std::string srcFile;
    int srcLine = 0;

    Error() = default;
    Error(pj_status_t status, const std::string& title, const std::string& reason,
          const std::string& srcFile, int srcLine);

    // One line "title error: reason (status=N) [file:line]" when multiLine is false; several
    // labelled lines otherwise.
    std::string info(bool multiLine = false) const;
};

}  // namespace pj

// Throws pj::Error with the current source position.
#define PJSUA2_RAISE_ERROR(status, title, reason) \
    throw ::pj::Error((status), (title), (reason), __FILE__, __LINE__)
