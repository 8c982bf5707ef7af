#pragma once

// A host-side GSM 07.10 multiplexer, basic option, as the tests' peer: the
// initiator that opens DLCIs with SABM, sends commands as UIH frames (C/R 1),
// answers the module's control messages and reads frames back per DLCI.
// Written on its own (bitwise FCS, own parser) so that it does not share a
// fault with the firmware's codec. Transport: two functions, so the same peer
// runs on in-memory ports, ptys or sockets.
//
//     MuxPeer peer(write_fn, read_fn);
//     ASSERT_TRUE(peer.open(0));           // SABM -> UA
//     peer.send(1, "AT\r");
//     EXPECT_TRUE(peer.expect(1, "\r\nOK\r\n"));

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace cmux_peer {

constexpr uint8_t FLAG = 0xF9;
constexpr uint8_t SABM = 0x2F, UA = 0x63, DM = 0x0F, DISC = 0x43, UIH = 0xEF, PF = 0x10;
// Control-channel message types, command form (C/R 1, EA 1).
constexpr uint8_t MSG_PN = 0x83, MSG_PSC = 0x43, MSG_CLD = 0xC3, MSG_TEST = 0x23, MSG_FCON = 0xA3,
                  MSG_FCOFF = 0x63, MSG_MSC = 0xE3, MSG_NSC = 0x11;
constexpr uint8_t V24_FC = 0x02, V24_RTC = 0x04, V24_RTR = 0x08, V24_IC = 0x40, V24_DV = 0x80;

inline uint8_t fcs(std::string_view bytes) {
    uint8_t crc = 0xFF;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; i++) crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0xE0) : crc >> 1;
    }
    return static_cast<uint8_t>(0xFF - crc);
}

// One frame on the line. cr: the address's C/R bit.
inline std::string frame(uint8_t dlci, uint8_t control, std::string_view info = {}, bool cr = true) {
    std::string h;
    h += static_cast<char>((dlci << 2) | (cr ? 2 : 0) | 1);
    h += static_cast<char>(control);
    if (info.size() <= 127) {
        h += static_cast<char>((info.size() << 1) | 1);
    } else {
        h += static_cast<char>((info.size() << 1) & 0xFE);
        h += static_cast<char>(info.size() >> 7);
    }
    const bool uih = (control & ~PF) == UIH;
    std::string out(1, static_cast<char>(FLAG));
    out += h;
    out += info;
    out += static_cast<char>(fcs(uih ? h : h + std::string(info)));
    out += static_cast<char>(FLAG);
    return out;
}

// A control-channel message: type, length, value.
inline std::string message(uint8_t type, std::string_view value = {}) {
    std::string m(1, static_cast<char>(type));
    m += static_cast<char>((value.size() << 1) | 1);  // short values only
    m += value;
    return m;
}

inline std::string msc_value(uint8_t dlci, uint8_t v24) {
    return {static_cast<char>((dlci << 2) | 3), static_cast<char>(v24 | 1)};
}

struct Frame {
    uint8_t dlci = 0;
    bool cr = false;
    uint8_t control = 0;
    std::string info;
};

struct Message {
    uint8_t type = 0;  // with C/R and EA
    std::string value;
    bool command() const { return type & 2; }
};

inline std::vector<Message> parse_messages(std::string_view info) {
    std::vector<Message> out;
    size_t i = 0;
    while (i + 2 <= info.size()) {
        Message m;
        m.type = static_cast<uint8_t>(info[i++]);
        size_t len = static_cast<uint8_t>(info[i]) >> 1;
        if (!(static_cast<uint8_t>(info[i++]) & 1)) {
            if (i >= info.size()) break;
            len |= static_cast<size_t>(static_cast<uint8_t>(info[i++])) << 7;
        }
        if (i + len > info.size()) break;
        m.value = std::string(info.substr(i, len));
        i += len;
        out.push_back(m);
    }
    return out;
}

// Cuts the byte stream into frames; bytes outside frames are kept as "plain".
class Parser {
   public:
    int bad = 0;
    std::string plain;

    std::vector<Frame> feed(std::string_view bytes) {
        std::vector<Frame> out;
        for (unsigned char b : bytes) {
            buf_ += static_cast<char>(b);
            if (buf_.size() == 1 && b != FLAG) {
                plain += static_cast<char>(b);
                buf_.clear();
                continue;
            }
            try_frame(out);
        }
        return out;
    }

    // What is held of an unfinished frame (flags dropped), for a peer that
    // leaves the multiplexer and reads plain text again.
    std::string take_rest() {
        size_t i = buf_.find_first_not_of(static_cast<char>(FLAG));
        std::string rest = i == std::string::npos ? std::string() : buf_.substr(i);
        buf_.clear();
        return rest;
    }

   private:
    void try_frame(std::vector<Frame> &out) {
        // buf_ = F9 [F9...] addr ctrl len [len2] info fcs F9
        while (buf_.size() >= 2 && static_cast<uint8_t>(buf_[1]) == FLAG) buf_.erase(0, 1);
        if (buf_.size() < 4) return;
        const uint8_t l1 = static_cast<uint8_t>(buf_[3]);
        size_t hdr = 3, len = l1 >> 1;
        if (!(l1 & 1)) {
            if (buf_.size() < 5) return;
            hdr = 4;
            len |= static_cast<size_t>(static_cast<uint8_t>(buf_[4])) << 7;
        }
        const size_t total = 1 + hdr + len + 2;
        if (buf_.size() < total) return;
        std::string_view h(buf_.data() + 1, hdr);
        const uint8_t control = static_cast<uint8_t>(buf_[2]);
        const bool uih = (control & ~PF) == UIH;
        std::string checked = uih ? std::string(h) : buf_.substr(1, hdr + len);
        if (static_cast<uint8_t>(buf_[total - 1]) != FLAG ||
            fcs(checked) != static_cast<uint8_t>(buf_[total - 2])) {
            bad++;
            buf_.erase(0, 1);
            size_t next = buf_.find(static_cast<char>(FLAG));
            plain += buf_.substr(0, next);
            if (next == std::string::npos)
                buf_.clear();
            else
                buf_.erase(0, next);
            return;
        }
        Frame f;
        const uint8_t a = static_cast<uint8_t>(buf_[1]);
        f.dlci = a >> 2;
        f.cr = a & 2;
        f.control = control;
        f.info = buf_.substr(1 + hdr, len);
        out.push_back(f);
        buf_.erase(0, total - 1);  // the closing flag may open the next frame
    }

    std::string buf_;
};

}  // namespace cmux_peer

class MuxPeer {
   public:
    using WriteFn = std::function<void(std::string_view)>;
    using ReadFn = std::function<std::string(int timeout_ms)>;

    MuxPeer(WriteFn write, ReadFn read) : write_(std::move(write)), read_(std::move(read)) {}

    int n1 = 127;
    bool answer_msc = true;  // answer the module's MSC commands

    void raw(std::string_view bytes) { write_(bytes); }
    void send_frame(uint8_t dlci, uint8_t control, std::string_view info = {}, bool cr = true) {
        write_(cmux_peer::frame(dlci, control, info, cr));
    }
    // SABM with P: true on UA, false on DM or time-out.
    bool open(uint8_t dlci, std::chrono::milliseconds t = std::chrono::seconds(5)) {
        send_frame(dlci, cmux_peer::SABM | cmux_peer::PF);
        return wait_reply(dlci, t) == (cmux_peer::UA | cmux_peer::PF);
    }
    bool close(uint8_t dlci, std::chrono::milliseconds t = std::chrono::seconds(5)) {
        send_frame(dlci, cmux_peer::DISC | cmux_peer::PF);
        return wait_reply(dlci, t) == (cmux_peer::UA | cmux_peer::PF);
    }
    // The reply (UA or DM control byte) to a SABM/DISC of dlci, 0 on time-out.
    uint8_t wait_reply(uint8_t dlci, std::chrono::milliseconds t) {
        auto end = std::chrono::steady_clock::now() + t;
        for (;;) {
            for (auto it = replies_.begin(); it != replies_.end(); ++it)
                if (it->dlci == dlci) {
                    uint8_t c = it->control;
                    replies_.erase(it);
                    return c;
                }
            if (std::chrono::steady_clock::now() >= end) return 0;
            pump(20);
        }
    }
    // Data on a DLCI as UIH frames of at most n1 bytes.
    void send(uint8_t dlci, std::string_view data) {
        std::string out;
        for (size_t i = 0; i < data.size(); i += static_cast<size_t>(n1))
            out += cmux_peer::frame(dlci, cmux_peer::UIH, data.substr(i, static_cast<size_t>(n1)));
        if (data.empty()) out = cmux_peer::frame(dlci, cmux_peer::UIH);
        write_(out);
    }
    void send_message(uint8_t type, std::string_view value = {}) {
        send_frame(0, cmux_peer::UIH, cmux_peer::message(type, value));
    }
    // Waits until `text` arrived on the DLCI, then drops it and what came before.
    bool expect(uint8_t dlci, std::string_view text, std::chrono::milliseconds t = std::chrono::seconds(5)) {
        auto end = std::chrono::steady_clock::now() + t;
        for (;;) {
            std::string &d = data_[dlci];
            size_t at = d.find(text);
            if (at != std::string::npos) {
                d.erase(0, at + text.size());
                return true;
            }
            if (std::chrono::steady_clock::now() >= end) return false;
            pump(20);
        }
    }
    // Waits for a control message of the type (C/R and EA included).
    bool expect_message(uint8_t type, cmux_peer::Message *out = nullptr,
                        std::chrono::milliseconds t = std::chrono::seconds(5)) {
        auto end = std::chrono::steady_clock::now() + t;
        for (;;) {
            for (auto it = messages_.begin(); it != messages_.end(); ++it)
                if (it->type == type) {
                    if (out) *out = *it;
                    messages_.erase(it);
                    return true;
                }
            if (std::chrono::steady_clock::now() >= end) return false;
            pump(20);
        }
    }
    // Reads what is waiting for up to timeout_ms; frames go to their queues.
    void pump(int timeout_ms) {
        std::string bytes = read_(timeout_ms);
        if (bytes.empty()) return;
        if (left_) {
            parser_.plain += bytes;
            return;
        }
        for (auto &f : parser_.feed(bytes)) on_frame(f);
    }
    // The multiplexer is gone: from now on everything read is plain text.
    void leave() {
        if (!left_) parser_.plain += parser_.take_rest();
        left_ = true;
    }
    bool expect_plain(std::string_view text, std::chrono::milliseconds t = std::chrono::seconds(5)) {
        auto end = std::chrono::steady_clock::now() + t;
        for (;;) {
            size_t at = parser_.plain.find(text);
            if (at != std::string::npos) {
                parser_.plain.erase(0, at + text.size());
                return true;
            }
            if (std::chrono::steady_clock::now() >= end) return false;
            pump(20);
        }
    }
    std::string &data(uint8_t dlci) { return data_[dlci]; }
    std::string &plain() { return parser_.plain; }
    int bad_frames() const { return parser_.bad; }
    int frames() const { return frames_; }
    // The module's last V.24 signals per DLCI from its MSC commands.
    std::map<uint8_t, uint8_t> signals;
    std::deque<cmux_peer::Message> &messages() { return messages_; }

   private:
    void on_frame(const cmux_peer::Frame &f) {
        frames_++;
        const uint8_t c = f.control & ~cmux_peer::PF;
        if (c == cmux_peer::UA || c == cmux_peer::DM) {
            replies_.push_back(f);
            return;
        }
        if (c != cmux_peer::UIH) return;
        if (f.dlci != 0) {
            data_[f.dlci] += f.info;
            return;
        }
        for (auto &m : cmux_peer::parse_messages(f.info)) {
            if (m.type == cmux_peer::MSG_MSC && m.value.size() >= 2) {
                signals[static_cast<uint8_t>(m.value[0]) >> 2] = static_cast<uint8_t>(m.value[1]);
                if (answer_msc) send_message(cmux_peer::MSG_MSC & ~2, m.value);
            }
            messages_.push_back(m);
        }
    }

    WriteFn write_;
    ReadFn read_;
    cmux_peer::Parser parser_;
    std::deque<cmux_peer::Frame> replies_;
    std::deque<cmux_peer::Message> messages_;
    std::map<uint8_t, std::string> data_;
    int frames_ = 0;
    bool left_ = false;
};
