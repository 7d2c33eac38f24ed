/*
 * Maps each blocklib Entry to its entry's name as text, and gives an empty string for None and for
 * any value outside the enumeration.
 */
#include "calltrace.h"

namespace bench {

const char* entryName(Entry entry) {
    switch (entry) {
        case Entry::None:
            return "";
        case Entry::CharAlocc:
            return "CharAlocc";
        case Entry::LetData:
            return "LetData";
        case Entry::GetData:
            return "GetData";
        case Entry::Free:
            return "Free";
    }
    return "";
}

}  // namespace bench
