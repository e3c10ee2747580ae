/*
 * Cuts a comma-separated text into trimmed pieces and keeps their order.
 */
#include "StunList.h"

std::vector<std::string> splitStunList(const std::string& text) {
    std::vector<std::string> list;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string piece = text.substr(start, end - start);
        const auto b = piece.find_first_not_of(" \t");
        if (b != std::string::npos) {
            const auto e = piece.find_last_not_of(" \t");
            list.push_back(piece.substr(b, e - b + 1));
        }
        // After the last piece end is the text size, so start passes it and the loop stops.
        start = end + 1;
    }
    return list;
}
