/*
 * Keeps a failure's status, title, reason and source position together and renders them on
 * request, as one line or as a labelled block of four.
 */
#include "sipstack/Error.hpp"

#include <sstream>

namespace pj {

Error::Error(pj_status_t status, const std::string& title, const std::string& reason,
             const std::string& srcFile, int srcLine)
    : status(status), title(title), reason(reason), srcFile(srcFile), srcLine(srcLine) {}

std::string Error::info(bool multiLine) const {
    std::ostringstream os;
    if (!multiLine) {
        os << title << " error: " << reason << " (status=" << status << ")";
        // Without a source file the single line ends after the status; the block form prints its
        // location row regardless.
        if (!srcFile.empty()) os << " [" << srcFile << ":" << srcLine << "]";
        return os.str();
    }
    os << "Title:       " << title << "\n"
       << "Code:        " << status << "\n"
       << "Description: " << reason << "\n"
       << "Location:    " << srcFile << ":" << srcLine;
    return os.str();
}

}  // namespace pj
