#include "platform/atcodec/cme_texts.h"

const char *cme_3gpp_text(int code) {
    size_t lo = 0, hi = cme_3gpp_row_count;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (cme_3gpp_rows[mid].code == code) return cme_3gpp_rows[mid].text;
        if (cme_3gpp_rows[mid].code < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}
