#include "lwm2m/agent/spine/app_events.h"

namespace {

// Answer event of requests 1-18 and 25-43.
constexpr int8_t kControlAnswers[19] = {-1, 0,  1,  0,  2,  8,  12, 13, 14, 17,
                                        19, 20, 21, 22, 23, 25, 26, 16, 18};
constexpr int8_t kDataAnswers[19] = {3, 4, 5, 9, 6, 7, 10, 11, 15, 24, 27, 92, 28, 29, 90, 91, 93, 94, 95};
// Sizes of events 0-29, 60-66 and 90-95 (the records with a pointer are
// longer than the 32-bit layouts).
constexpr uint8_t kAnswerSizes[30] = {17, 2, 2,  32, 32, 12, 32, 32, 12, 1,  24, 1,  6, 4, 24,
                                      14, 8, 12, 24, 24, 1,  16, 1,  1,  16, 4,  24, 1, 4, 24};
constexpr uint8_t kIndicationSizes[7] = {8, 2, 24, 16, 16, 16, 4};
constexpr uint8_t kLaterSizes[6] = {1, 24, 16, 1, 8, 24};

}  // namespace

int zavel_lwm2m_app_event_of_request(uint32_t request) {
    if (request <= 18) return kControlAnswers[request];
    if (request >= 25 && request <= 43) return kDataAnswers[request - 25];
    return -1;
}

size_t zavel_lwm2m_app_event_size(int event) {
    if (event >= 0 && event < 30) return kAnswerSizes[event];
    if (event >= 60 && event <= 66) return kIndicationSizes[event - 60];
    if (event >= 90 && event <= 95) return kLaterSizes[event - 90];
    return 0;
}
