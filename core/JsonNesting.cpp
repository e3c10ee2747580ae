/*
 * Scans the text once, without recursion, and stops at the first bracket that goes too deep: with
 * maxDepth 2, "[[[" fails at the third.
 */
#include "JsonNesting.h"

bool jsonNestingWithin(const char* text, std::size_t size, int maxDepth) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;  // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > maxDepth) return false;
            break;
        case ']':
        case '}':
            // Stray closing brackets must not push the depth below zero, or they would hide later
            // levels.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return true;
}
