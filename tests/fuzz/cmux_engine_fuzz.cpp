// libFuzzer target: line bytes through the frame splitter, every frame through
// the multiplexer's protocol machine, with receive-queue room and signal
// changes drawn from the input; every frame the machine answers with must cut
// back into exactly one frame with a good FCS.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "at/cmux/cmux_engine.h"
#include "at/cmux/cmux_frame.h"

namespace {

CmuxEngine _engine;
CmuxActionBuffer<1024, 16384> _actions;
size_t _answers = 0;

int _check_answer(void *, const uint8_t *frame, size_t size) {
    if (size < 4) __builtin_trap();
    size_t info = 0;
    const size_t lf = cmux_length_decode(frame + 2, size - 2, &info);
    if (!lf || 2 + lf + info + 1 != size) __builtin_trap();
    const bool uih = (frame[1] & ~CMUX_PF) == CMUX_CTRL_UIH;
    if (!cmux_fcs_ok(frame, uih ? 2 + lf : 2 + lf + info, frame[size - 1])) __builtin_trap();
    _answers++;
    return 0;
}

void _check(CmuxActions &a) {
    for (size_t i = 0; i < a.count; i++) {
        const CmuxAction &x = a.list[i];
        if (x.kind == CmuxActionKind::Send) {
            if (x.len < 6 || x.data[0] != CMUX_FLAG || x.data[x.len - 1] != CMUX_FLAG) __builtin_trap();
            uint8_t buf[CMUX_N1_MAX + 16];
            CmuxSplitter s;
            cmux_splitter_init(&s, buf, sizeof buf, CMUX_N1_MAX);
            _answers = 0;
            cmux_splitter_feed(&s, x.data, x.len, _check_answer, nullptr);
            if (_answers != 1) __builtin_trap();
        }
        if (x.kind == CmuxActionKind::Deliver && (x.len == 0 || x.dlci < 1 || x.dlci > CMUX_DLCI_MAX))
            __builtin_trap();
    }
    a.clear();
}

int _on_frame(void *, const uint8_t *frame, size_t size) {
    cmux_engine_frame(_engine, frame, size, _actions);
    _check(_actions);
    return _engine.closing ? 1 : 0;
}

// The splitter gives the same frames whether the bytes come in one block
// (frames handed out where they lie) or one at a time (frames assembled).
int _collect(void *user, const uint8_t *frame, size_t size) {
    static_cast<std::vector<std::vector<uint8_t>> *>(user)->emplace_back(frame, frame + size);
    return 0;
}

void _split_same(const uint8_t *data, size_t size) {
    uint8_t a_buf[CMUX_N1_MAX + 7], b_buf[CMUX_N1_MAX + 7];
    CmuxSplitter a, b;
    cmux_splitter_init(&a, a_buf, sizeof a_buf, 64);
    cmux_splitter_init(&b, b_buf, sizeof b_buf, 64);
    std::vector<std::vector<uint8_t>> whole, single;
    cmux_splitter_feed(&a, data, size, _collect, &whole);
    for (size_t i = 0; i < size; i++) cmux_splitter_feed(&b, data + i, 1, _collect, &single);
    if (whole != single || a.dropped != b.dropped) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const bool configured[CMUX_CHANNEL_COUNT] = {true, true, true, true, (data[0] & 1) != 0, false};
    cmux_engine_init(_engine, configured);
    uint8_t frame_buf[CMUX_N1_MAX + 7];
    CmuxSplitter s;
    const size_t n1 = 1 + (data[1] * 7u) % CMUX_N1_MAX;
    cmux_splitter_init(&s, frame_buf, sizeof frame_buf, n1);
    // Half of the inputs are records (address, control, length, information)
    // made into frames with a good FCS, so that the machine sees more than
    // frames dropped for their check sequence.
    std::vector<uint8_t> framed;
    if (data[0] & 2) {
        for (size_t i = 2; i + 3 <= size;) {
            const uint8_t address = data[i], control = data[i + 1];
            size_t len = data[i + 2] % 64;
            i += 3;
            if (len > size - i) len = size - i;
            uint8_t f[CMUX_N1_MAX + 8];
            f[0] = CMUX_FLAG;
            const size_t hdr = cmux_header_encode(f + 1, address, control, len);
            memcpy(f + 1 + hdr, data + i, len);
            const bool uih = (control & ~CMUX_PF) == CMUX_CTRL_UIH;
            f[1 + hdr + len] = cmux_fcs(f + 1, uih ? hdr : hdr + len);
            f[2 + hdr + len] = CMUX_FLAG;
            framed.insert(framed.end(), f, f + 3 + hdr + len);
            i += len;
        }
        framed.insert(framed.begin(), data, data + 2);
        data = framed.data();
        size = framed.size();
    }
    _split_same(data, size);
    size_t pos = 2;
    while (pos < size && !_engine.closing) {
        const size_t chunk = 1 + data[pos - 1] % 64;
        const size_t n = size - pos < chunk ? size - pos : chunk;
        cmux_splitter_feed(&s, data + pos, n, _on_frame, nullptr);
        // Between reads the channels drain and the module's signals change.
        const uint8_t d = static_cast<uint8_t>(data[pos] % 6);
        cmux_engine_rx_room(_engine, d, (data[pos] * 131u) % (CMUX_RX_QUEUE_SIZE + 1), _actions);
        cmux_engine_set_signal(_engine, d, (data[pos] & 0x80) ? CMUX_V24_DV : CMUX_V24_IC, data[pos] & 0x40,
                               _actions);
        (void)cmux_engine_may_send(_engine, d);
        _check(_actions);
        pos += n;
    }
    return 0;
}
